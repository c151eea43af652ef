#include "launchd/InetdCompatibility.h"

#include "launchd/PlistCoding.h"

namespace quillary::launchd {

using platform::PlistValue;

platform::PlistValue inetdCompatibility::encode() const {
    return PlistValue(PlistValue::Dict{{"Wait", wait}});
}

std::expected<std::shared_ptr<inetdCompatibility>, LaunchError> inetdCompatibility::decode(
    const platform::PlistValue& value, std::string_view where) {
    auto dict = coding::asDict(value, where);
    if (!dict) return std::unexpected(dict.error());
    auto wait = coding::requiredEntry<bool>(**dict, "Wait", where, "a boolean");
    if (!wait) return std::unexpected(wait.error());
    return std::make_shared<inetdCompatibility>(*wait);
}

}  // namespace quillary::launchd
