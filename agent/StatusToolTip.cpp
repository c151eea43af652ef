#include "agent/StatusToolTip.h"

#include <ctime>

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
        case UpdateOutcome::refused:
        case UpdateOutcome::failure:
            break;
    }
    return "failed";
}
}  // namespace

std::string statusToolTip(std::string_view applicationName, const UpdateResult& result,
                          std::chrono::system_clock::time_point end) {
    const std::time_t when = std::chrono::system_clock::to_time_t(end);
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
    return std::string(applicationName) + "\nLast update " + stamp + ": " + outcomeText(result);
}

}  // namespace quillary
