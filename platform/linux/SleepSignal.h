#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quillary::platform {

/// A connection to the system bus that hears logind's PrepareForSleep signal, for telling a
/// resume from suspend. It speaks the little of the D-Bus protocol that takes (EXTERNAL
/// authentication, Hello, one AddMatch) on a socket of its own, so the agent links no D-Bus
/// library, runs no thread for it and is woken by nothing but the signal. The match names
/// logind's bus name as the sender, so the bus delivers the signal only from logind itself.
class SleepSignal {
  public:
    /// What read() found.
    enum class Event {
        none,     // nothing that matters (another message, or only part of one)
        resumed,  // PrepareForSleep(false): the machine has woken up
        closed,   // the bus hung up or sent what is not D-Bus; the connection is unusable
    };

    /// The default system bus when $DBUS_SYSTEM_BUS_ADDRESS is unset or empty.
    static constexpr std::string_view kDefaultAddress = "unix:path=/var/run/dbus/system_bus_socket";

    /// Connects to the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else kDefaultAddress), authenticates
    /// and subscribes, waiting at most `timeout` for the bus's answers and giving up early when
    /// `stopFd` (if not -1) becomes readable. Fails, saying why, when there is no bus, it does
    /// not answer in time or refuses.
    static Result<std::unique_ptr<SleepSignal>> connect(std::chrono::milliseconds timeout,
                                                        int stopFd = -1);
    /// The sockets (a path, or for an abstract one a leading NUL) of the unix: entries of a D-Bus
    /// address list, in order, with %-escapes decoded; entries of other transports are left out.
    static std::vector<std::string> unixSockets(std::string_view addresses);

    SleepSignal(const SleepSignal&) = delete;
    SleepSignal& operator=(const SleepSignal&) = delete;
    /// Closes the connection.
    ~SleepSignal();

    /// The socket to poll for reading.
    int fd() const { return fd_; }
    /// Reads what the bus has sent, without waiting. Messages other than the signal are skipped
    /// (the large ones without keeping them).
    Event read();

  private:
    explicit SleepSignal(int fd) : fd_(fd) {}
    // Takes the whole messages off the front of buffer_: whether one was the signal of a resume,
    // or the connection is to be dropped. A reply to the serial `awaited` sets `answered`, and
    // `failure` to its error name when it is an error.
    Event takeMessages(std::uint32_t awaited = 0, std::string* failure = nullptr,
                       bool* answered = nullptr);

    int fd_;
    std::string buffer_;
    std::size_t skipping_ = 0;  // bytes still to drop of a message too large to keep
};

}  // namespace quillary::platform
