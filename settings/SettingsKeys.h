#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillary {

struct ConfigSources;

/// How a settings key is written and read: the type its accessor returns, the syntax a text
/// file wants and the property-list type that counts.
enum class SettingKind {
    boolean,   // text: a base-10 integer, non-zero is true; property list: <true/> or <false/>
    port,      // text: a base-10 integer within 32 bits; property list: an <integer> within 32 bits
    interval,  // text and property list (<string>): a number of hours, or of minutes with "m"
    text,      // text: taken unchanged; property list: a <string>
    address,   // as text; when absent (or, in a text file, empty) the user's stored address
};

/// One settings key: its exact name, kind, default and the facts an administrator needs.
struct SettingsKey {
    std::string_view name;
    SettingKind kind;
    /// The default in the reference's form: "true"/"false", "5757", "60m", or empty text.
    std::string_view defaultValue;
    /// The values that make sense, in words; empty when any value of the kind does.
    std::string_view range;
    /// An example value as a text file writes it.
    std::string_view example;
    /// What the key does, in one line.
    std::string_view meaning;
    /// The value is never printed (LDAPPassword).
    bool secret = false;
};

/// Every settings key the agent reads, in the order of the settings reference.
std::span<const SettingsKey> settingsKeys();

/// The key named exactly `name` (case-sensitive), or null.
const SettingsKey* findSettingsKey(std::string_view name);

/// The known key an unknown `name` was most likely meant to be: the same key in other case, a
/// key with a few letters changed, or a key that contains it; nothing when none is close.
std::optional<std::string> nearestSettingsKey(std::string_view name);

/// The value syntax of `kind` in a text file, as the reference names it ("integer, 0 is false").
std::string_view textFileType(SettingKind kind);

/// The property-list type of `kind` as the reference and the JSON Schema name it: "boolean",
/// "integer" or "string".
std::string_view propertyListType(SettingKind kind);

/// A settings file the agent looks for, in the order it looks.
struct SettingsFileCandidate {
    std::filesystem::path path;
    bool propertyList = false;
};

/// The three settings files of `sources`, in the order they are looked for: the machine's
/// property list, the machine's text file, the user's text file. Never fails.
std::array<SettingsFileCandidate, 3> settingsFileCandidates(const ConfigSources& sources);

}  // namespace quillary
