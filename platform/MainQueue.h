#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quillary::platform {

/// The main thread's queue: deferred work, delayed work and repeating timers, all run on the
/// main thread one after another. Implemented by each desktop backend's event loop and, for
/// tests, by a virtual clock; all of them keep their tasks in one MainQueueTimers, so they
/// order, cancel and clamp alike.
///
/// Tasks run in the order they fall due; tasks due at the same moment run in the order they were
/// queued. A task posted now counts as due now, so it runs after tasks that were already due.
class MainQueue {
  public:
    using Task = std::function<void()>;
    using Seconds = std::chrono::duration<double>;
    using TimerId = std::uint64_t;

    /// The interval a repeating timer of zero, negative or not-a-number seconds runs with.
    static constexpr Seconds kFallbackRepeatInterval{1.0};

    virtual ~MainQueue() = default;

    /// Runs `task` on the main thread once the work in progress has returned.
    virtual void post(Task task) = 0;

    /// Runs `task` once, `delay` from now (a negative or not-a-number delay counts as zero, one
    /// beyond a century as a century).
    virtual TimerId postAfter(Seconds delay, Task task) = 0;

    /// Runs `task` every `interval`, the first time one full interval from now. An interval of
    /// zero, below zero or not a number repeats every kFallbackRepeatInterval (never
    /// continuously, never just once); one beyond a century, infinity included, every century.
    /// A tick that comes late is not made up: the next one is one interval after it.
    virtual TimerId scheduleRepeating(Seconds interval, Task task) = 0;

    /// Cancels a pending delayed task or a repeating timer (also from inside its own task);
    /// unknown ids are ignored.
    virtual void cancel(TimerId id) = 0;

    /// The time on the clock the queue's delays run by (the steady clock, or a test's virtual
    /// one). Never fails.
    virtual std::chrono::steady_clock::time_point clockTime() const {
        return std::chrono::steady_clock::now();
    }

    /// The time on a clock that also runs while the machine sleeps (which clockTime's does not),
    /// for how long ago something happened across a suspend. Never fails.
    virtual std::chrono::nanoseconds awakeOrAsleepTime() const;
};

/// `delay` as a clock duration, rounded to the nearest tick: negative and NaN delays are zero,
/// and a delay of more than a century is a century, so no clock can overflow.
std::chrono::steady_clock::duration clampDelay(MainQueue::Seconds delay);

/// The interval a repeating timer runs with: `interval` as clampDelay gives it, except that zero,
/// negative and NaN intervals become kFallbackRepeatInterval and a positive one is at least one
/// clock tick.
std::chrono::steady_clock::duration clampRepeatInterval(MainQueue::Seconds interval);

}  // namespace quillary::platform
