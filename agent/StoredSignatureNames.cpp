#include "agent/StoredSignatureNames.h"

#include "platform/Text.h"
#include "platform/UserDefaults.h"

namespace quillary {

namespace {

// Whether an XML document reads `name` back exactly: only XML's characters, and no carriage
// return, which XML readers turn into a line feed when it stands raw.
bool xmlKeepsName(std::string_view name) {
    if (!platform::isValidUtf8(name)) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n') return false;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF; no other character starts EF BF B/F.
        if (byte == 0xEF && name.substr(i + 1, 1) == "\xBF" && i + 2 < name.size() &&
            static_cast<unsigned char>(name[i + 2]) >= 0xBE)
            return false;
    }
    return true;
}

}  // namespace

platform::PlistValue StoredSignatureNames::entryFor(std::string_view name) {
    if (xmlKeepsName(name)) return platform::PlistValue(std::string(name));
    return platform::PlistValue(platform::PlistValue::Data(name.begin(), name.end()));
}

std::optional<std::string> StoredSignatureNames::nameOf(const platform::PlistValue& entry) {
    if (const auto* text = entry.get<std::string>()) return *text;
    if (const auto* bytes = entry.get<platform::PlistValue::Data>())
        return std::string(bytes->begin(), bytes->end());
    return std::nullopt;
}

std::optional<std::vector<std::string>> StoredSignatureNames::read(
    platform::UserDefaults& defaults) {
    auto stored = defaults.objectForKey(kKey);
    if (!stored) return std::nullopt;
    const auto* entries = stored->get<platform::PlistValue::Array>();
    if (!entries) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (const auto& entry : *entries) {
        auto name = nameOf(entry);
        if (!name) return std::nullopt;
        names.push_back(std::move(*name));
    }
    return names;
}

bool StoredSignatureNames::store(platform::UserDefaults& defaults,
                                 const std::vector<std::string>& names) {
    platform::PlistValue::Array entries;
    entries.reserve(names.size());
    for (const auto& name : names) entries.push_back(entryFor(name));
    return defaults.setObject(kKey, platform::PlistValue(std::move(entries)));
}

}  // namespace quillary
