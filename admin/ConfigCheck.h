#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/Config.h"
#include "settings/SettingsKeys.h"

namespace quillary::admin {

/// Where a setting's effective value comes from.
enum class SettingSource { file, defaultValue, userDefaults };

/// One settings key as the agent would see it.
struct SettingReport {
    const SettingsKey* key = nullptr;
    /// The effective value, typed as the key's accessor returns it (the interval in minutes).
    std::variant<bool, std::int32_t, float, std::string> value;
    SettingSource source = SettingSource::defaultValue;
    /// The value as the file writes it (a property list's value described), when the file has
    /// the key; never set for a secret key.
    std::optional<std::string> raw;
    /// Why the file's value is not used and the default applies; empty when it is used.
    std::string fallback;
    /// Facts about the value in effect that a reader of the file may not expect.
    std::vector<std::string> notes;
};

/// A key in the settings file that the agent does not read.
struct UnknownKey {
    std::string name;
    std::optional<int> line;  // text files only, 1-based
    std::optional<std::string> suggestion;
};

/// A line of a text settings file that is not a setting.
struct IgnoredLine {
    int line = 0;  // 1-based
    std::string reason;
};

/// A settings file the agent looks for.
struct CheckedFile {
    SettingsFileCandidate candidate;
    bool exists = false;
    bool looked = false;  // false for files after the one used
};

/// What the agent would make of its settings, found without writing or contacting anything.
struct ConfigReport {
    std::filesystem::path machineLibrary;
    std::string bundleName;
    std::filesystem::path userDefaultsFile;
    std::vector<CheckedFile> files;
    /// The index in `files` of the file used; nothing when none exists.
    std::optional<std::size_t> used;
    /// Why the used file could not be read (all defaults then apply); empty when it was read.
    std::string readError;
    std::vector<SettingReport> settings;  // one per key, in settingsKeys() order
    std::vector<UnknownKey> unknownKeys;
    std::vector<IgnoredLine> ignoredLines;
    /// Empty when an update could run; else why it stops before contacting anything.
    std::string problem;

    /// The report of `name`, or null.
    const SettingReport* setting(std::string_view name) const;
    /// 0 when an update could run, 3 when it could not (as `--once` ends then).
    int exitStatus() const { return problem.empty() ? 0 : 3; }
};

/// Reads the settings files of `sources` the way Config does (sources.userDefaults is not used)
/// and the user's stored address from the property list `userDefaultsFile`, without logging,
/// writing or contacting anything. Never fails: problems become part of the report.
ConfigReport checkConfig(const ConfigSources& sources,
                         const std::filesystem::path& userDefaultsFile);

/// The known key an unknown `name` was most likely meant to be: the same key in other case, a
/// key with a few letters changed, or a key that contains it; nothing when none is close.
std::optional<std::string> nearestSettingsKey(std::string_view name);

}  // namespace quillary::admin
