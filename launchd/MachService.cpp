/*
 * Converts a service's two flags to and from a property-list dictionary, and publishes the shape
 * that tells the file readers which of its keys to build.
 */
#include "launchd/MachService.h"

#include "launchd/PlistCoding.h"

namespace quillary::launchd {

using platform::PlistValue;

platform::PlistValue toPropertyList(const MachService& service) {
    return PlistValue(PlistValue::Dict{{"HideUntilCheckIn", service.hideUntilCheckIn},
                                       {"ResetAtClose", service.resetAtClose}});
}

template <>
std::expected<MachService, LaunchError> fromPropertyList<MachService>(
    const platform::PlistValue& value, std::string_view where) {
    auto dict = coding::asDict(value, where);
    if (!dict) return std::unexpected(dict.error());
    auto hide = coding::requiredEntry<bool>(**dict, "HideUntilCheckIn", where, "a boolean");
    if (!hide) return std::unexpected(hide.error());
    auto reset = coding::requiredEntry<bool>(**dict, "ResetAtClose", where, "a boolean");
    if (!reset) return std::unexpected(reset.error());
    return MachService{*hide, *reset};
}

namespace coding {
// The keys must match those the decoder requires: one left out here would not be built from a file
// and would then be reported as missing.
const Shape& machServiceShape() {
    static const Shape shape{
        nullptr, {{"HideUntilCheckIn", &scalarShape()}, {"ResetAtClose", &scalarShape()}}};
    return shape;
}
}  // namespace coding

}  // namespace quillary::launchd
