#include "admin/ConfigCheck.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <system_error>

#include "agent/AppDelegate.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"
#include "tools/scriptobject/thunderbird/MailClientChoice.h"

namespace quillary::admin {

namespace {

using platform::PlistValue;

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours each count one.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string plistTypeName(const PlistValue& value) {
    static constexpr const char* kNames[] = {"string", "boolean", "integer", "real",
                                             "data",   "date",    "array",   "dictionary"};
    return kNames[value.storage().index()];
}

// A property-list value as an administrator would recognise it in the file.
std::string describe(const PlistValue& value) {
    if (const auto* text = value.get<std::string>()) return *text;
    if (const auto* flag = value.get<bool>()) return *flag ? "true" : "false";
    if (const auto* number = value.get<std::int64_t>()) return std::to_string(*number);
    if (const auto* real = value.get<double>()) {
        char buffer[64];
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *real);
        return error == std::errc() ? std::string(buffer, end) : "real";
    }
    return "<" + plistTypeName(value) + ">";
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A type name with its article, as the property list's element reads: "an <integer>".
std::string element(std::string_view type) {
    const bool vowel = !type.empty() && std::string_view("aeiou").find(type[0]) != type.npos;
    return std::string(vowel ? "an <" : "a <") + std::string(type) + ">";
}

// The settings of a text file with the lines that are not, found line by line the way the
// settings text is split, so that line numbers can be named.
void scanTextLines(std::string_view text, ConfigReport& report,
                   std::map<std::string, int, std::less<>>& lastLine) {
    int number = 0;
    for (;;) {
        ++number;
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            if (!platform::trimWhitespace(line).empty())
                report.ignoredLines.push_back({number, "no \"=\": not a setting"});
        } else if (line.find('=', equals + 1) != std::string_view::npos) {
            const auto key = platform::trimWhitespace(line.substr(0, equals));
            report.ignoredLines.push_back(
                {number, (key.empty() ? std::string() : std::string(key) + ": ") +
                             "more than one \"=\"; a value cannot hold \"=\""});
        } else {
            const std::string key(platform::trimWhitespace(line.substr(0, equals)));
            if (key.empty()) {
                report.ignoredLines.push_back({number, "no key before \"=\""});
            } else if (auto earlier = lastLine.find(key); earlier != lastLine.end()) {
                report.ignoredLines.push_back({earlier->second, key + " is set again on line " +
                                                                    std::to_string(number) +
                                                                    "; the later line wins"});
                earlier->second = number;
            } else {
                lastLine.emplace(key, number);
            }
        }
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    std::sort(report.ignoredLines.begin(), report.ignoredLines.end(),
              [](const IgnoredLine& a, const IgnoredLine& b) { return a.line < b.line; });
}

// The raw value of one key in the file used: text, a property-list value, or absent.
using RawValue = std::variant<std::monostate, std::string, const PlistValue*>;

struct Evaluation {
    const ConfigReport& report;
    bool plistMode = false;
    std::optional<std::string> storedAddress;
    std::string userDefaultsProblem;

    void evaluate(SettingReport& setting, const RawValue& raw) const;

  private:
    void boolean(SettingReport& setting, const RawValue& raw) const;
    void port(SettingReport& setting, const RawValue& raw) const;
    void interval(SettingReport& setting, const RawValue& raw) const;
    void text(SettingReport& setting, const RawValue& raw) const;
    void address(SettingReport& setting, const RawValue& raw) const;
};

void Evaluation::evaluate(SettingReport& setting, const RawValue& raw) const {
    if (const auto* text = std::get_if<std::string>(&raw))
        setting.raw = *text;
    else if (const auto* value = std::get_if<const PlistValue*>(&raw))
        setting.raw = describe(**value);
    if (setting.key->secret) setting.raw.reset();
    switch (setting.key->kind) {
        case SettingKind::boolean:
            return boolean(setting, raw);
        case SettingKind::port:
            return port(setting, raw);
        case SettingKind::interval:
            return interval(setting, raw);
        case SettingKind::text:
            return text(setting, raw);
        case SettingKind::address:
            return address(setting, raw);
    }
}

void Evaluation::boolean(SettingReport& setting, const RawValue& raw) const {
    setting.value = setting.key->defaultValue == "true";
    if (const auto* text = std::get_if<std::string>(&raw)) {
        if (auto number = config_text::parseInteger(*text)) {
            setting.value = *number != 0;
            setting.source = SettingSource::file;
        } else {
            setting.fallback =
                (text->empty() ? std::string("empty") : inQuotes(*text) + " is not an integer") +
                "; a text file writes booleans as 1 or 0";
        }
    } else if (const auto* value = std::get_if<const PlistValue*>(&raw)) {
        if (const bool* flag = (*value)->get<bool>()) {
            setting.value = *flag;
            setting.source = SettingSource::file;
        } else {
            setting.fallback = element(plistTypeName(**value)) +
                               ", not a boolean; a property list writes <true/> or <false/>";
        }
    }
}

void Evaluation::port(SettingReport& setting, const RawValue& raw) const {
    setting.value = std::int32_t{5757};
    std::optional<std::int64_t> number;
    if (const auto* text = std::get_if<std::string>(&raw)) {
        number = config_text::parseInteger(*text);
        if (!number) setting.fallback = inQuotes(*text) + " is not an integer";
    } else if (const auto* value = std::get_if<const PlistValue*>(&raw)) {
        if (const auto* integer = (*value)->get<std::int64_t>())
            number = *integer;
        else
            setting.fallback = element(plistTypeName(**value)) + ", not an <integer>";
    }
    if (!number) return;
    if (*number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        setting.fallback = std::to_string(*number) + " is outside the 32-bit range";
        return;
    }
    setting.value = static_cast<std::int32_t>(*number);
    setting.source = SettingSource::file;
    if (*number < 1 || *number > 65535)
        setting.notes.push_back("outside 1 to 65535: no connection can be made to this port");
}

void Evaluation::interval(SettingReport& setting, const RawValue& raw) const {
    setting.value = 60.0f;
    std::optional<std::string> text;
    if (const auto* written = std::get_if<std::string>(&raw)) {
        text = *written;
    } else if (const auto* value = std::get_if<const PlistValue*>(&raw)) {
        if (const auto* string = (*value)->get<std::string>())
            text = *string;
        else
            setting.fallback = element(plistTypeName(**value)) +
                               ", not a <string>; write the interval as text, such as \"30m\"";
    }
    if (!text) return;
    const auto minutes = config_text::readUpdateFrequency(*text);
    if (!minutes) {
        setting.fallback = inQuotes(*text) + " is not a number of hours, or of minutes with \"m\"";
        return;
    }
    setting.value = *minutes;
    setting.source = SettingSource::file;
    if (text->back() != 'm')
        setting.notes.push_back("a number without \"m\" counts hours: " +
                                config_text::formatFloat(*minutes) + " minutes");
    const double seconds = AppDelegate::timerIntervalSeconds(*minutes);
    if (seconds != static_cast<double>(*minutes * 60.0f))
        setting.notes.push_back(
            "outside the update timer's bounds (1 minute to 1 year): the timer runs every " +
            config_text::formatFloat(static_cast<float>(seconds / 60.0)) + " minutes");
}

void Evaluation::text(SettingReport& setting, const RawValue& raw) const {
    setting.value = std::string(setting.key->defaultValue);
    if (const auto* text = std::get_if<std::string>(&raw)) {
        setting.value = *text;
        setting.source = SettingSource::file;
    } else if (const auto* value = std::get_if<const PlistValue*>(&raw)) {
        if (const auto* string = (*value)->get<std::string>()) {
            setting.value = *string;
            setting.source = SettingSource::file;
        } else {
            setting.fallback = element(plistTypeName(**value)) + ", not a <string>";
        }
    }
}

void Evaluation::address(SettingReport& setting, const RawValue& raw) const {
    text(setting, raw);
    const auto& value = std::get<std::string>(setting.value);
    if (setting.source == SettingSource::file) {
        if (plistMode) {
            if (value.empty())
                setting.notes.push_back(
                    "an empty string in the property list overrides the user's stored address");
            return;
        }
        if (!value.empty()) {
            setting.notes.push_back("fixed by the settings file: the user cannot change it");
            return;
        }
        setting.fallback = "empty; the user's stored address applies";
        setting.source = SettingSource::defaultValue;
    }
    if (!userDefaultsProblem.empty()) setting.notes.push_back(userDefaultsProblem);
    if (storedAddress) {
        setting.value = *storedAddress;
        setting.source = SettingSource::userDefaults;
    } else {
        setting.notes.push_back(
            "no address is stored for the user: updates ask for the mail client's default "
            "account");
    }
}

// Notes that depend on other keys: settings that are present but not used.
void noteUnusedSettings(ConfigReport& report) {
    auto flag = [&](std::string_view name) { return std::get<bool>(report.setting(name)->value); };
    auto textOf = [&](std::string_view name) -> const std::string& {
        return std::get<std::string>(report.setting(name)->value);
    };
    auto note = [&](std::string_view name, std::string text) {
        for (auto& setting : report.settings)
            if (setting.key->name == name && setting.source == SettingSource::file &&
                !std::get<std::string>(setting.value).empty())
                setting.notes.push_back(std::move(text));
    };
    const bool autodetect = flag("SignatureServerAutodetect");
    if (autodetect) {
        note("SignatureServerAddress",
             "not used: SignatureServerAutodetect finds the server in the directory");
    } else {
        for (auto name : {"LDAPServer", "LDAPUser", "LDAPPassword"})
            note(name, "not used: SignatureServerAutodetect is off");
    }
    if (autodetect && textOf("LDAPServer").empty())
        for (auto name : {"LDAPUser", "LDAPPassword"})
            note(name, "not used: without LDAPServer the directory lookup does not bind");
    std::string client = textOf("MailClient");
    for (char& c : client) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool known =
        client == "auto" || client == "thunderbird" || client == "evolution" || client == "sandbox";
    if (!known) note("MailClient", "not auto, thunderbird, evolution or sandbox: counts as auto");
    if (client == "sandbox") note("ThunderbirdProfile", "not used: MailClient is sandbox");
    if (!known || client == "auto") {
        if (thunderbird::MailClientChoice::bothClientsFound(textOf("ThunderbirdProfile"),
                                                            platform::homeDirectory()))
            for (auto& setting : report.settings)
                if (setting.key->name == "MailClient")
                    setting.notes.push_back(
                        "both Thunderbird and Evolution were found: auto keeps Thunderbird's "
                        "signatures; set MailClient=evolution for Evolution's, or "
                        "MailClient=thunderbird to say so");
    }
    if (textOf("SignatureServerAddress").empty() && !autodetect)
        report.problem =
            "SignatureServerAddress is empty and SignatureServerAutodetect is off: an update "
            "stops with \"Missing SignatureServerAddress configuration. Unable to update "
            "signatures.\"";
}

}  // namespace

const SettingReport* ConfigReport::setting(std::string_view name) const {
    for (const auto& entry : settings)
        if (entry.key->name == name) return &entry;
    return nullptr;
}

std::optional<std::string> nearestSettingsKey(std::string_view name) {
    const std::string wanted = lower(name);
    std::optional<std::string> best;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    for (const auto& key : settingsKeys()) {
        const std::string candidate = lower(key.name);
        const std::size_t distance = editDistance(wanted, candidate);
        const std::size_t limit = std::clamp<std::size_t>(key.name.size() / 4, 1, 3);
        const bool contained = wanted.size() >= 4 && (candidate.find(wanted) != std::string::npos ||
                                                      wanted.find(candidate) != std::string::npos);
        if ((distance <= limit || contained) && distance < bestDistance) {
            best = std::string(key.name);
            bestDistance = distance;
        }
    }
    return best;
}

ConfigReport checkConfig(const ConfigSources& sources,
                         const std::filesystem::path& userDefaultsFile) {
    ConfigReport report;
    report.machineLibrary = sources.machineLibrary;
    report.bundleName = sources.bundleName;
    report.userDefaultsFile = userDefaultsFile;

    for (const auto& candidate : settingsFileCandidates(sources)) {
        CheckedFile file{candidate};
        file.looked = !report.used;
        std::error_code error;
        file.exists = file.looked && std::filesystem::exists(candidate.path, error);
        if (file.exists) report.used = report.files.size();
        report.files.push_back(std::move(file));
    }

    Evaluation evaluation{report, false, std::nullopt, {}};
    std::map<std::string, std::string, std::less<>> textSettings;
    PlistValue::Dict plistSettings;
    std::map<std::string, int, std::less<>> lines;
    if (report.used) {
        const auto& file = report.files[*report.used].candidate;
        evaluation.plistMode = file.propertyList;
        if (file.propertyList) {
            auto value = platform::readPropertyListFile(file.path);
            if (!value)
                report.readError = value.error().describe();
            else if (auto* dict = value->get<PlistValue::Dict>())
                plistSettings = std::move(*dict);
            else
                report.readError =
                    file.path.string() + ": the property list's root is not a dictionary";
        } else if (auto text = config_text::readSettingsText(file.path)) {
            textSettings = config_text::parseSettingsText(*text);
            scanTextLines(*text, report, lines);
        } else if (const auto offset = text.error().invalidOffset) {
            report.readError = file.path.string() +
                               ": not UTF-8 text (first invalid byte at offset " +
                               std::to_string(*offset) + ")";
        } else {
            report.readError = file.path.string() + ": cannot be read";
        }
    }

    std::error_code error;
    if (std::filesystem::exists(userDefaultsFile, error)) {
        auto defaults = platform::readPropertyListFile(userDefaultsFile);
        const auto* dict = defaults ? defaults->get<PlistValue::Dict>() : nullptr;
        if (dict == nullptr) {
            evaluation.userDefaultsProblem =
                "the user defaults cannot be read (" +
                (defaults ? userDefaultsFile.string() + ": the root is not a dictionary"
                          : defaults.error().describe()) +
                "): the agent starts them empty";
        } else if (auto found = dict->find("UserEmailAddress"); found != dict->end()) {
            if (const auto* address = found->second.get<std::string>())
                evaluation.storedAddress = *address;
        }
    }

    for (const auto& key : settingsKeys()) {
        RawValue raw;
        if (evaluation.plistMode) {
            if (auto found = plistSettings.find(key.name); found != plistSettings.end())
                raw = &found->second;
        } else if (auto found = textSettings.find(key.name); found != textSettings.end()) {
            raw = found->second;
        }
        SettingReport setting;
        setting.key = &key;
        evaluation.evaluate(setting, raw);
        report.settings.push_back(std::move(setting));
    }

    auto addUnknown = [&](const std::string& name, std::optional<int> line) {
        if (findSettingsKey(name) == nullptr && !name.empty())
            report.unknownKeys.push_back({name, line, nearestSettingsKey(name)});
    };
    for (const auto& [name, value] : plistSettings) addUnknown(name, std::nullopt);
    for (const auto& [name, value] : textSettings) addUnknown(name, lines[name]);
    std::stable_sort(report.unknownKeys.begin(), report.unknownKeys.end(),
                     [](const UnknownKey& a, const UnknownKey& b) {
                         return a.line.value_or(0) < b.line.value_or(0);
                     });

    noteUnusedSettings(report);
    return report;
}

}  // namespace quillary::admin
