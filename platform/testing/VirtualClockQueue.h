#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "platform/MainQueue.h"

namespace quillary::platform::testing {

/// A main queue on a virtual clock: nothing runs until the test says so, and "half a second
/// later" or "every 3600 seconds" are checked without sleeping.
class VirtualClockQueue final : public MainQueue {
  public:
    void post(Task task) override;
    TimerId postAfter(Seconds delay, Task task) override;
    TimerId scheduleRepeating(Seconds interval, Task task) override;
    void cancel(TimerId id) override;

    /// Seconds since the queue was made.
    double now() const { return now_; }

    /// Runs everything due now, including what those tasks post for now; returns how many ran.
    std::size_t runUntilIdle();

    /// Moves the clock forward by `seconds`, running each task when its time comes, in order.
    void advance(double seconds);

    /// The intervals of the repeating timers that are armed, in the order they were armed.
    std::vector<double> repeatingIntervals() const;

    /// Delayed tasks (not repeating) still waiting, and tasks posted for now.
    std::size_t pendingCount() const;

  private:
    struct Entry {
        double due = 0;
        double interval = 0;  // zero: runs once
        std::uint64_t sequence = 0;
        Task task;
    };
    bool runNextDueBy(double limit);

    double now_ = 0;
    TimerId nextId_ = 1;
    std::uint64_t sequence_ = 0;
    std::map<TimerId, Entry> entries_;
};

}  // namespace quillary::platform::testing
