// Arbitrary bytes as the user defaults file (another program's keys, another tool's writing)
// through the agent's read-modify-write: read, change one key, write. Every other key of the
// file must read back as it was, and the changed one as set.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/TemporaryDirectory.h"
#include "platform/UserDefaults.h"

namespace {
using quillary::platform::PlistValue;

// Equal as the file would write them (a NaN real equals itself there).
bool same(const PlistValue& a, const PlistValue& b) {
    const PlistValue::Dict left{{"v", a}}, right{{"v", b}};
    auto x = quillary::platform::toXmlPropertyList(PlistValue(left));
    auto y = quillary::platform::toXmlPropertyList(PlistValue(right));
    return a == b || (x && y && *x == *y);
}

const std::filesystem::path& scratch() {
    // Removed at exit with what the defaults kept aside, the lock and any temporary.
    static const quillary::platform::TemporaryDirectory folder("quillary-fuzz-defaults-");
    return folder.path();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillary::platform;
    using quillary::platform::PlistValue;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (scratch().empty()) __builtin_trap();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(scratch(), error))
        std::filesystem::remove_all(entry.path(), error);
    const auto file = scratch() / "com.corvane.quillary.agent.plist";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto before = parsePropertyList(bytes);

    UserDefaults defaults(file, [](const std::string&) {});
    (void)defaults.stringForKey("UserEmailAddress");
    const std::vector<std::string> names{"Fuzz", "Sig\xC3\xA9", ""};
    if (!defaults.setStringList("additionalSignatures", names)) return 0;

    UserDefaults again(file, [](const std::string&) {});
    std::vector<PlistValue> expected(names.begin(), names.end());
    auto stored = again.objectForKey("additionalSignatures");
    if (!stored || *stored != PlistValue(PlistValue::Array(std::move(expected)))) __builtin_trap();
    const auto* dict = before ? before->get<PlistValue::Dict>() : nullptr;
    if (dict == nullptr) return 0;
    for (const auto& [key, value] : *dict) {
        if (key == "additionalSignatures") continue;
        auto kept = again.objectForKey(key);
        if (!kept || !same(*kept, value)) __builtin_trap();
    }
    return 0;
}
