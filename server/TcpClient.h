#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace quillary {

/// A TCP client on POSIX sockets for one server address (a host name or an IPv4/IPv6 literal)
/// and port. Each connect opens a new connection, closing the previous one; the connection is
/// closed when the client is destroyed. Every wait ends at its deadline, and at once when the
/// agent is asked to terminate (platform::terminationWaitFd()).
class TcpClient {
  public:
    using Clock = std::chrono::steady_clock;

    /// What one read produced.
    struct ReadResult {
        std::size_t count = 0;     // bytes written into the room; 0 when none arrived in time
        bool closed = false;       // the peer closed the connection (or it failed); no more bytes
        bool interrupted = false;  // termination was requested; nothing more is read
    };

    /// The message of a wait given up because termination was requested.
    static constexpr std::string_view kInterrupted = "Interrupted: the agent is terminating";

    /// Remembers the address and port; connects nothing yet.
    TcpClient(std::string address, std::int32_t port);
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    ~TcpClient();

    const std::string& address() const { return address_; }
    std::int32_t port() const { return port_; }

    /// Resolves the address and connects to the first reachable result within `timeout`.
    /// Fails with the address as `where` and a readable message (resolver, refusal, time-out,
    /// bad port, termination).
    platform::Result<void> connect(std::chrono::duration<double> timeout);

    /// Sends every byte on the current connection before `deadline`. Fails with the address as
    /// `where` and a readable message: no connection, a broken one, a peer that stops reading
    /// until the deadline, termination.
    platform::Result<void> send(std::string_view bytes, Clock::time_point deadline);

    /// Waits for data until `deadline` without spinning, then reads what has arrived into
    /// `room` (at most its size). Never fails: a broken or missing connection reads as closed,
    /// termination as interrupted.
    ReadResult read(std::span<char> room, Clock::time_point deadline);

    /// Closes the current connection, if any.
    void close();

  private:
    std::unexpected<platform::Error> failure(int code, std::string message) const;

    std::string address_;
    std::int32_t port_;
    int socket_ = -1;
};

}  // namespace quillary
