/*
 * Converts the limits to and from a property-list dictionary and supplies the shape that tells a
 * reader which keys to build. Writing, decoding and the shape all walk one table that pairs a key
 * with a struct member, so the three agree on names and order.
 */
#include "launchd/ResourceLimits.h"

#include <utility>

#include "launchd/PlistCoding.h"

namespace quillary::launchd {

using platform::PlistValue;

namespace {
// A limit added to the struct is neither written, decoded nor part of the shape until it has a row
// here.
constexpr std::pair<std::string_view, ResourceLimits::Limit ResourceLimits::*> kLimits[] = {
    {"CPU", &ResourceLimits::cpu},
    {"Core", &ResourceLimits::core},
    {"Data", &ResourceLimits::data},
    {"FileSize", &ResourceLimits::fileSize},
    {"MemoryLock", &ResourceLimits::memoryLock},
    {"NumberOfFiles", &ResourceLimits::numberOfFiles},
    {"NumberOfProcesses", &ResourceLimits::numberOfProcesses},
    {"ResidentSetSize", &ResourceLimits::residentSetSize},
    {"Stack", &ResourceLimits::stack},
};
}  // namespace

platform::PlistValue toPropertyList(const ResourceLimits& limits) {
    PlistValue::Dict dict;
    for (const auto& [key, member] : kLimits) coding::putOptional(dict, key, limits.*member);
    return PlistValue(std::move(dict));
}

template <>
std::expected<ResourceLimits, LaunchError> fromPropertyList<ResourceLimits>(
    const platform::PlistValue& value, std::string_view where) {
    auto dict = coding::asDict(value, where);
    if (!dict) return std::unexpected(dict.error());
    ResourceLimits limits;
    for (const auto& [key, member] : kLimits) {
        auto limit = coding::optionalEntry<std::int64_t>(**dict, key, where, "an integer");
        // The first key of a wrong type, in table order, ends decoding, so no partly filled limits
        // are returned.
        if (!limit) return std::unexpected(limit.error());
        // An absent key copies an empty optional here, which is not an error.
        limits.*member = *limit;
    }
    return limits;
}

namespace coding {
const Shape& resourceLimitsShape() {
    static const Shape shape = [] {
        Shape limits;
        for (const auto& [key, member] : kLimits) limits.keys.emplace_back(key, &scalarShape());
        return limits;
    }();
    return shape;
}
}  // namespace coding

}  // namespace quillary::launchd
