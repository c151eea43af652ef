#include "platform/MainQueue.h"

#include <time.h>

#include <algorithm>

namespace quillary::platform {

namespace {
using Duration = std::chrono::steady_clock::duration;
constexpr double kCentury = 100.0 * 365 * 24 * 3600;
}  // namespace

std::chrono::nanoseconds MainQueue::awakeOrAsleepTime() const {
#ifdef CLOCK_BOOTTIME
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
#endif
    // macOS's steady clock already runs on while the machine sleeps.
    return std::chrono::steady_clock::now().time_since_epoch();
}

Duration clampDelay(MainQueue::Seconds delay) {
    double value = delay.count();
    if (!(value > 0)) value = 0;
    if (value > kCentury) value = kCentury;
    // Rounded, not truncated: 0.49 s and then 0.01 s on a test clock reach a task due at 0.5 s.
    return std::chrono::round<Duration>(MainQueue::Seconds(value));
}

Duration clampRepeatInterval(MainQueue::Seconds interval) {
    if (!(interval.count() > 0)) return clampDelay(MainQueue::kFallbackRepeatInterval);
    return std::max(clampDelay(interval), Duration(1));
}

}  // namespace quillary::platform
