/*
 * Turns settings text and its number formats into values, logs how the configuration file was
 * found, and hands out one shared Config. The config_text functions hold no state between calls
 * apart from a cached C locale. A Config is built around an evaluation made from its
 * ConfigSources; the logging and address methods query that evaluation, and the user defaults
 * supply the email address when the configuration does not fix it. The shared Config is built on
 * first use, and building it is kept apart from announcing it, so it can be peeked at quietly.
 */
#include "settings/Config.h"

#include <algorithm>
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

namespace config_text {

// Takes an optional single sign followed by digits alone: "+5" gives 5, while "", "-", "5 " and
// "+-5" give nothing.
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
    // With non-digits already turned away, what fails here is a number beyond 64 unsigned bits,
    // such as 18446744073709551616.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kMax + 1) return std::nullopt;
        // 9223372036854775808 has no positive int64 form, so "-9223372036854775808" is returned as
        // the minimum directly instead of by negation.
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Splits the text into key and value pairs, and records with its line number each line that has no
// effect. Lines count from 1, and blank ones are counted but not reported.
SettingsText scanSettingsText(std::string_view text) {
    SettingsText result;
    int number = 0;
    for (;;) {
        ++number;
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            if (!platform::trimWhitespace(line).empty())
                result.ignored.push_back({number, "no \"=\": not a setting"});
        } else if (line.find('=', equals + 1) != std::string_view::npos) {
            const auto key = platform::trimWhitespace(line.substr(0, equals));
            // The whole line is dropped, so an earlier value stands: after "A=1", the line "A=2=3"
            // leaves A at 1.
            result.ignored.push_back(
                {number, (key.empty() ? std::string() : std::string(key) + ": ") +
                             "more than one \"=\"; a value cannot hold \"=\""});
        } else {
            std::string key(platform::trimWhitespace(line.substr(0, equals)));
            if (key.empty()) {
                result.ignored.push_back({number, "no key before \"=\""});
            } else if (auto earlier = result.lines.find(key); earlier != result.lines.end()) {
                result.ignored.push_back({earlier->second, key + " is set again on line " +
                                                               std::to_string(number) +
                                                               "; the later line wins"});
                earlier->second = number;
            } else {
                // The key is copied here because it is moved into the pairs just below.
                result.lines.emplace(key, number);
            }
            // An empty key is stored too: it is no key of the table, so nothing reads it.
            result.pairs.insert_or_assign(
                std::move(key), std::string(platform::trimWhitespace(line.substr(equals + 1))));
        }
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    // Repeated keys are reported under an earlier line number than the one being read, so the list
    // is not in line order until sorted.
    std::stable_sort(result.ignored.begin(), result.ignored.end(),
                     [](const IgnoredLine& a, const IgnoredLine& b) { return a.line < b.line; });
    return result;
}

std::map<std::string, std::string, std::less<>> parseSettingsText(std::string_view text) {
    return scanSettingsText(text).pairs;
}

// Gives minutes: a bare number counts hours and a trailing "m" marks minutes, so "1.5" gives 90
// and "15m" gives 15. A lone "m" gives nothing.
std::optional<float> readUpdateFrequency(std::string_view text) {
    float multiplier = 60.0f;
    if (!text.empty() && text.back() == 'm') {
        text.remove_suffix(1);
        multiplier = 1.0f;
    }
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    // strtof would skip leading white space by itself, so it has to be refused beforehand;
    // trailing white space is caught by the end check.
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    // Made once and kept for later calls. It fixes the decimal point as "." whatever locale the
    // process runs in.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);  // strtof needs a terminated string
    char* end = nullptr;
    const float number = strtof_l(copy.c_str(), &end, cLocale);
    // The whole text must be consumed, which also refuses text with no number in it or with an
    // embedded null character.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return multiplier * number;
}

float parseUpdateFrequency(std::string_view text) {
    if (auto minutes = readUpdateFrequency(text)) return *minutes;
    // The key table's default, in its own syntax.
    return readUpdateFrequency(settingsKey(ConfigKey::UpdateFrequency).defaultValue).value_or(0.0f);
}

std::expected<std::string, SettingsTextError> readSettingsText(const std::filesystem::path& file) {
    auto content = platform::readWholeFile(file);
    if (!content) return std::unexpected(SettingsTextError{std::nullopt, content.error()});
    // Editors on the administrator's desk often start the file with a byte-order mark.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // The mark's length is kept after the mark is erased, so that a reported offset counts from
    // the start of the file: a bad byte at 7 in the remaining text is reported as 10.
    const std::size_t start = content->starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    content->erase(0, start);
    // A file that is not UTF-8 text cannot be read as a settings text file.
    if (const auto bad = platform::firstInvalidUtf8(*content))
        return std::unexpected(SettingsTextError{start + *bad, {}});
    return std::move(*content);
}

// Writes the shortest fixed notation that reads back as the same float, with at least one decimal:
// 60 becomes "60.0" and 0.5 stays "0.5". Infinities and NaN get no ".0".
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

Config::Config(const ConfigSources& sources) : Config(sources, Unannounced{}) { logDiscovery(); }

Config::Config(const ConfigSources& sources, Unannounced)
    : evaluation_(sources), userDefaults_(sources.userDefaults) {}

// The entries of the search, in the order the files were looked for, then what went wrong.
void Config::logDiscovery() const {
    for (const auto& file : evaluation_.files()) {
        // The files come in search order, so the first one not looked for ends the list.
        if (!file.looked) break;
        log("Checking for configuration file: " + file.candidate.path.string());
        if (file.exists) log("Using configuration file: " + file.candidate.path.string());
    }
    if (!evaluation_.used()) log("Error: couldn't find config file");
    const auto& error = evaluation_.readError();
    if (!error) return;
    // A property list error also goes to standard output, flushed at once, and returns before the
    // messages meant for settings text.
    if (error->propertyList) {
        log("Error reading plist configuration: " + error->description);
        std::printf("Error reading plist configuration: %s\n", error->description.c_str());
        std::fflush(stdout);
        return;
    }
    log("Error: couldn't read config file, possibly no permission");
    if (const auto offset = error->invalidOffset)
        log("Error: config file " +
            evaluation_.files()[*evaluation_.used()].candidate.path.string() +
            " is not UTF-8 text (first invalid byte at offset " + std::to_string(*offset) + ")");
}

std::string Config::effectiveAddress() const {
    // When the address is fixed or there is no defaults store, the stored address is not
    // consulted. Otherwise it is read afresh on each call, so a change to it shows without a new
    // Config.
    if (evaluation_.fixesAddress() || userDefaults_ == nullptr) return evaluation_.address({});
    return evaluation_.address(userDefaults_->stringForKey("UserEmailAddress"));
}

bool Config::isUserEmailAddressEditable() const {
    return evaluation_.plistMode() || !evaluation_.fixesAddress();
}

void Config::logSettings() const {
    using enum ConfigKey;
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // The first line is empty, so the time stamp stands alone and each setting has a line.
    logLines({"", "UpdateFrequency: " + config_text::formatFloat(get<UpdateFrequency>()),
              "AllowConfigureDefaultSignatures: " + flag(get<AllowConfigureDefaultSignatures>()),
              "ShowViewLogMenu: " + flag(get<ShowViewLogMenu>()),
              "ShowExitMenu: " + flag(get<ShowExitMenu>()),
              "ShowLaunchAtLogon: " + flag(get<ShowLaunchAtLogon>()),
              "SignatureServerAddress: " + get<SignatureServerAddress>(),
              "SignatureServerPort: " + std::to_string(get<SignatureServerPort>()),
              "ShowConfigurationMenu: " + flag(get<ShowConfigurationMenu>()),
              "UserEmailAddress: " + get<UserEmailAddress>(),
              "SuppressErrorMessages: " + flag(get<SuppressErrorMessages>())});
}

// Threads that arrive together wait for one construction and get the same object. If construction
// throws, the flag stays unset and the next call tries again.
Config& LazyConfig::made() {
    std::call_once(once_, [this] { config_.emplace(sources_, Config::Unannounced{}); });
    return *config_;
}

Config& LazyConfig::get() {
    Config& config = made();
    // A flag of its own lets a Config that was first made by peek() still be announced on the
    // first get(). The announcement must not call get() again, since re-entering the same once
    // flag can deadlock.
    std::call_once(announced_, [&config] { config.announce(); });
    return config;
}

const Config& LazyConfig::peek() { return made(); }

namespace {
LazyConfig& sharedLazyConfig() {
    // Created on the first call, so use during static initialization elsewhere does not depend on
    // the order of source files.
    static LazyConfig instance;
    return instance;
}
}  // namespace

Config& sharedConfig() { return sharedLazyConfig().get(); }

const Config& peekSharedConfig() { return sharedLazyConfig().peek(); }

// Call this before the first sharedConfig() or peekSharedConfig(): made() reads the sources once,
// when it builds the Config.
void setSharedConfigSources(ConfigSources sources) {
    sharedLazyConfig().setSources(std::move(sources));
}

}  // namespace quillary
