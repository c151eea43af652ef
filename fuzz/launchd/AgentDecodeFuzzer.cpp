// Decodes arbitrary bytes as a launchd job file: property-list parsing, then the job decoder,
// then encoding what decoded, as LaunchControl::read and write would.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launchd/LaunchAgent.h"
#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillary;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto value = platform::parsePropertyList(bytes);
    if (!value) return 0;
    auto agent = launchd::LaunchAgent::decode(*value);
    if (!agent) return 0;
    const platform::PlistValue encoded = (*agent)->encode();
    auto xml = platform::toXmlPropertyList(encoded);
    if (!xml) return 0;
    // What we write must read back as the same record.
    auto again = platform::parsePropertyList(*xml);
    if (!again) __builtin_trap();
    auto reread = launchd::LaunchAgent::decode(*again);
    if (!reread || (*reread)->encode() != encoded) __builtin_trap();
    return 0;
}
