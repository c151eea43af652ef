#include "admin/UpdateRequestChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Thrown.h"

namespace quillary::admin {

namespace {

constexpr std::string_view kDelivered = "ok\n";
constexpr std::string_view kRefused = "refused: ";

// Without a default label a compiler can warn when an enumerator is added but not handled here;
// until it is, the new request would go out as "quit".
std::string_view requestLine(AgentRequest request) {
    switch (request) {
        case AgentRequest::update:
            return "update\n";
        case AgentRequest::restart:
            return "restart\n";
        case AgentRequest::quit:
            break;
    }
    return "quit\n";
}

// Compares against what requestLine() produces, so the two directions cannot drift apart. The line
// feed is part of the match: "update" without it, or with bytes after it, is no request.
std::optional<AgentRequest> requestOf(std::string_view line) {
    for (auto request : {AgentRequest::update, AgentRequest::restart, AgentRequest::quit})
        if (line == requestLine(request)) return request;
    return std::nullopt;
}
// The longest request, "restart" with its line feed, takes 8 bytes, so this limit cuts off no real
// one. It is also the size of the receive buffers at both ends.
constexpr std::size_t kMaxLine = 64;
constexpr std::size_t kMaxReply = 1024;  // a refusal carries its reason
constexpr std::size_t kMaxClients = 64;

// The address of the socket at a path. A path longer than an address holds (a long home
// folder) is reached through its folder, opened for the purpose: "/proc/self/fd/N/NAME" names
// the same file. Only a name too long by itself does not fit.
class SocketAddress {
  public:
    explicit SocketAddress(const std::filesystem::path& socket) {
        address_.sun_family = AF_UNIX;
        std::string path = socket.native();
        if (path.size() >= sizeof address_.sun_path) {
            // With O_PATH the descriptor only names the folder. A 120-byte path ending in a
            // 29-byte file name becomes "/proc/self/fd/7/" and that name, 45 bytes in all.
            folder_ = ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_ < 0) return;
            path = "/proc/self/fd/" + std::to_string(folder_) + "/" + socket.filename().native();
        }
        // Strictly shorter than the array: address_ starts zeroed, so at least one zero byte stays
        // behind the path as its terminator.
        if (path.empty() || path.size() >= sizeof address_.sun_path) return;
        path.copy(address_.sun_path, path.size());
        fits_ = true;
    }
    // A copy would close the same folder descriptor a second time.
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    // The short path goes through the descriptor, so the object has to outlive the bind or connect
    // that uses it.
    ~SocketAddress() {
        if (folder_ >= 0) ::close(folder_);
    }

    bool fits() const { return fits_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }

  private:
    sockaddr_un address_{};
    int folder_ = -1;
    bool fits_ = false;
};

platform::Error tooLong(const std::filesystem::path& socket) {
    return {ENAMETOOLONG, socket.string(),
            "the path is too long for a socket (at most " +
                std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes)"};
}

void sendAll(int fd, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone away into an error return; otherwise SIGPIPE
        // could end the whole process.
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // Gives up without telling the caller. On the listener's non-blocking connections this
        // includes a full send buffer, so a client that does not read cannot stall the serving
        // thread.
        if (sent <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// One line (with its line feed) from `fd`, waiting until `deadline`; what arrived when the peer
// closes or time runs out first.
std::string readLine(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string line;
    char buffer[kMaxLine];
    // The size is checked before each read of up to 64 bytes, so the text can end slightly above
    // the limit: 1023 bytes plus 64 make 1087.
    while (line.size() < kMaxReply && line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Must come before the poll, which takes a negative timeout as "wait forever".
        if (left.count() <= 0) break;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) break;
        line.append(buffer, static_cast<std::size_t>(length));
    }
    return line;
}

}  // namespace

std::filesystem::path updateRequestSocketPath() {
    return platform::applicationSupportDirectory() / "Corvane" / "Corvane Quillary Agent.socket";
}

UpdateRequestListener::UpdateRequestListener(std::filesystem::path socket, Handler onRequest)
    : UpdateRequestListener(std::move(socket),
                            [onRequest = std::move(onRequest)](AgentRequest request) {
                                // The text returned here becomes the reason in a "refused: "
                                // answer, while the empty string below means the request was
                                // taken.
                                if (request != AgentRequest::update)
                                    return std::string("this agent takes update requests only");
                                onRequest();
                                return std::string();
                            }) {}

UpdateRequestListener::UpdateRequestListener(std::filesystem::path socket, RequestHandler onRequest)
    : socket_(std::move(socket)), onRequest_(std::move(onRequest)) {
    // The user's private folder (0700), as the other folders the agent creates.
    [[maybe_unused]] auto created = platform::createPrivateDirectories(socket_.parent_path());
    const SocketAddress address(socket_);
    if (!address.fits()) {
        error_ = tooLong(socket_);
        return;
    }
    // A socket left by an agent that was killed; anything else under the name stays.
    struct stat old {};
    if (::lstat(socket_.c_str(), &old) == 0) {
        if (!S_ISSOCK(old.st_mode)) {
            error_ = {EEXIST, socket_.string(), "exists and is not a socket"};
            return;
        }
        ::unlink(socket_.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int pipeFds[2] = {-1, -1};
    struct stat bound {};
    if (fd < 0 || ::bind(fd, address.get(), address.size()) != 0 ||
        ::chmod(socket_.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 8) != 0 ||
        ::stat(socket_.c_str(), &bound) != 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = platform::Error::fromErrno(errno, socket_.string(), "cannot listen");
        if (fd >= 0) ::close(fd);
        return;
    }
    listener_ = fd;
    inode_ = bound.st_ino;
    stopRead_ = pipeFds[0];
    stopWrite_ = pipeFds[1];
    thread_ = std::thread([this] { serve(); });
}

UpdateRequestListener::~UpdateRequestListener() {
    // After a failed start there is neither a thread to join nor a descriptor to close.
    if (!listening()) return;
    const char stop = 1;
    // The byte makes the stop pipe readable, which ends the poll in serve(). The join comes before
    // the closes so that the loop cannot poll a descriptor number already reused for something
    // else; it also waits for a handler still running.
    [[maybe_unused]] auto written = ::write(stopWrite_, &stop, 1);
    thread_.join();
    ::close(stopRead_);
    ::close(stopWrite_);
    ::close(listener_);
    // A later agent may have replaced the file with its own socket already.
    struct stat current {};
    if (::lstat(socket_.c_str(), &current) == 0 && current.st_ino == inode_)
        ::unlink(socket_.c_str());
}

void UpdateRequestListener::serve() {
    // Clients are served side by side: one that connects and says nothing (or many queued in
    // the backlog) holds up nobody else's request, and is dropped after its own deadline.
    struct Client {
        int fd;
        std::chrono::steady_clock::time_point deadline;
        std::string line;
    };
    std::vector<Client> clients;
    const auto drop = [&](std::size_t at, std::string_view reply) {
        if (!reply.empty()) sendAll(clients[at].fd, reply);
        ::close(clients[at].fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (;;) {
        // Past the cap, new clients wait in the backlog until one is done.
        const short accepting = clients.size() < kMaxClients ? POLLIN : 0;
        std::vector<pollfd> waits{{listener_, accepting, 0}, {stopRead_, POLLIN, 0}};
        const auto now = std::chrono::steady_clock::now();
        auto next = now + std::chrono::hours(1);
        for (const Client& client : clients) {
            waits.push_back({client.fd, POLLIN, 0});
            next = std::min(next, client.deadline);
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        const int timeout = clients.empty() ? -1 : static_cast<int>(std::max<long long>(wait, 0));
        if (::poll(waits.data(), waits.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[1].revents != 0) break;
        // Back to front, so that dropping a client leaves the others' places alone.
        for (std::size_t at = clients.size(); at-- > 0;) {
            Client& client = clients[at];
            if (waits[at + 2].revents != 0) {
                char buffer[kMaxLine];
                const ssize_t length = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (length <= 0) {
                    drop(at, "");
                    continue;
                }
                client.line.append(buffer, static_cast<std::size_t>(length));
                if (client.line.find('\n') != std::string::npos || client.line.size() >= kMaxLine) {
                    const auto request = requestOf(client.line);
                    if (!request) {
                        drop(at, "unknown request\n");
                        continue;
                    }
                    std::string refusal;
                    try {
                        refusal = onRequest_(*request);
                    } catch (...) {
                        refusal = "the agent could not take it: " +
                                  platform::describeThrown(std::current_exception());
                    }
                    drop(at, refusal.empty() ? std::string(kDelivered)
                                             : std::string(kRefused) + refusal + "\n");
                }
            } else if (std::chrono::steady_clock::now() >= client.deadline) {
                drop(at, "unknown request\n");
            }
        }
        if (waits[0].revents != 0) {
            const int connection =
                ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0) continue;
            ucred peer{};
            socklen_t length = sizeof peer;
            // The user and root (`--user NAME`) may ask; nobody else.
            if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
                (peer.uid != ::geteuid() && peer.uid != 0)) {
                sendAll(connection, "refused: not this user's agent\n");
                ::close(connection);
                continue;
            }
            // A client that connects and says nothing cannot hold the socket for long.
            clients.push_back(
                {connection, std::chrono::steady_clock::now() + std::chrono::seconds(1), {}});
        }
    }
    for (const Client& client : clients) ::close(client.fd);
}

UpdateRequestResult requestUpdate(const std::filesystem::path& socket,
                                  std::chrono::milliseconds limit, std::string* problem) {
    return requestAgent(socket, AgentRequest::update, limit, problem);
}

UpdateRequestResult requestAgent(const std::filesystem::path& socket, AgentRequest request,
                                 std::chrono::milliseconds limit, std::string* problem) {
    auto fail = [&](UpdateRequestResult result, const std::string& why) {
        if (problem != nullptr) *problem = why;
        return result;
    };
    const SocketAddress address(socket);
    if (!address.fits()) {
        // No folder to reach it through: nobody can be listening there.
        if (!std::filesystem::is_directory(socket.parent_path()))
            return fail(
                UpdateRequestResult::noAgent,
                platform::Error::fromErrno(ENOENT, socket.string(), "cannot connect").describe());
        return fail(UpdateRequestResult::failed, tooLong(socket).describe());
    }
    // Only the socket itself, the user's own, leads to the user's agent: a link or another
    // user's socket could answer for an agent that never hears of the request.
    struct stat found {};
    if (::lstat(socket.c_str(), &found) == 0 &&
        (S_ISLNK(found.st_mode) || (S_ISSOCK(found.st_mode) && found.st_uid != ::geteuid())))
        return fail(UpdateRequestResult::failed,
                    socket.string() + ": " +
                        (S_ISLNK(found.st_mode) ? "is a symbolic link, not the agent's socket"
                                                : "belongs to another user"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(UpdateRequestResult::failed,
                    platform::Error::fromErrno(errno, "", "cannot make a socket").describe());
    if (::connect(fd, address.get(), address.size()) != 0) {
        const int error = errno;
        ::close(fd);
        const auto why = platform::Error::fromErrno(error, socket.string(), "cannot connect");
        const bool nobody = error == ENOENT || error == ECONNREFUSED;
        return fail(nobody ? UpdateRequestResult::noAgent : UpdateRequestResult::failed,
                    why.describe());
    }
    // The file may have been swapped since it was looked at: the peer itself must be this user.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 ||
        peer.uid != ::geteuid()) {
        ::close(fd);
        return fail(UpdateRequestResult::failed,
                    socket.string() + ": answered by a process of another user");
    }
    sendAll(fd, requestLine(request));
    const std::string answer = readLine(fd, std::chrono::steady_clock::now() + limit);
    ::close(fd);
    if (answer == kDelivered) return UpdateRequestResult::delivered;
    if (answer.empty())
        return fail(UpdateRequestResult::failed, "the agent did not answer the request");
    std::string text = answer.substr(0, answer.find('\n'));
    if (text.starts_with(kRefused) && answer.ends_with('\n'))
        return fail(UpdateRequestResult::refused, text.substr(kRefused.size()));
    return fail(UpdateRequestResult::failed, "the agent answered: " + text);
}

}  // namespace quillary::admin
