#include "settings/UpdateTimer.h"

#include <cmath>

namespace quillary {

double updateTimerSeconds(float minutes) {
    const float seconds = minutes * 60.0f;  // formed in single precision, as the setting is
    if (std::isnan(seconds) || seconds < kMinimumTimerSeconds) return kMinimumTimerSeconds;
    if (seconds > kMaximumTimerSeconds) return kMaximumTimerSeconds;
    return seconds;
}

}  // namespace quillary
