#include "platform/MainQueue.h"

namespace quillary::platform {

std::chrono::steady_clock::duration clampDelay(MainQueue::Seconds delay) {
    double value = delay.count();
    if (!(value > 0)) value = 0;
    constexpr double kMax = 100.0 * 365 * 24 * 3600;
    if (value > kMax) value = kMax;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(value));
}

}  // namespace quillary::platform
