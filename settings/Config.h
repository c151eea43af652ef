#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/PropertyList.h"
#include "settings/SettingsEvaluation.h"

namespace quillary {

namespace platform {
class UserDefaults;
}

/// Where Config looks for its settings.
struct ConfigSources {
    std::filesystem::path machineLibrary;            // /etc, /Library or $QUILLARY_MACHINE_LIBRARY
    std::filesystem::path applicationSupport;        // $HOME/Library/Application Support
    std::string bundleName;                          // CFBundleName, possibly empty
    platform::UserDefaults* userDefaults = nullptr;  // null: no user-defaults address

    /// The sources of a running agent: the platform's folders, the given bundle name and defaults.
    static ConfigSources fromPlatform(std::string bundleName, platform::UserDefaults* defaults);
};

/// The agent's settings: the first settings file found (a property list or a key=value text
/// file), read and evaluated once (SettingsEvaluation) and answered key by key. Never fails: a
/// missing, unreadable or malformed file or value gives the key's default; what happened is
/// logged.
class Config {
  public:
    static constexpr std::string_view kBaseName = "Corvane Quillary Agent";

    /// Finds, reads and evaluates the settings file, logging each step.
    explicit Config(const ConfigSources& sources);

    /// Makes a Config whose steps are logged later, by announce().
    struct Unannounced {};
    /// Finds, reads and evaluates the settings file without logging. Never fails.
    Config(const ConfigSources& sources, Unannounced);
    /// Logs how the settings file was found and read, as the logging constructor does. Never
    /// fails.
    void announce() const { logDiscovery(); }

    /// The effective value of the key `K`, typed by its kind: the interval in minutes ("30m" is
    /// 30, "2" is 120), the port (5757 when absent or outside the 32-bit range), a flag, a text
    /// (MailClient as written: "auto" by default). UserEmailAddress is the settings file's, else
    /// the user defaults' (read afresh on every call), else empty. Never fails: a key the file
    /// does not set well takes its default.
    template <ConfigKey K>
    SettingType<K> get() const {
        if constexpr (settingsKey(K).kind == SettingKind::address)
            return effectiveAddress();
        else
            return evaluation_.value<K>();
    }

    /// False exactly when a text settings file fixes a non-empty UserEmailAddress.
    bool isUserEmailAddressEditable() const;

    /// Writes the settings summary as one log entry (LDAPPassword is never part of it).
    void logSettings() const;

    /// What was found in the settings file, key by key.
    const SettingsEvaluation& evaluation() const { return evaluation_; }
    bool plistMode() const { return evaluation_.plistMode(); }
    const std::map<std::string, std::string, std::less<>>& settings() const {
        return evaluation_.textSettings();
    }
    const platform::PlistValue::Dict& plistSettings() const { return evaluation_.plistSettings(); }

  private:
    void logDiscovery() const;
    std::string effectiveAddress() const;

    SettingsEvaluation evaluation_;
    platform::UserDefaults* userDefaults_ = nullptr;
};

/// A Config made on first use, exactly once, from the given sources.
class LazyConfig {
  public:
    explicit LazyConfig(ConfigSources sources = {}) : sources_(std::move(sources)) {}
    void setSources(ConfigSources sources) { sources_ = std::move(sources); }
    /// The Config; the first call logs how its file was found. Never fails.
    Config& get();
    /// The same Config without logging anything: the first get() does that. Never fails.
    const Config& peek();

  private:
    Config& made();

    ConfigSources sources_;
    std::once_flag once_;
    std::once_flag announced_;
    std::optional<Config> config_;
};

/// The process's one Config, created on first use from the sources given to
/// setSharedConfigSources (which must come before that first use).
Config& sharedConfig();
/// The process's one Config without logging how its file was found, which the first
/// sharedConfig() logs: for what is read ahead of the entries that come before that. Never fails.
const Config& peekSharedConfig();
void setSharedConfigSources(ConfigSources sources);

namespace config_text {
/// A settings text split into its settings.
struct SettingsText {
    /// The key=value pairs: one per line with exactly one "=", key and value trimmed; a later
    /// key replaces an earlier one.
    std::map<std::string, std::string, std::less<>> pairs;
    /// The line (1-based) each key of `pairs` was last set on.
    std::map<std::string, int, std::less<>> lines;
    /// The lines that are not settings or are set again later, in line order.
    std::vector<IgnoredLine> ignored;
};
/// Splits a settings text into lines at line feeds and each line at its one "=". Never fails.
SettingsText scanSettingsText(std::string_view text);
/// The pairs of scanSettingsText.
std::map<std::string, std::string, std::less<>> parseSettingsText(std::string_view text);
/// A base-10 integer: optional sign, digits, nothing else, within 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text);
/// The UpdateFrequency rule: minutes, "m" suffix for minutes, else hours; nothing when the
/// text is not a number.
std::optional<float> readUpdateFrequency(std::string_view text);
/// readUpdateFrequency, with the key's default (60) when the text is not a number.
float parseUpdateFrequency(std::string_view text);
/// Why a settings text file cannot be read: when it is not UTF-8 text, the offset in the file
/// of its first invalid byte; nothing when the file itself cannot be read.
struct SettingsTextError {
    std::optional<std::size_t> invalidOffset;
    platform::Error error;  // when the file cannot be read: why
};
/// The text of a settings text file as the agent reads it: the whole file without a leading
/// UTF-8 byte-order mark. Fails when it cannot be read or is not UTF-8 text.
std::expected<std::string, SettingsTextError> readSettingsText(const std::filesystem::path& file);
/// The shortest text that reads back to `value`, always with a fractional part ("60.0").
std::string formatFloat(float value);
}  // namespace config_text

}  // namespace quillary
