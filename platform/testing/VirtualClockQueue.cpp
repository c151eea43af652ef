/*
 * A main queue on a simulated clock that advance() moves forward, so timed code runs without real
 * waiting. Posted and delayed tasks wait in one timer store and run inside runUntilIdle() or
 * advance(), on the caller's thread.
 */
#include "platform/testing/VirtualClockQueue.h"

namespace quillary::platform::testing {

void VirtualClockQueue::post(Task task) { timers_.addOnce(now_, Seconds(0), std::move(task)); }

MainQueue::TimerId VirtualClockQueue::postAfter(Seconds delay, Task task) {
    return timers_.addOnce(now_, delay, std::move(task));
}

MainQueue::TimerId VirtualClockQueue::scheduleRepeating(Seconds interval, Task task) {
    return timers_.addRepeating(now_, interval, std::move(task));
}

void VirtualClockQueue::cancel(TimerId id) { timers_.cancel(id); }

double VirtualClockQueue::now() const {
    return std::chrono::duration<double>(now_.time_since_epoch()).count();
}

std::size_t VirtualClockQueue::runUntilIdle() {
    std::size_t count = 0;
    while (auto task = timers_.takeDue(now_)) {
        ++count;
        (*task)();
    }
    return count;
}

void VirtualClockQueue::advance(double seconds) {
    const auto target = now_ + clampDelay(Seconds(seconds));
    for (auto next = timers_.nextDue(); next && *next <= target; next = timers_.nextDue()) {
        // The clock stops at each due time on the way. In advance(10) a task due after 3 seconds
        // sees that time, and a task it posts with a delay of 4 comes due at 7, within the same
        // call.
        if (*next > now_) now_ = *next;
        if (auto task = timers_.takeDue(now_)) (*task)();
    }
    now_ = target;
}

std::vector<double> VirtualClockQueue::repeatingIntervals() const {
    std::vector<double> intervals;
    for (auto interval : timers_.repeatingIntervals())
        intervals.push_back(std::chrono::duration<double>(interval).count());
    return intervals;
}

}  // namespace quillary::platform::testing
