#pragma once

#include <cstddef>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/MainQueueTimers.h"

namespace quillary::platform::testing {

/// A main queue on a virtual clock: nothing runs until the test says so, and "half a second
/// later" or "every 3600 seconds" are checked without sleeping. Its bookkeeping is the one the
/// real loops use, so what passes here is what the agent does.
class VirtualClockQueue final : public MainQueue {
  public:
    void post(Task task) override;
    TimerId postAfter(Seconds delay, Task task) override;
    TimerId scheduleRepeating(Seconds interval, Task task) override;
    void cancel(TimerId id) override;

    /// Seconds since the queue was made.
    double now() const;
    /// The virtual clock.
    std::chrono::steady_clock::time_point clockTime() const override { return now_; }
    /// The virtual clock plus the time slept.
    std::chrono::nanoseconds awakeOrAsleepTime() const override {
        return now_.time_since_epoch() + slept_;
    }

    /// Runs everything due now, including what those tasks post for now; returns how many ran.
    std::size_t runUntilIdle();

    /// Moves the clock forward by `seconds`, running each task when its time comes, in order.
    void advance(double seconds);
    /// A suspend of `seconds`: only the clock that runs while asleep moves, and nothing runs.
    void sleep(double seconds) {
        slept_ += std::chrono::round<std::chrono::nanoseconds>(Seconds(seconds));
    }

    /// The intervals of the repeating timers that are armed, in the order they were armed.
    std::vector<double> repeatingIntervals() const;

    /// Delayed tasks (not repeating) still waiting, and tasks posted for now.
    std::size_t pendingCount() const { return timers_.onceCount(); }

  private:
    MainQueueTimers::TimePoint now_{};
    std::chrono::nanoseconds slept_{};
    MainQueueTimers timers_;
};

}  // namespace quillary::platform::testing
