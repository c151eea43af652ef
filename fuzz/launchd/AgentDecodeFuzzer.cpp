// Decodes arbitrary bytes as a launchd job file (the XML and binary readers, then the job
// decoder), then writes what decoded and reads it back, as LaunchControl's read and write do.
// Seed it with the hand-made files of tests/data/launchd: odd integers, UIDs, cycles, nesting.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launchd/LaunchAgent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillary;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto agent = launchd::parseLaunchAgent(bytes);
    if (!agent) return 0;
    // A binary list may hold text that XML cannot carry: refusing to write it is right.
    auto xml = launchd::toXmlPropertyList(*agent);
    if (!xml) return 0;
    // What we write must read back as the same record.
    auto again = launchd::parseLaunchAgent(*xml);
    if (!again || *again != *agent) __builtin_trap();
    return 0;
}
