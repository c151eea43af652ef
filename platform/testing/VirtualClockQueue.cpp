#include "platform/testing/VirtualClockQueue.h"

#include <cmath>

namespace quillary::platform::testing {

void VirtualClockQueue::post(Task task) { postAfter(Seconds(0), std::move(task)); }

MainQueue::TimerId VirtualClockQueue::postAfter(Seconds delay, Task task) {
    double wait = delay.count() > 0 ? delay.count() : 0;
    TimerId id = nextId_++;
    entries_.emplace(id, Entry{now_ + wait, 0, sequence_++, std::move(task)});
    return id;
}

MainQueue::TimerId VirtualClockQueue::scheduleRepeating(Seconds interval, Task task) {
    TimerId id = nextId_++;
    entries_.emplace(
        id, Entry{now_ + interval.count(), interval.count(), sequence_++, std::move(task)});
    return id;
}

void VirtualClockQueue::cancel(TimerId id) { entries_.erase(id); }

bool VirtualClockQueue::runNextDueBy(double limit) {
    auto next = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.due > limit) continue;
        if (next == entries_.end() || it->second.due < next->second.due ||
            (it->second.due == next->second.due && it->second.sequence < next->second.sequence))
            next = it;
    }
    if (next == entries_.end()) return false;
    if (next->second.due > now_) now_ = next->second.due;
    Task task;
    if (next->second.interval > 0 && std::isfinite(next->second.interval)) {
        next->second.due += next->second.interval;
        next->second.sequence = sequence_++;
        task = next->second.task;
    } else {
        task = std::move(next->second.task);
        entries_.erase(next);
    }
    task();
    return true;
}

std::size_t VirtualClockQueue::runUntilIdle() {
    std::size_t count = 0;
    while (runNextDueBy(now_)) ++count;
    return count;
}

void VirtualClockQueue::advance(double seconds) {
    const double target = now_ + seconds;
    while (runNextDueBy(target)) {
    }
    now_ = target;
}

std::vector<double> VirtualClockQueue::repeatingIntervals() const {
    std::vector<std::pair<std::uint64_t, double>> armed;
    for (const auto& [id, entry] : entries_)
        if (entry.interval != 0) armed.emplace_back(id, entry.interval);
    std::vector<double> intervals;
    for (const auto& [id, interval] : armed) intervals.push_back(interval);
    return intervals;
}

std::size_t VirtualClockQueue::pendingCount() const {
    std::size_t count = 0;
    for (const auto& [id, entry] : entries_)
        if (entry.interval == 0) ++count;
    return count;
}

}  // namespace quillary::platform::testing
