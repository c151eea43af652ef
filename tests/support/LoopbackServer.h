#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/Framing.h"

namespace quillary::testing {

/// A listening socket on 127.0.0.1 at a free port, with `backlog`; throws `what` when it fails.
inline int listenOnLoopback(int backlog, int& port, const char* what) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(what);
    }
    port = ntohs(address.sin_port);
    return fd;
}

/// A TCP peer on 127.0.0.1 (port 0) that runs `session` on a thread for every connection it
/// accepts, closing the connection afterwards. Destruction wakes sessions that hold a
/// connection open (holdUntilStopped) and joins the thread.
class LoopbackServer {
  public:
    using Session = std::function<void(LoopbackServer&, int fd)>;

    explicit LoopbackServer(Session session) : session_(std::move(session)) {
        listener_ = listenOnLoopback(16, port_, "loopback server set-up failed");
        if (::pipe(stop_) != 0) throw std::runtime_error("loopback server set-up failed");
        thread_ = std::thread([this] { serve(); });
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() {
        ::close(stop_[1]);  // wakes the accept poll and every holdUntilStopped
        thread_.join();
        ::close(stop_[0]);
        ::close(listener_);
    }

    int port() const { return port_; }

    /// Every request read with readRequest, in order.
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    /// Reads until the UTF-16 end marker or the client hangs up; records and returns the bytes.
    std::string readRequest(int fd) {
        std::string bytes;
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            const std::size_t from = bytes.size();
            bytes.append(chunk, static_cast<std::size_t>(n));
            if (framing::endMarkerArrived(bytes, from)) break;
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(bytes);
        return bytes;
    }

    /// Sends every byte.
    static void sendAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    /// Keeps the connection open and silent until the server is destroyed or the client leaves.
    void holdUntilStopped(int fd) {
        pollfd watched[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        for (;;) {
            ::poll(watched, 2, -1);
            if (watched[0].revents != 0) return;
            char scratch[4096];
            if (watched[1].revents != 0 && ::recv(fd, scratch, sizeof scratch, 0) <= 0) return;
        }
    }

    /// Keeps the connection open and reads nothing, with a receive buffer so small that the
    /// client's sends soon find no room, until the server is destroyed.
    void stopReadingUntilStopped(int fd) {
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        pollfd watched{stop_[0], POLLIN, 0};
        while (::poll(&watched, 1, -1) <= 0) {
        }
    }

  private:
    void serve() {
        pollfd watched[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (;;) {
            ::poll(watched, 2, -1);
            if (watched[0].revents != 0) return;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            session_(*this, fd);
            ::close(fd);
        }
    }

    Session session_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

/// A listener on 127.0.0.1 whose accept queue is full and never drained, so a connect to it
/// waits until its own time-out.
class FullListener {
  public:
    FullListener() {
        listener_ = listenOnLoopback(0, port_, "full listener set-up failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A backlog of 0 holds one connection; the one after it is left waiting.
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("full listener: cannot fill the queue");
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    ~FullListener() {
        ::close(filler_);
        ::close(listener_);
    }
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

/// A port on 127.0.0.1 that was free a moment ago (bound to 0, then released).
inline int unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace quillary::testing
