#pragma once

namespace quillary {

/// The update timer's floor and ceiling: whatever UpdateFrequency says, the timer runs at most
/// once a minute and at least once a year.
inline constexpr double kMinimumTimerSeconds = 60.0;
inline constexpr double kMaximumTimerSeconds = 365.0 * 24 * 3600;

/// The interval, in seconds, that an UpdateFrequency of `minutes` arms: formed in single
/// precision as the setting is, then kept within the floor and ceiling (not a number: the
/// floor). Never fails.
double updateTimerSeconds(float minutes);

}  // namespace quillary
