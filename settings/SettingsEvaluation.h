#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/PropertyList.h"
#include "settings/SettingsKeys.h"

namespace quillary {

struct ConfigSources;

/// Where a setting's effective value comes from.
enum class SettingSource { file, defaultValue, userDefaults };

/// A fact about a setting in effect that a reader of the file may not expect.
struct SettingNote {
    std::string text;
    /// The setting does not act as it is written (unused, without effect, out of range, unsafe),
    /// rather than a fact such as where the value comes from.
    bool warning = false;

    bool operator==(const SettingNote&) const = default;
};

/// One settings key as the agent sees it.
struct EvaluatedSetting {
    const SettingsKey* key = nullptr;
    /// The effective value, typed as the key's accessor returns it (the interval in minutes).
    std::variant<bool, std::int32_t, float, std::string> value;
    SettingSource source = SettingSource::defaultValue;
    /// The value as the file writes it (a property list's value described), when the file has
    /// the key; never set for a secret key.
    std::optional<std::string> raw;
    /// Why the file's value is not used and the default applies; empty when it is used.
    std::string fallback;
    std::vector<SettingNote> notes;
};

/// A key in the settings file that the agent does not read.
struct UnknownKey {
    std::string name;
    std::optional<int> line;                // text files only, 1-based
    std::optional<std::string> suggestion;  // for the first 100 unknown keys only
};

/// A line of a text settings file that is not a setting (or is overridden by a later one).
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

/// Why the settings file in use could not be read; every key then takes its default.
struct SettingsReadError {
    bool propertyList = false;
    /// What went wrong, with the file: "PATH: cannot open: Permission denied".
    std::string description;
    /// A text file that is not UTF-8: the offset in the file of its first invalid byte.
    std::optional<std::size_t> invalidOffset;
};

/// The settings file chosen for `sources`, read once and evaluated key by key from the key
/// table: each key's value, where it comes from, why a written value is not used and notes on
/// the values in effect. Config answers from it and `--check-config` prints it. Writes nothing
/// and logs nothing (Config logs what it found). Never fails: a missing, unreadable or malformed
/// file or value gives the key's default and says why.
class SettingsEvaluation {
  public:
    /// Every key at its default, as with no settings file.
    SettingsEvaluation();
    /// Looks for the files of `sources` in order and evaluates the first that exists.
    explicit SettingsEvaluation(const ConfigSources& sources);

    /// The files looked for, in the order they are looked for.
    const std::vector<CheckedFile>& files() const { return files_; }
    /// The index in files() of the file used; nothing when none exists.
    std::optional<std::size_t> used() const { return used_; }
    /// True when the file used is the property list (even when it could not be read).
    bool plistMode() const { return plistMode_; }
    const std::optional<SettingsReadError>& readError() const { return readError_; }

    /// One per key of settingsKeys(), in its order.
    const std::vector<EvaluatedSetting>& settings() const { return settings_; }
    /// The evaluation of the key `name`, or null when the key table has no such key.
    const EvaluatedSetting* setting(std::string_view name) const;
    /// The keys of the file that the key table does not have, in the file's order.
    const std::vector<UnknownKey>& unknownKeys() const { return unknownKeys_; }
    /// The lines of a text file that are not settings, in the file's order.
    const std::vector<IgnoredLine>& ignoredLines() const { return ignoredLines_; }

    /// The pairs of the text file used; empty in property-list mode or when it was not read.
    const std::map<std::string, std::string, std::less<>>& textSettings() const {
        return textSettings_;
    }
    /// The dictionary of the property list used; empty in text mode or when it was not read.
    const platform::PlistValue::Dict& plistSettings() const { return plistSettings_; }

    /// The evaluation of `key`. Never fails.
    const EvaluatedSetting& setting(ConfigKey key) const {
        return settings_[static_cast<std::size_t>(key)];
    }
    /// The value of `key` as the file gives it, typed by its kind (the interval in minutes; the
    /// address as the file writes it, without the user's stored one). Never fails.
    template <ConfigKey K>
    SettingType<K> value() const {
        const auto* typed = std::get_if<SettingType<K>>(&setting(K).value);
        return typed == nullptr ? SettingType<K>{} : *typed;
    }

    /// Whether the file fixes UserEmailAddress, so the user's stored address does not apply.
    bool fixesAddress() const;
    /// The effective address by the e-mail address rule: the file's when it fixes one, else
    /// `stored` (the user defaults'), else empty.
    std::string address(const std::optional<std::string>& stored) const;

  private:
    void evaluateKeys();
    void findUnknownKeys(const std::map<std::string, int, std::less<>>& lines);
    void noteUnusedSettings();

    std::vector<CheckedFile> files_;
    std::optional<std::size_t> used_;
    bool plistMode_ = false;
    std::optional<SettingsReadError> readError_;
    std::map<std::string, std::string, std::less<>> textSettings_;
    platform::PlistValue::Dict plistSettings_;
    std::vector<EvaluatedSetting> settings_;
    std::vector<UnknownKey> unknownKeys_;
    std::vector<IgnoredLine> ignoredLines_;
};

}  // namespace quillary
