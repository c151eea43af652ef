#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quillary::platform {

/// The main thread's queue: deferred work, delayed work and repeating timers, all run on the
/// main thread one after another. Implemented by each desktop backend's event loop and, for
/// tests, by a virtual clock.
class MainQueue {
  public:
    using Task = std::function<void()>;
    using Seconds = std::chrono::duration<double>;
    using TimerId = std::uint64_t;

    virtual ~MainQueue() = default;

    /// Runs `task` on the main thread once the work in progress has returned.
    virtual void post(Task task) = 0;

    /// Runs `task` once, `delay` from now (a negative delay counts as zero).
    virtual TimerId postAfter(Seconds delay, Task task) = 0;

    /// Runs `task` every `interval`, the first time one full interval from now. The interval
    /// must be positive and finite; the caller is responsible for that.
    virtual TimerId scheduleRepeating(Seconds interval, Task task) = 0;

    /// Cancels a pending delayed task or a repeating timer; unknown ids are ignored.
    virtual void cancel(TimerId id) = 0;
};

/// `delay` as a clock duration: negative and NaN delays are zero, and a delay of more than a
/// century is a century, so no clock can overflow.
std::chrono::steady_clock::duration clampDelay(MainQueue::Seconds delay);

}  // namespace quillary::platform
