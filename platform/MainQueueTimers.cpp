/*
 * Keeps pending tasks in two maps that must change together: one sorted by due time and sequence,
 * from which work is taken, and one from id to that key, which lets a task be cancelled by id. A
 * one-off task leaves both when taken, while a repeating one moves to a new key under the same id.
 */
#include "platform/MainQueueTimers.h"

namespace quillary::platform {

MainQueue::TimerId MainQueueTimers::add(TimePoint due, Clock::duration interval,
                                        MainQueue::Task task) {
    const MainQueue::TimerId id = nextId_++;
    // The sequence keeps keys unique, so tasks due at the same moment cannot displace each other.
    const Key key{due, nextSequence_++};
    byDue_.emplace(key, Entry{id, interval, std::move(task)});
    ids_.emplace(id, key);
    return id;
}

MainQueue::TimerId MainQueueTimers::addOnce(TimePoint now, MainQueue::Seconds delay,
                                            MainQueue::Task task) {
    return add(now + clampDelay(delay), Clock::duration::zero(), std::move(task));
}

MainQueue::TimerId MainQueueTimers::addRepeating(TimePoint now, MainQueue::Seconds interval,
                                                 MainQueue::Task task) {
    const Clock::duration step = clampRepeatInterval(interval);
    return add(now + step, step, std::move(task));
}

bool MainQueueTimers::cancel(MainQueue::TimerId id) {
    auto found = ids_.find(id);
    if (found == ids_.end()) return false;
    byDue_.erase(found->second);
    ids_.erase(found);
    return true;
}

std::optional<MainQueueTimers::TimePoint> MainQueueTimers::nextDue() const {
    if (byDue_.empty()) return std::nullopt;
    return byDue_.begin()->first.due;
}

std::optional<MainQueue::Task> MainQueueTimers::takeDue(TimePoint now) {
    auto first = byDue_.begin();
    if (first == byDue_.end() || first->first.due > now) return std::nullopt;
    auto node = byDue_.extract(first);
    Entry& entry = node.mapped();
    if (entry.interval == Clock::duration::zero()) {
        ids_.erase(entry.id);
        return std::move(entry.task);
    }
    // With a due time of 10 s and an interval of 5 s, a call at 12 s re-arms for 15 s; at 17 s
    // that has passed, so it becomes 22 s.
    TimePoint next = node.key().due + entry.interval;
    if (next <= now) next = now + entry.interval;
    // Changing the key is allowed only while the node is out of the map. The id must then point to
    // the new key, or cancel would miss the timer.
    node.key() = Key{next, nextSequence_++};
    ids_[entry.id] = node.key();
    MainQueue::Task task = entry.task;
    byDue_.insert(std::move(node));
    return task;
}

std::size_t MainQueueTimers::onceCount() const {
    std::size_t count = 0;
    for (const auto& [key, entry] : byDue_)
        if (entry.interval == Clock::duration::zero()) ++count;
    return count;
}

std::vector<MainQueueTimers::Clock::duration> MainQueueTimers::repeatingIntervals() const {
    std::vector<Clock::duration> intervals;
    // Walking the ids gives the order of arming, which the due-time map would not.
    for (const auto& [id, key] : ids_) {
        const Entry& entry = byDue_.at(key);
        if (entry.interval != Clock::duration::zero()) intervals.push_back(entry.interval);
    }
    return intervals;
}

}  // namespace quillary::platform
