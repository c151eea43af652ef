#include "launchd/MachService.h"

#include "launchd/PlistCoding.h"

namespace quillary::launchd {

using platform::PlistValue;

platform::PlistValue MachService::encode() const {
    return PlistValue(
        PlistValue::Dict{{"HideUntilCheckIn", hideUntilCheckIn}, {"ResetAtClose", resetAtClose}});
}

std::expected<std::shared_ptr<MachService>, LaunchError> MachService::decode(
    const platform::PlistValue& value, std::string_view where) {
    auto dict = coding::asDict(value, where);
    if (!dict) return std::unexpected(dict.error());
    auto hide = coding::requiredEntry<bool>(**dict, "HideUntilCheckIn", where, "a boolean");
    if (!hide) return std::unexpected(hide.error());
    auto reset = coding::requiredEntry<bool>(**dict, "ResetAtClose", where, "a boolean");
    if (!reset) return std::unexpected(reset.error());
    return std::make_shared<MachService>(*hide, *reset);
}

}  // namespace quillary::launchd
