#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/Error.h"

namespace quillary::platform {

/// Tells a resume from suspend by the gap between the boot-time clock, which runs while the
/// machine sleeps, and the monotonic clock, which does not: the gap grows by the time slept.
class SuspendDetector {
  public:
    /// The least growth that counts as a sleep (clock adjustments stay far below it).
    static constexpr std::chrono::milliseconds kThreshold{2000};

    /// Starts from `gap` (boot-time minus monotonic).
    explicit SuspendDetector(std::chrono::nanoseconds gap) : gap_(gap) {}
    /// How long the machine slept since the last look, when the gap has grown by kThreshold or
    /// more; nothing otherwise. `gap` becomes the new baseline either way.
    std::optional<std::chrono::nanoseconds> sleptSince(std::chrono::nanoseconds gap);
    /// Boot-time minus monotonic now. Never fails (zero when a clock cannot be read).
    static std::chrono::nanoseconds currentGap();

  private:
    std::chrono::nanoseconds gap_;
};

/// Notices, without polling, when the network comes up (an address or a default route is added,
/// from the kernel's routing socket) or the machine resumes from suspend (the kernel cancels a
/// wall-clock timer on resume and on clock changes; SuspendDetector tells which). Watches on a
/// thread of its own and calls the handler there with why, for the log.
class ConnectivityWatch {
  public:
    using Handler = std::function<void(const std::string& why)>;

    /// Starts watching; when the routing socket or the timer cannot be had, watching() is false
    /// and error() says why (the watch then does nothing).
    explicit ConnectivityWatch(Handler onRegained);
    ConnectivityWatch(const ConnectivityWatch&) = delete;
    ConnectivityWatch& operator=(const ConnectivityWatch&) = delete;
    /// Stops the thread.
    ~ConnectivityWatch();

    bool watching() const { return thread_.joinable(); }
    const Error& error() const { return error_; }

  private:
    void watch();
    bool armClockTimer();
    // The reason a batch of routing messages gives, or empty when none says the network came up.
    std::string readRoutingMessages();

    Handler onRegained_;
    Error error_;
    int netlink_ = -1;
    int clockTimer_ = -1;
    int stopRead_ = -1;
    int stopWrite_ = -1;
    SuspendDetector suspend_;
    std::thread thread_;
};

}  // namespace quillary::platform
