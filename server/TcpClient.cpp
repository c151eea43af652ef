#include "server/TcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace quillary {

namespace {

std::string errnoText(int error) { return std::strerror(error); }

// Milliseconds until `deadline`, rounded up so that a wait never ends before it.
int millisecondsUntil(TcpClient::Clock::time_point deadline) {
    const auto left = deadline - TcpClient::Clock::now();
    if (left <= TcpClient::Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

// Connects a fresh non-blocking socket for `info`; the socket, or -1 with `error` set.
int connectOne(const addrinfo& info, TcpClient::Clock::time_point deadline, std::string& error) {
    const int fd =
        ::socket(info.ai_family, info.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, info.ai_protocol);
    if (fd < 0) {
        error = errnoText(errno);
        return -1;
    }
    if (::connect(fd, info.ai_addr, info.ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
        error = errnoText(errno);
        ::close(fd);
        return -1;
    }
    pollfd entry{fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, millisecondsUntil(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        error = "Connection timed out";
        ::close(fd);
        return -1;
    }
    int status = 0;
    socklen_t length = sizeof status;
    if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &length) != 0 || status != 0) {
        error = errnoText(ready < 0 ? errno : status);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TcpClient::TcpClient(std::string address, std::int32_t port)
    : address_(std::move(address)), port_(port) {}

TcpClient::~TcpClient() { close(); }

std::unexpected<platform::Error> TcpClient::failure(int code, std::string message) const {
    return std::unexpected(platform::Error{code, address_, std::move(message)});
}

void TcpClient::close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

platform::Result<void> TcpClient::connect(std::chrono::duration<double> timeout) {
    close();
    if (port_ < 0 || port_ > 65535) return failure(EINVAL, "Invalid port " + std::to_string(port_));
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* results = nullptr;
    const std::string service = std::to_string(port_);
    const int resolved = ::getaddrinfo(address_.c_str(), service.c_str(), &hints, &results);
    if (resolved != 0) {
        return resolved == EAI_SYSTEM ? failure(errno, errnoText(errno))
                                      : failure(resolved, ::gai_strerror(resolved));
    }
    std::string error = "No address found";
    for (const addrinfo* info = results; info != nullptr; info = info->ai_next) {
        socket_ = connectOne(*info, deadline, error);
        if (socket_ >= 0) break;
        if (Clock::now() >= deadline) break;
    }
    ::freeaddrinfo(results);
    if (socket_ < 0) return failure(0, error);
    return {};
}

platform::Result<void> TcpClient::send(std::string_view bytes) {
    if (socket_ < 0) return failure(ENOTCONN, "Not connected");
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry{socket_, POLLOUT, 0};
            if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
                return failure(errno, errnoText(errno));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            const int code = n < 0 ? errno : EPIPE;
            return failure(code, errnoText(code));
        }
    }
    return {};
}

TcpClient::ReadResult TcpClient::read(std::size_t maxBytes, Clock::time_point deadline) {
    ReadResult result;
    if (socket_ < 0) {
        result.closed = true;
        return result;
    }
    pollfd entry{socket_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, millisecondsUntil(deadline));
    } while (ready < 0 && errno == EINTR && Clock::now() < deadline);
    if (ready <= 0) return result;
    result.bytes.resize(maxBytes);
    ssize_t n = 0;
    do {
        n = ::recv(socket_, result.bytes.data(), maxBytes, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        result.bytes.resize(static_cast<std::size_t>(n));
    } else {
        result.bytes.clear();
        result.closed = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    return result;
}

}  // namespace quillary
