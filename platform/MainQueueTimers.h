#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/MainQueue.h"

namespace quillary::platform {

/// The due-task bookkeeping that every main queue shares, the real loops and the test clock
/// alike: tasks in the order they fall due (ties in the order queued), cancellation, repeating
/// intervals and the clamping of delays and intervals. It has no clock of its own: each queue
/// passes its own "now". Not thread-safe; a queue that is posted to from other threads locks
/// around it.
class MainQueueTimers {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    /// Queues `task` to run once, `delay` (clamped by clampDelay) after `now`.
    MainQueue::TimerId addOnce(TimePoint now, MainQueue::Seconds delay, MainQueue::Task task);

    /// Arms `task` to run every `interval` (clamped by clampRepeatInterval), the first time one
    /// interval after `now`.
    MainQueue::TimerId addRepeating(TimePoint now, MainQueue::Seconds interval,
                                    MainQueue::Task task);

    /// Removes a pending task or a repeating timer; false for an unknown or finished one.
    bool cancel(MainQueue::TimerId id);

    /// When the earliest pending task falls due; nothing when none is pending.
    std::optional<TimePoint> nextDue() const;

    /// Takes the earliest task due at `now` or before; nothing when none is. A one-off task
    /// leaves the bookkeeping; a repeating timer is re-armed one interval after its due time, or
    /// one interval after `now` when that has passed too (a late loop fires no burst), and a copy
    /// of its task is returned, so the task may cancel its own timer.
    std::optional<MainQueue::Task> takeDue(TimePoint now);

    /// How many tasks and timers are pending.
    std::size_t size() const { return ids_.size(); }
    /// How many one-off tasks are pending.
    std::size_t onceCount() const;
    /// The intervals of the armed repeating timers, in the order they were armed.
    std::vector<Clock::duration> repeatingIntervals() const;

  private:
    struct Key {
        TimePoint due;
        std::uint64_t sequence;
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        MainQueue::TimerId id;
        Clock::duration interval;  // zero: runs once
        MainQueue::Task task;
    };

    MainQueue::TimerId add(TimePoint due, Clock::duration interval, MainQueue::Task task);

    std::map<Key, Entry> byDue_;
    std::map<MainQueue::TimerId, Key> ids_;  // ids grow, so this is the order of arming
    MainQueue::TimerId nextId_ = 1;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace quillary::platform
