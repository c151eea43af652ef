#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/Error.h"
#include "platform/linux/SleepSignal.h"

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
/// from the kernel's routing socket) or the machine resumes from suspend: by logind's
/// PrepareForSleep(false) where the system bus has it (SleepSignal), and by the clocks besides,
/// for machines without it and a bus that goes away (the kernel cancels a wall-clock timer on
/// resume and on clock changes; SuspendDetector tells which). Watches on a thread of its own and
/// calls the handler there with why, for the log.
class ConnectivityWatch {
  public:
    using Handler = std::function<void(const std::string& why)>;

    /// How long the thread waits for the system bus's answers when it starts.
    static constexpr std::chrono::milliseconds kBusTimeout{2000};

    /// Starts watching; when the routing socket or the timer cannot be had, watching() is false
    /// and error() says why (the watch then does nothing). No system bus is no error.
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
    // Why a resume counts, from what the bus said (`byLogind`) or the clocks; empty when it does
    // not. Either way the clocks' gap is taken anew, so one resume is told once.
    std::string resumeReason(bool byLogind);

    Handler onRegained_;
    Error error_;
    int netlink_ = -1;
    int clockTimer_ = -1;
    int stopRead_ = -1;
    int stopWrite_ = -1;
    SuspendDetector suspend_;
    std::unique_ptr<SleepSignal> bus_;  // only the thread uses it
    std::thread thread_;
};

}  // namespace quillary::platform
