#pragma once

#include <chrono>
#include <string>

namespace quillary::platform {

/// Which clock face a time is written in.
enum class TimeZone { local, utc };

/// `when` written by the strftime `pattern` in the local time zone or in UTC, to the second.
/// Empty when the text would pass 63 bytes. Never fails.
std::string formatTime(std::chrono::system_clock::time_point when, const char* pattern,
                       TimeZone zone = TimeZone::local);

}  // namespace quillary::platform
