/*
 * Serves all clients on one thread from a poll loop. A connection first collects bytes until a
 * framed request is complete; handling it may fill the outgoing buffer, which turns the connection
 * from reading to writing. Once everything is sent, it goes back to reading, only to wait for the
 * client's hang-up. An outgoing buffer left empty after handling means there is no answer, and the
 * connection is closed. The map of connections owns the descriptors, and listen() must have
 * succeeded before run() is called.
 */
#include "tools/devserver/DevServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <pugixml.hpp>
#include <vector>

#include "platform/Files.h"
#include "platform/Thrown.h"
#include "platform/TimeFormat.h"
#include "server/Framing.h"

namespace quillary::devserver {

namespace {
using Clock = std::chrono::steady_clock;

std::string stamp() {
    return platform::formatTime(std::chrono::system_clock::now(), "%Y%m%dT%H%M%SZ",
                                platform::TimeZone::utc);
}
}  // namespace

// The parameter has been moved from by the time assignments_ is initialised, so the path is taken
// from options_. This relies on options_ being declared first.
DevServer::DevServer(Options options) : options_(std::move(options)), assignments_(options_.data) {}

DevServer::~DevServer() {
    for (auto& [fd, connection] : connections_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
}

bool DevServer::listen() {
    // The listener must not block: accept() calls accept4 until it fails, and on a blocking socket
    // the last call would hang the whole server.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) {
        std::cerr << "devserver: socket: " << std::strerror(errno) << "\n";
        return false;
    }
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
        std::cerr << "devserver: cannot listen on 127.0.0.1:" << options_.port << ": "
                  << std::strerror(errno) << "\n";
        return false;
    }
    // With port 0 the kernel picks the port, so the real number has to be asked for after binding.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    return true;
}

void DevServer::run(int stopFd) {
    for (;;) {
        // Rebuilt every round. Slots 0 and 1 are fixed as stop descriptor and listener, so
        // connections start at index 2 in the loop below.
        std::vector<pollfd> watched{{stopFd, POLLIN, 0}, {listener_, POLLIN, 0}};
        // With no connections, poll simply wakes after an hour and goes round again.
        auto nextDeadline = Clock::now() + std::chrono::hours(1);
        for (auto& [fd, connection] : connections_) {
            const bool writing = connection.sent < connection.outgoing.size();
            watched.push_back({fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0});
            nextDeadline = std::min(nextDeadline, connection.deadline);
        }
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms; rounding down to 0 would make
        // the loop spin until the deadline. A deadline already past gives a negative number,
        // raised to 0 below.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextDeadline - Clock::now());
        const int ready = ::poll(watched.data(), watched.size(),
                                 static_cast<int>(std::max<long long>(0, wait.count())));
        if (ready < 0 && errno != EINTR) {
            std::cerr << "devserver: poll: " << std::strerror(errno) << "\n";
            return;
        }
        if (watched[0].revents != 0) return;
        // Connections added here are not in this round's list and get their first look in the next
        // one.
        if (watched[1].revents & POLLIN) accept();
        const auto now = Clock::now();
        for (std::size_t i = 2; i < watched.size(); ++i) {
            const int fd = watched[i].fd;
            auto found = connections_.find(fd);
            if (found == connections_.end()) continue;
            Connection& connection = found->second;
            bool keep = true;
            try {
                // The deadline counts only when the socket has no event, so data arriving at the
                // last moment is still handled. Hang-ups and errors go to onReadable(), where recv
                // tells which it was.
                if (watched[i].revents & POLLOUT) {
                    keep = onWritable(fd, connection);
                } else if (watched[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    keep = onReadable(fd, connection);
                } else if (now >= connection.deadline) {
                    keep = false;
                }
            } catch (...) {
                // One client's request never stops the others'.
                std::cerr << "devserver: request failed, connection dropped: "
                          << platform::describeThrown(std::current_exception()) << "\n";
                keep = false;
            }
            if (!keep) {
                ::close(fd);
                // Erasing must go with closing: the kernel reuses descriptor numbers, and a new
                // client with this number would otherwise inherit the old buffers. The reference
                // `connection` dangles from here on.
                connections_.erase(found);
            }
        }
    }
}

void DevServer::accept() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        connections_[fd].deadline = Clock::now() + options_.idleLimit;
    }
}

bool DevServer::onReadable(int fd, Connection& connection) {
    char chunk[65536];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // These errors only mean that there is nothing to read right now, so the connection stays.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;  // the client hung up, finished or not
    connection.deadline = Clock::now() + options_.idleLimit;
    // Bytes that arrive after the answer are read and dropped, yet they still push the deadline
    // back.
    if (connection.draining) return true;
    const std::size_t from = connection.received.size();
    connection.received.append(chunk, static_cast<std::size_t>(n));
    // Tested before the end marker, so a complete request over the limit is dropped too. The
    // default is 64 << 20 = 67108864 bytes; a request of exactly that size passes.
    if (connection.received.size() > options_.requestLimit) {
        std::cerr << "devserver: request too large, connection dropped\n";
        return false;
    }
    if (!framing::endMarkerArrived(connection.received, from)) return true;
    framing::Unwrapped request = framing::unwrapResponse(connection.received);
    connection.received.clear();
    if (request.status != framing::Unwrapped::Status::ok) {
        std::cerr << "devserver: unreadable request, connection dropped\n";
        return false;
    }
    handle(request.text, connection);
    return !connection.outgoing.empty();
}

// May send just a part. If 60000 of 100000 bytes are taken, `sent` becomes 60000, run() keeps
// polling for writing, and the next call goes on from there. MSG_NOSIGNAL turns a vanished client
// into an error return instead of a SIGPIPE that would end the process.
bool DevServer::onWritable(int fd, Connection& connection) {
    const ssize_t n = ::send(fd, connection.outgoing.data() + connection.sent,
                             connection.outgoing.size() - connection.sent, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    connection.sent += static_cast<std::size_t>(n);
    connection.deadline = Clock::now() + options_.idleLimit;
    if (connection.sent == connection.outgoing.size()) {
        // Half-close and wait for the client's hang-up: closing with unread bytes would reset
        // the connection and could destroy the answer in flight.
        ::shutdown(fd, SHUT_WR);
        connection.draining = true;
    }
    return true;
}

// Reports its outcome only through connection.outgoing: each path that leaves it empty makes
// onReadable() close the connection without an answer.
void DevServer::handle(const std::string& body, Connection& connection) {
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) {
        std::cerr << "devserver: request is not XML\n";
        return;
    }
    const pugi::xml_node request = document.child("Request");
    const std::string type = request.attribute("Type").value();
    if (type == "GetSignatures") {
        const std::string address = request.child("EmailAddress").text().get();
        std::cerr << "devserver: GetSignatures for " << address << "\n";
        auto answer = assignments_.answerFor(address);
        if (!answer) {
            // Bad data must not pass for "nothing assigned": the client gets no answer at all.
            std::cerr << "devserver: error: " << answer.error().describe() << "; no answer for "
                      << address << "\n";
            return;
        }
        connection.outgoing = framing::frameRequest(*answer);
    } else if (type == "SubmitDeploymentLog") {
        storeReport(body);
    } else {
        std::cerr << "devserver: unknown request type '" << type << "'\n";
    }
}

void DevServer::storeReport(const std::string& body) {
    std::error_code error;
    std::filesystem::create_directories(options_.reports, error);
    // The time stamp has whole seconds, so the counter keeps apart reports stored within the same
    // second. The counter starts again with each server object, where the stamp tells the runs
    // apart.
    const auto file =
        options_.reports / ("report-" + stamp() + "-" + std::to_string(++reportCount_) + ".xml");
    if (auto written = platform::writeFileAtomically(file, body); !written) {
        std::cerr << "devserver: cannot store report: " << written.error().describe() << "\n";
        return;
    }
    std::cerr << "devserver: stored deployment log " << file.string() << "\n";
}

}  // namespace quillary::devserver
