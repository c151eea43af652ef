/*
 * Runs one TCP connection over a non-blocking socket, polling under a deadline and giving up early
 * when termination is requested. connect resolves the address and hands the results one by one to
 * connectOne until one yields a socket; that descriptor, kept in socket_, is the state send and
 * read share. All three wait through waitFor, which polls the socket together with the termination
 * descriptor. After a failed connect socket_ is -1, so send fails and read reports closed until a
 * later connect succeeds.
 */
#include "server/TcpClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/Termination.h"

namespace quillary {

namespace {

std::string errnoText(int error) { return std::strerror(error); }

// Milliseconds until `deadline`, rounded up so that a wait never ends before it.
int millisecondsUntil(TcpClient::Clock::time_point deadline) {
    const auto left = deadline - TcpClient::Clock::now();
    if (left <= TcpClient::Clock::duration::zero()) return 0;
    // Truncating would turn 0.4 ms into 0, and waitFor would spin on polls that return at once;
    // rounding up gives 1.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // poll takes an int, so a distant deadline is capped at about 11.6 days; waitFor simply polls
    // again if the cap runs out first.
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

enum class Wait { ready, timedOut, interrupted, failed };

// Waits until `fd` has one of `events`, the deadline passes or termination is requested,
// whichever comes first; an interrupted poll is resumed. `failed` leaves errno set.
Wait waitFor(int fd, short events, TcpClient::Clock::time_point deadline) {
    pollfd entries[2] = {{fd, events, 0}, {platform::terminationWaitFd(), POLLIN, 0}};
    const nfds_t count = entries[1].fd >= 0 ? 2 : 1;
    for (;;) {
        // Checked on each round, so a request whose signal broke the poll with EINTR is noticed
        // here. The timeout is worked out anew from the fixed deadline, so signals do not lengthen
        // the wait.
        if (platform::terminationRequested()) return Wait::interrupted;
        const int ready = ::poll(entries, count, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::failed;
        if (count == 2 && entries[1].revents != 0) return Wait::interrupted;
        // poll also reports errors and hang-ups that were not asked for, so ready promises neither
        // data nor room; the socket call that follows finds out what happened.
        if (ready > 0) return Wait::ready;
        if (TcpClient::Clock::now() >= deadline) return Wait::timedOut;
    }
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
    // EINPROGRESS means the handshake goes on in the background. The socket turns writable when it
    // ends, well or badly, and SO_ERROR then holds the outcome, for instance ECONNREFUSED.
    const Wait waited = waitFor(fd, POLLOUT, deadline);
    int status = 0;
    socklen_t length = sizeof status;
    if (waited == Wait::ready &&
        (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &length) != 0 || status == 0)) {
        if (status == 0) return fd;
        status = errno;
    }
    switch (waited) {
        case Wait::ready:
            error = errnoText(status);
            break;
        case Wait::timedOut:
            error = "Connection timed out";
            break;
        case Wait::interrupted:
            error = std::string(TcpClient::kInterrupted);
            break;
        case Wait::failed:
            // Read before the close below, which may change errno.
            error = errnoText(errno);
            break;
    }
    ::close(fd);
    return -1;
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
    if (platform::terminationRequested()) return failure(EINTR, std::string(kInterrupted));
    if (port_ < 0 || port_ > 65535) return failure(EINVAL, "Invalid port " + std::to_string(port_));
    // One deadline covers all addresses: if the first attempt uses 3 of 5 seconds, the others
    // share the remaining 2.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* results = nullptr;
    const std::string service = std::to_string(port_);
    const int resolved = ::getaddrinfo(address_.c_str(), service.c_str(), &hints, &results);
    if (resolved != 0) {
        // EAI_SYSTEM only says that the real cause is in errno; other codes are the resolver's own
        // numbers and are marked with its domain.
        return resolved == EAI_SYSTEM
                   ? failure(errno, errnoText(errno))
                   : std::unexpected(platform::Error{resolved, address_, ::gai_strerror(resolved),
                                                     platform::ErrorDomain::resolver});
    }
    std::string error = "No address found";
    for (const addrinfo* info = results; info != nullptr; info = info->ai_next) {
        socket_ = connectOne(*info, deadline, error);
        if (socket_ >= 0) break;
        // Ends the search here, so the message stays that of the attempt that ran out of time or
        // was interrupted.
        if (Clock::now() >= deadline || platform::terminationRequested()) break;
    }
    ::freeaddrinfo(results);
    if (socket_ < 0) return failure(0, error);
    return {};
}

platform::Result<void> TcpClient::send(std::string_view bytes, Clock::time_point deadline) {
    if (socket_ < 0) return failure(ENOTCONN, "Not connected");
    std::size_t sent = 0;
    // The kernel may take only part: after 4096 of 10000 bytes the next round starts at offset
    // 4096. A failure leaves the socket open although some bytes may already have gone out.
    while (sent < bytes.size()) {
        // A peer that stops reading fills the buffers: every wait for room counts against the
        // one deadline of the whole send.
        const Wait waited =
            Clock::now() >= deadline ? Wait::timedOut : waitFor(socket_, POLLOUT, deadline);
        switch (waited) {
            case Wait::ready:
                break;
            case Wait::timedOut:
                return failure(ETIMEDOUT, "Sending timed out after " + std::to_string(sent) +
                                              " of " + std::to_string(bytes.size()) + " bytes");
            case Wait::interrupted:
                return failure(EINTR, std::string(kInterrupted));
            case Wait::failed:
                return failure(errno, errnoText(errno));
        }
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            continue;
        } else {
            const int code = n < 0 ? errno : EPIPE;
            return failure(code, errnoText(code));
        }
    }
    return {};
}

TcpClient::ReadResult TcpClient::read(std::span<char> room, Clock::time_point deadline) {
    ReadResult result;
    if (socket_ < 0) {
        result.closed = true;
        return result;
    }
    // A deadline already past still gets one poll that does not wait, so data that has arrived is
    // delivered.
    switch (waitFor(socket_, POLLIN, deadline)) {
        case Wait::ready:
            break;
        case Wait::interrupted:
            result.interrupted = true;
            return result;
        case Wait::timedOut:
        case Wait::failed:
            return result;
    }
    ssize_t n = 0;
    do {
        n = ::recv(socket_, room.data(), room.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        result.count = static_cast<std::size_t>(n);
    } else {
        // A count of 0 from recv is the peer's orderly close, given a room that is not empty.
        // EAGAIN means the readiness came to nothing and the connection still stands; other errors
        // count as closed.
        result.closed = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    return result;
}

}  // namespace quillary
