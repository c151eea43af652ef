/*
 * Turns an update's outcome into a short phrase and sets it after the application name and the
 * formatted end time; the address is read only when nothing was assigned.
 */
#include "agent/StatusToolTip.h"

#include <ctime>

#include "platform/TimeFormat.h"

namespace quillary {

namespace {
std::string outcomeText(const UpdateResult& result) {
    switch (result.outcome) {
        case UpdateOutcome::success:
            return "signatures up to date";
        case UpdateOutcome::nothingAssigned:
            return "no signatures are assigned to " + result.address;
        case UpdateOutcome::unusableConfiguration:
            return "not run, no signature server is set";
        // Both share the text after the switch, which also keeps the function returning for a
        // value outside the enumerators.
        case UpdateOutcome::refused:
        case UpdateOutcome::failure:
            break;
    }
    return "failed";
}
}  // namespace

std::string statusToolTip(std::string_view applicationName, const UpdateResult& result,
                          std::chrono::system_clock::time_point end) {
    return std::string(applicationName) + "\nLast update " +
           platform::formatTime(end, "%Y-%m-%d %H:%M") + ": " + outcomeText(result);
}

}  // namespace quillary
