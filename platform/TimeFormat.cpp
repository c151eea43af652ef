/*
 * Splits a clock time into calendar fields with the reentrant C calls and renders them through
 * strftime.
 */
#include "platform/TimeFormat.h"

#include <ctime>

namespace quillary::platform {

std::string formatTime(std::chrono::system_clock::time_point when, const char* pattern,
                       TimeZone zone) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    if (zone == TimeZone::utc) {
        gmtime_r(&seconds, &parts);
    } else {
        localtime_r(&seconds, &parts);
    }
    char text[64];
    // strftime's count sets the length, so 0 gives an empty string.
    return std::string(text, std::strftime(text, sizeof text, pattern, &parts));
}

}  // namespace quillary::platform
