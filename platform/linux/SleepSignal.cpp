/*
 * Talks D-Bus over a plain Unix socket and picks logind's resume signal out of the byte stream.
 * connect() opens the socket, authenticates, sends the setup messages and returns the object only
 * once the bus has accepted the match; after that the owner polls fd() and calls read(). Both the
 * last step of connect() and read() append to buffer_, from which takeMessages() cuts whole
 * messages, so one split across reads is finished by a later call. The socket is non-blocking:
 * connect() does its waiting in waitFor(), under one deadline, while read() returns as soon as the
 * socket is drained.
 */
#include "platform/linux/SleepSignal.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/BusMessage.h"

namespace quillary::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPath = "/org/freedesktop/login1";
constexpr std::string_view kInterface = "org.freedesktop.login1.Manager";
constexpr std::string_view kMember = "PrepareForSleep";
// Repeats kPath, kInterface and kMember, which takeMessages() compares again on arrival: change
// them together, or the bus delivers signals that are then ignored.
constexpr std::string_view kRule =
    "type='signal',sender='org.freedesktop.login1',path='/org/freedesktop/login1',"
    "interface='org.freedesktop.login1.Manager',member='PrepareForSleep'";
// Serials must differ from each other and from 0, which takeMessages() reads as "no reply
// awaited".
constexpr std::uint32_t kHelloSerial = 1;
constexpr std::uint32_t kAddMatchSerial = 2;
// The signal is tiny; a larger message (sent to this connection by anybody on the bus) is
// dropped as it comes instead of being held.
constexpr std::size_t kLargestKept = 64 * 1024;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX: "%2f" gives 2 * 16 + 15 = 47, a slash. A percent sign without two hex digits after
// it is kept as it stands.
std::string unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            const int high = hexValue(value[i + 1]);
            const int low = hexValue(value[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

// Whether `fd` became readable (or writable, with `events` POLLOUT) before `deadline`; false also
// when `stopFd` did first.
bool waitFor(int fd, short events, Clock::time_point deadline, int stopFd) {
    for (;;) {
        // Rounded up, so a remainder under a millisecond still sleeps instead of spinning with a
        // zero timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        // Each poll lasts at most 60000 ms, which keeps the value within int; a longer wait just
        // goes round the loop again.
        const int ready =
            ::poll(fds, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<long>(left.count(), 60000)));
        if (ready < 0 && errno == EINTR) continue;
        // Checked before `fd`, so a stop request wins when both are ready.
        if (ready < 0 || (stopFd >= 0 && fds[1].revents != 0)) return false;
        // An error or hang-up on `fd` also counts as ready; the caller's next send or recv then
        // reports it.
        if (ready > 0) return true;
    }
}

// Sends first and waits only when the socket buffer is full, so the deadline matters only then. A
// partial send drops what went out and continues with the rest. MSG_NOSIGNAL turns a closed peer
// into an error return instead of SIGPIPE.
bool sendAll(int fd, std::string_view bytes, Clock::time_point deadline, int stopFd) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline, stopFd)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The first unix socket of `addresses` that takes the connection; -1 when none does.
int connectTo(std::string_view addresses) {
    for (const std::string& socketPath : SleepSignal::unixSockets(addresses)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path as long as sun_path is skipped too, which leaves room for the terminating NUL.
        if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) continue;
        std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        // A file path counts its terminating NUL, an abstract name must not, since every byte
        // within the length is part of that name. With sun_path at offset 2, "/run/b" gives 2 + 6
        // + 1 = 9, and a NUL followed by "bus" gives 2 + 4 = 6.
        const auto size =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size() +
                                   (socketPath.front() == '\0' ? 0 : 1));
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return fd;
        ::close(fd);
    }
    return -1;
}

}  // namespace

// Splits at semicolons and commas before decoding, so an escaped separator stays inside its value.
// "unix:path=/a,guid=1;tcp:host=b;unix:abstract=c" yields "/a" and a NUL followed by "c"; keys
// other than path and abstract are passed over.
std::vector<std::string> SleepSignal::unixSockets(std::string_view addresses) {
    std::vector<std::string> sockets;
    while (!addresses.empty()) {
        const auto end = addresses.find(';');
        std::string_view entry = addresses.substr(0, end);
        addresses.remove_prefix(end == std::string_view::npos ? addresses.size() : end + 1);
        if (!entry.starts_with("unix:")) continue;
        entry.remove_prefix(5);
        while (!entry.empty()) {
            const auto comma = entry.find(',');
            const std::string_view pair = entry.substr(0, comma);
            entry.remove_prefix(comma == std::string_view::npos ? entry.size() : comma + 1);
            if (pair.starts_with("path=")) {
                sockets.push_back(unescaped(pair.substr(5)));
            } else if (pair.starts_with("abstract=")) {
                sockets.push_back('\0' + unescaped(pair.substr(9)));
            }
        }
    }
    return sockets;
}

Result<std::unique_ptr<SleepSignal>> SleepSignal::connect(std::chrono::milliseconds timeout,
                                                          int stopFd) {
    const char* variable = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string addresses =
        variable != nullptr && *variable != '\0' ? variable : std::string(kDefaultAddress);
    const int fd = connectTo(addresses);
    if (fd < 0) return std::unexpected(Error{errno, addresses, "no system bus to connect to"});
    // From here the object owns the descriptor, so every failing return below closes it.
    std::unique_ptr<SleepSignal> bus(new SleepSignal(fd));
    // One deadline for all the steps that follow, not a fresh timeout for each.
    const auto deadline = Clock::now() + timeout;
    const auto fail = [&](const std::string& why) {
        return std::unexpected(Error{0, addresses, why});
    };

    // EXTERNAL: the bus takes the user from the socket's peer credentials; the user id is
    // sent as the hexadecimal of its decimal digits.
    std::string hexUid;
    // User id 1000 becomes "31303030", as the digit '1' is 0x31 and '0' is 0x30.
    for (const char digit : std::to_string(::geteuid())) {
        static constexpr char kHex[] = "0123456789abcdef";
        hexUid += kHex[static_cast<unsigned char>(digit) >> 4];
        hexUid += kHex[static_cast<unsigned char>(digit) & 0xf];
    }
    // The protocol wants a single NUL byte before the first command; it is built separately
    // because a string literal would end at it.
    if (!sendAll(fd, std::string(1, '\0') + "AUTH EXTERNAL " + hexUid + "\r\n", deadline, stopFd))
        return fail("the system bus did not take the authentication");
    std::string line;
    while (line.find("\r\n") == std::string::npos) {
        // The size is checked before each read of up to 256 bytes, so an answer without a line end
        // is given up after at most 768 bytes.
        if (line.size() > 512 || !waitFor(fd, POLLIN, deadline, stopFd))
            return fail("the system bus did not answer the authentication");
        char chunk[256];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return fail("the system bus closed the connection");
        line.append(chunk, static_cast<std::size_t>(got));
    }
    // Nothing follows the answer until BEGIN.
    if (!line.starts_with("OK ") || line.find("\r\n") + 2 != line.size())
        return fail("the system bus refused the authentication: " +
                    line.substr(0, line.find("\r\n")));

    // Hello has to be the first message on a bus connection. Both calls go out together without
    // waiting between them, and only the reply to AddMatch is awaited.
    const std::string setup =
        "BEGIN\r\n" + BusMessage::callBus(kHelloSerial, "Hello", {}) +
        BusMessage::callBus(kAddMatchSerial, "AddMatch", {std::string(kRule)});
    if (!sendAll(fd, setup, deadline, stopFd)) return fail("the system bus did not take the match");
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline, stopFd))
            return fail("the system bus did not answer the match in time");
        bool answered = false;
        std::string failure;
        for (;;) {
            char chunk[4096];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (got <= 0) return fail("the system bus closed the connection");
            // Goes into the object's own buffer, so the start of a message that follows the reply
            // is still there for the first read().
            bus->buffer_.append(chunk, static_cast<std::size_t>(got));
            if (bus->takeMessages(kAddMatchSerial, &failure, &answered) == Event::closed)
                return fail("the system bus sent what is not D-Bus");
        }
        // Tested before `answered`, because an error reply sets both.
        if (!failure.empty()) return fail("the system bus refused the match: " + failure);
        if (answered) return bus;
    }
}

SleepSignal::~SleepSignal() { ::close(fd_); }

// Drains the socket until it would block. Several resumes in one call are reported as one, and a
// closed connection outranks a resume found earlier in the same call.
SleepSignal::Event SleepSignal::read() {
    Event found = Event::none;
    for (;;) {
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return found;
        if (got <= 0) return Event::closed;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        const Event event = takeMessages();
        if (event == Event::closed) return event;
        if (event == Event::resumed) found = event;
    }
}

SleepSignal::Event SleepSignal::takeMessages(std::uint32_t awaited, std::string* failure,
                                             bool* answered) {
    Event found = Event::none;
    for (;;) {
        // Finishes dropping an oversized message before anything is parsed, as the buffer then
        // starts in the middle of it. For 100000 bytes with 4096 buffered, 95904 remain to be
        // dropped from later reads.
        if (skipping_ > 0) {
            const std::size_t dropped = std::min(skipping_, buffer_.size());
            buffer_.erase(0, dropped);
            skipping_ -= dropped;
            if (skipping_ > 0) return found;
        }
        if (buffer_.size() < BusMessage::kFixedHeader) return found;
        const auto length = BusMessage::length(buffer_);
        // Without a valid length the start of the next message cannot be found, so the connection
        // is given up.
        if (!length) return Event::closed;
        if (*length > kLargestKept) {
            skipping_ = *length;
            continue;
        }
        if (buffer_.size() < *length) return found;
        const auto message = BusMessage::parse(std::string_view(buffer_).substr(0, *length));
        buffer_.erase(0, *length);
        // A message that does not parse is dropped alone: its length was known, so the buffer
        // already starts at the next one.
        if (!message) continue;
        // A signal sent to this connection alone is not routed by the match, so it could come
        // from anybody: only the broadcast one counts.
        if (message->type == BusMessage::Type::signal && message->destination.empty() &&
            message->path == kPath && message->interface == kInterface &&
            message->member == kMember && message->booleanArgument() == false)
            found = Event::resumed;
        // read() leaves `awaited` at 0, so replies matter only while connect() runs.
        if (awaited != 0 && message->replySerial == awaited &&
            (message->type == BusMessage::Type::methodReturn ||
             message->type == BusMessage::Type::error)) {
            if (answered != nullptr) *answered = true;
            if (failure != nullptr && message->type == BusMessage::Type::error)
                *failure = message->errorName.empty() ? "an error" : message->errorName;
        }
    }
}

}  // namespace quillary::platform
