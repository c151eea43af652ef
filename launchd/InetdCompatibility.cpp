/*
 * Converts the one-flag inetdCompatibility record to and from a property-list dictionary, and
 * supplies the shape through which the property-list readers reach its "Wait" entry.
 */
#include "launchd/InetdCompatibility.h"

#include "launchd/PlistCoding.h"

namespace quillary::launchd {

using platform::PlistValue;

platform::PlistValue toPropertyList(const inetdCompatibility& setting) {
    return PlistValue(PlistValue::Dict{{"Wait", setting.wait}});
}

template <>
std::expected<inetdCompatibility, LaunchError> fromPropertyList<inetdCompatibility>(
    const platform::PlistValue& value, std::string_view where) {
    auto dict = coding::asDict(value, where);
    if (!dict) return std::unexpected(dict.error());
    auto wait = coding::requiredEntry<bool>(**dict, "Wait", where, "a boolean");
    if (!wait) return std::unexpected(wait.error());
    return inetdCompatibility{*wait};
}

namespace coding {
const Shape& inetdCompatibilityShape() {
    // Static, because launchAgentShape keeps the address of this shape in its own static one.
    static const Shape shape{nullptr, {{"Wait", &scalarShape()}}};
    return shape;
}
}  // namespace coding

}  // namespace quillary::launchd
