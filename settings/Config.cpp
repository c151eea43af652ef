#include "settings/Config.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"
#include "settings/Log.h"
#include "settings/SettingsKeys.h"

namespace quillary {

using platform::PlistValue;

namespace config_text {

std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse as unsigned so that the most negative value fits.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::map<std::string, std::string, std::less<>> parseSettingsText(std::string_view text) {
    std::map<std::string, std::string, std::less<>> pairs;
    for (;;) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        const auto equals = line.find('=');
        if (equals != std::string_view::npos &&
            line.find('=', equals + 1) == std::string_view::npos) {
            const auto key = platform::trimWhitespace(line.substr(0, equals));
            const auto value = platform::trimWhitespace(line.substr(equals + 1));
            pairs.insert_or_assign(std::string(key), std::string(value));
        }
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return pairs;
}

std::optional<float> readUpdateFrequency(std::string_view text) {
    float multiplier = 60.0f;
    if (!text.empty() && text.back() == 'm') {
        text.remove_suffix(1);
        multiplier = 1.0f;
    }
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);  // strtof needs a terminated string
    char* end = nullptr;
    const float number = strtof_l(copy.c_str(), &end, cLocale);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return multiplier * number;
}

float parseUpdateFrequency(std::string_view text) {
    return readUpdateFrequency(text).value_or(60.0f);
}

std::expected<std::string, SettingsTextError> readSettingsText(const std::filesystem::path& file) {
    auto content = platform::readWholeFile(file);
    if (!content) return std::unexpected(SettingsTextError{});
    // Editors on the administrator's desk often start the file with a byte-order mark.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    const std::size_t start = content->starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    content->erase(0, start);
    // A file that is not UTF-8 text cannot be read as a settings text file.
    if (const auto bad = platform::firstInvalidUtf8(*content))
        return std::unexpected(SettingsTextError{start + *bad});
    return std::move(*content);
}

std::string formatFloat(float value) {
    char buffer[64];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return "0.0";
    std::string text(buffer, end);
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace config_text

ConfigSources ConfigSources::fromPlatform(std::string bundleName,
                                          platform::UserDefaults* defaults) {
    return ConfigSources{platform::machineLibraryDirectory(),
                         platform::applicationSupportDirectory(), std::move(bundleName), defaults};
}

Config::Config(const ConfigSources& sources) : userDefaults_(sources.userDefaults) {
    const auto [plist, machineText, userText] = settingsFileCandidates(sources);
    const std::filesystem::path& machinePlist = plist.path;

    auto exists = [](const std::filesystem::path& file) {
        std::error_code error;
        return std::filesystem::exists(file, error);
    };

    log("Checking for configuration file: " + machinePlist.string());
    if (exists(machinePlist)) {
        plistMode_ = true;
        log("Using configuration file: " + machinePlist.string());
        readPropertyList(machinePlist);
        return;
    }
    for (const auto& candidate : {machineText.path, userText.path}) {
        log("Checking for configuration file: " + candidate.string());
        if (exists(candidate)) {
            log("Using configuration file: " + candidate.string());
            readTextFile(candidate);
            return;
        }
    }
    log("Error: couldn't find config file");
}

void Config::readPropertyList(const std::filesystem::path& file) {
    auto value = platform::readPropertyListFile(file);
    std::string problem;
    if (!value) {
        problem = value.error().describe();
    } else if (auto* dict = value->get<PlistValue::Dict>()) {
        plistSettings_ = std::move(*dict);
        return;
    } else {
        problem = file.string() + ": the property list's root is not a dictionary";
    }
    log("Error reading plist configuration: " + problem);
    std::printf("Error reading plist configuration: %s\n", problem.c_str());
    std::fflush(stdout);
}

void Config::readTextFile(const std::filesystem::path& file) {
    auto content = config_text::readSettingsText(file);
    if (!content) {
        log("Error: couldn't read config file, possibly no permission");
        if (const auto offset = content.error().invalidOffset)
            log("Error: config file " + file.string() +
                " is not UTF-8 text (first invalid byte at offset " + std::to_string(*offset) +
                ")");
        return;
    }
    settings_ = config_text::parseSettingsText(*content);
}

std::optional<bool> Config::boolean(std::string_view key) const {
    if (plistMode_) {
        auto found = plistSettings_.find(key);
        if (found == plistSettings_.end()) return std::nullopt;
        if (const bool* value = found->second.get<bool>()) return *value;
        return std::nullopt;
    }
    auto found = settings_.find(key);
    if (found == settings_.end()) return std::nullopt;
    auto number = config_text::parseInteger(found->second);
    if (!number) return std::nullopt;
    return *number != 0;
}

std::optional<std::string> Config::text(std::string_view key) const {
    if (plistMode_) {
        auto found = plistSettings_.find(key);
        if (found == plistSettings_.end()) return std::nullopt;
        if (const auto* value = found->second.get<std::string>()) return *value;
        return std::nullopt;
    }
    auto found = settings_.find(key);
    if (found == settings_.end()) return std::nullopt;
    return found->second;
}

float Config::UpdateFrequency() const {
    auto value = text("UpdateFrequency");
    return value ? config_text::parseUpdateFrequency(*value) : 60.0f;
}

bool Config::AllowConfigureDefaultSignatures() const {
    return boolean("AllowConfigureDefaultSignatures").value_or(true);
}
bool Config::ShowViewLogMenu() const { return boolean("ShowViewLogMenu").value_or(true); }
bool Config::ShowExitMenu() const { return boolean("ShowExitMenu").value_or(true); }
bool Config::ShowConfigurationMenu() const {
    return boolean("ShowConfigurationMenu").value_or(true);
}
bool Config::ShowLaunchAtLogon() const { return boolean("ShowLaunchAtLogon").value_or(false); }
bool Config::SignatureServerAutodetect() const {
    return boolean("SignatureServerAutodetect").value_or(false);
}
bool Config::SuppressErrorMessages() const {
    return boolean("SuppressErrorMessages").value_or(false);
}

std::string Config::SignatureServerAddress() const {
    return text("SignatureServerAddress").value_or("");
}

std::int32_t Config::SignatureServerPort() const {
    constexpr std::int32_t kDefault = 5757;
    std::optional<std::int64_t> number;
    if (plistMode_) {
        auto found = plistSettings_.find("SignatureServerPort");
        if (found != plistSettings_.end())
            if (const auto* value = found->second.get<std::int64_t>()) number = *value;
    } else if (auto value = text("SignatureServerPort")) {
        number = config_text::parseInteger(*value);
    }
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max())
        return kDefault;
    return static_cast<std::int32_t>(*number);
}

std::string Config::UserEmailAddress() const {
    if (auto value = text("UserEmailAddress")) {
        if (plistMode_ || !value->empty()) return *value;
    }
    if (userDefaults_ != nullptr)
        if (auto stored = userDefaults_->stringForKey("UserEmailAddress")) return *stored;
    return {};
}

std::string Config::LDAPUser() const { return text("LDAPUser").value_or(""); }
std::string Config::LDAPPassword() const { return text("LDAPPassword").value_or(""); }
std::string Config::LDAPServer() const { return text("LDAPServer").value_or(""); }
std::string Config::MailClient() const { return text("MailClient").value_or("auto"); }
std::string Config::ThunderbirdProfile() const { return text("ThunderbirdProfile").value_or(""); }

bool Config::isUserEmailAddressEditable() const {
    if (plistMode_) return true;
    auto found = settings_.find("UserEmailAddress");
    return found == settings_.end() || found->second.empty();
}

void Config::logSettings() const {
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // The first line is empty, so the time stamp stands alone and each setting has a line.
    logLines({"", "UpdateFrequency: " + config_text::formatFloat(UpdateFrequency()),
              "AllowConfigureDefaultSignatures: " + flag(AllowConfigureDefaultSignatures()),
              "ShowViewLogMenu: " + flag(ShowViewLogMenu()),
              "ShowExitMenu: " + flag(ShowExitMenu()),
              "ShowLaunchAtLogon: " + flag(ShowLaunchAtLogon()),
              "SignatureServerAddress: " + SignatureServerAddress(),
              "SignatureServerPort: " + std::to_string(SignatureServerPort()),
              "ShowConfigurationMenu: " + flag(ShowConfigurationMenu()),
              "UserEmailAddress: " + UserEmailAddress(),
              "SuppressErrorMessages: " + flag(SuppressErrorMessages())});
}

Config& LazyConfig::get() {
    std::call_once(once_, [this] { config_.emplace(sources_); });
    return *config_;
}

namespace {
LazyConfig& sharedLazyConfig() {
    static LazyConfig instance;
    return instance;
}
}  // namespace

Config& sharedConfig() { return sharedLazyConfig().get(); }

void setSharedConfigSources(ConfigSources sources) {
    sharedLazyConfig().setSources(std::move(sources));
}

}  // namespace quillary
