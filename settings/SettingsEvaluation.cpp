/*
 * Chooses the first candidate settings file that exists, reads it as a property list or as text,
 * and turns each key of the key table into a typed value with its source, a reason when the
 * default applies, and notes. The constructor fills one of two maps, and evaluateKeys() looks each
 * key up there and hands it to the evaluate function for its kind. These functions store the
 * default first and replace it only with a value that converts, so an absent key or a failed read
 * ends at the default. Notes that compare keys are added last because they read finished values.
 */
#include "settings/SettingsEvaluation.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "platform/Text.h"
#include "settings/Config.h"

namespace quillary {

namespace {

using platform::PlistValue;

std::string plistTypeName(const PlistValue& value) {
    // Indexed by the alternative that storage() holds, so the names must stay in the same order as
    // the alternatives of the PlistValue variant.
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
        // Without a precision, to_chars gives the shortest text that reads back to the same
        // number, whatever the locale: 1.5 becomes "1.5".
        auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *real);
        return error == std::errc() ? std::string(buffer, end) : "real";
    }
    // Data, dates, arrays and dictionaries have no short written form, so only their type is
    // shown, such as "<array>".
    return "<" + plistTypeName(value) + ">";
}

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A type name with its article, as the property list's element reads: "an <integer>".
std::string element(std::string_view type) {
    // The empty check comes first because type[0] is read after it. "integer" gives "an <integer>"
    // and "string" gives "a <string>".
    const bool vowel = !type.empty() && std::string_view("aeiou").find(type[0]) != type.npos;
    return std::string(vowel ? "an <" : "a <") + std::string(type) + ">";
}

// The raw value of one key in the file used: text, a property-list value, or absent.
using RawValue = std::variant<std::monostate, std::string, const PlistValue*>;

// The rules of each kind of key: the written value to the typed one, with the default (from
// the key table) and the reason when the written one does not convert.
void evaluateBoolean(EvaluatedSetting& setting, const RawValue& raw) {
    setting.value = setting.key->defaultValue == "true";
    if (const auto* text = std::get_if<std::string>(&raw)) {
        if (auto number = config_text::parseInteger(*text)) {
            // Any non-zero integer counts as true, so "2" turns the flag on, while "yes" does not
            // parse and leaves the default with a reason.
            setting.value = *number != 0;
            setting.source = SettingSource::file;
        } else {
            setting.fallback =
                (text->empty() ? std::string("empty") : inQuotes(*text) + " is not an integer") +
                "; a text file writes booleans as 1 or 0";
        }
    } else if (const auto* value = std::get_if<const PlistValue*>(&raw)) {
        // Only a real boolean element is accepted: <integer>1</integer> keeps the default,
        // although the text form "1" would be true.
        if (const bool* flag = (*value)->get<bool>()) {
            setting.value = *flag;
            setting.source = SettingSource::file;
        } else {
            setting.fallback = element(plistTypeName(**value)) +
                               ", not a boolean; a property list writes <true/> or <false/>";
        }
    }
}

void evaluatePort(EvaluatedSetting& setting, const RawValue& raw) {
    const auto fallback = config_text::parseInteger(setting.key->defaultValue).value_or(0);
    setting.value = static_cast<std::int32_t>(fallback);
    // Stays empty both when the key is absent and when its value has the wrong form. Only the
    // second case sets a fallback reason, which is how a reader tells them apart.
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
    // Checked on the 64-bit number before it is narrowed: 2147483648 would not fit the cast below,
    // so it is refused and the default port stays.
    if (*number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        setting.fallback = std::to_string(*number) + " is outside the 32-bit range";
        return;
    }
    setting.value = static_cast<std::int32_t>(*number);
    setting.source = SettingSource::file;
    // Such a port stays in effect with the file as its source. 70000 fits 32 bits, so it is kept
    // and only gets this warning.
    if (*number < 1 || *number > 65535)
        setting.notes.push_back(
            {"outside 1 to 65535: no connection can be made to this port", true});
}

void evaluateInterval(EvaluatedSetting& setting, const RawValue& raw) {
    setting.value = config_text::readUpdateFrequency(setting.key->defaultValue).value_or(0.0f);
    std::optional<std::string> text;
    if (const auto* written = std::get_if<std::string>(&raw)) {
        text = *written;
    } else if (const auto* value = std::get_if<const PlistValue*>(&raw)) {
        // A number element is refused even when it is whole, because the unit is part of the text:
        // "30m" is 30 minutes, but "30" is 30 hours.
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
    // back() needs a non-empty text, which relies on readUpdateFrequency() having returned nothing
    // for an empty one. For "2" the value is 120 and the note says "120.0 minutes".
    if (text->back() != 'm')
        setting.notes.push_back({"a number without \"m\" counts hours: " +
                                     config_text::formatFloat(*minutes) + " minutes",
                                 false});
}

void evaluateText(EvaluatedSetting& setting, const RawValue& raw) {
    setting.value = std::string(setting.key->defaultValue);
    if (const auto* text = std::get_if<std::string>(&raw)) {
        // An empty text is taken as written and still counts as coming from the file.
        // evaluateAddress() and warn() therefore test for emptiness themselves.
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

// The file's address counts when it is a string, in a text file only when it is not empty;
// otherwise the user's stored address applies (see SettingsEvaluation::address).
void evaluateAddress(EvaluatedSetting& setting, const RawValue& raw, bool plistMode) {
    // Does the type check and the copying first. The rest only decides whether a string found in
    // the file may override the stored address.
    evaluateText(setting, raw);
    if (setting.source != SettingSource::file) return;
    if (plistMode) {
        if (std::get<std::string>(setting.value).empty())
            setting.notes.push_back(
                {"an empty string in the property list overrides the user's stored address",
                 false});
    } else if (!std::get<std::string>(setting.value).empty()) {
        setting.notes.push_back({"fixed by the settings file: the user cannot change it", false});
    } else {
        // evaluateText() has already marked the file as the source. Setting it back makes
        // fixesAddress() false, which lets address() use the stored one.
        setting.fallback = "empty; the user's stored address applies";
        setting.source = SettingSource::defaultValue;
    }
}

// The first URL of an LDAP URL list (blanks or commas between them) that is plain ldap://.
std::optional<std::string> plainLdapUrl(std::string_view urls) {
    while (!urls.empty()) {
        const auto end = urls.find_first_of(" \t,");
        const std::string_view url = urls.substr(0, end);
        if (platform::asciiLowerCase(url).starts_with("ldap://")) return std::string(url);
        // The last URL has no separator after it. Going on would compute npos + 1, which wraps to
        // 0, so nothing would be removed and the loop would never end.
        if (end == std::string_view::npos) break;
        urls.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace

// With no file read, both maps are empty and every lookup misses, so each key gets its default
// without a fallback reason.
SettingsEvaluation::SettingsEvaluation() { evaluateKeys(); }

SettingsEvaluation::SettingsEvaluation(const ConfigSources& sources) {
    for (const auto& candidate : settingsFileCandidates(sources)) {
        CheckedFile file{candidate};
        // Once a file is chosen, later candidates are listed but not looked up on disk, since the
        // && below skips exists(). The error_code overload makes a failed lookup count as "does
        // not exist" instead of throwing.
        file.looked = !used_;
        std::error_code error;
        file.exists = file.looked && std::filesystem::exists(candidate.path, error);
        // Taken before the push_back, so the size is the index this file is about to get.
        if (file.exists) used_ = files_.size();
        files_.push_back(std::move(file));
    }
    std::map<std::string, int, std::less<>> lines;
    if (used_) {
        const auto& file = files_[*used_].candidate;
        // Set before reading, so plistMode() stays true for a property list that turns out to be
        // unreadable.
        plistMode_ = file.propertyList;
        if (file.propertyList) {
            auto value = platform::readPropertyListFile(file.path);
            if (!value)
                readError_ = SettingsReadError{true, value.error().describe(), std::nullopt};
            else if (auto* dict = value->get<PlistValue::Dict>())
                plistSettings_ = std::move(*dict);
            else
                readError_ = SettingsReadError{
                    true, file.path.string() + ": the property list's root is not a dictionary",
                    std::nullopt};
        } else if (auto text = config_text::readSettingsText(file.path)) {
            auto scanned = config_text::scanSettingsText(*text);
            textSettings_ = std::move(scanned.pairs);
            lines = std::move(scanned.lines);
            ignoredLines_ = std::move(scanned.ignored);
        } else if (const auto offset = text.error().invalidOffset) {
            readError_ = SettingsReadError{false,
                                           file.path.string() +
                                               ": not UTF-8 text (first invalid byte at offset " +
                                               std::to_string(*offset) + ")",
                                           offset};
        } else {
            readError_ = SettingsReadError{false, text.error().error.describe(), std::nullopt};
        }
    }
    // Runs after a read error too: the maps are then empty and all keys fall to their defaults.
    evaluateKeys();
    findUnknownKeys(lines);
}

void SettingsEvaluation::evaluateKeys() {
    settings_.clear();
    // The results keep the table's order, and setting(ConfigKey) uses the enum value as an index
    // into them. The table and the enum must therefore list the keys in the same order.
    for (const auto& key : settingsKeys()) {
        RawValue raw;
        if (plistMode_) {
            // Points into plistSettings_ without copying, so the dictionary must not change while
            // the key is being evaluated.
            if (auto found = plistSettings_.find(key.name); found != plistSettings_.end())
                raw = &found->second;
        } else if (auto found = textSettings_.find(key.name); found != textSettings_.end()) {
            raw = found->second;
        }
        EvaluatedSetting setting;
        setting.key = &key;
        if (const auto* text = std::get_if<std::string>(&raw))
            setting.raw = *text;
        else if (const auto* value = std::get_if<const PlistValue*>(&raw))
            setting.raw = describe(**value);
        // Clears only the copy kept for display. The local raw value still goes to the evaluation
        // below, so the setting itself works.
        if (key.secret) setting.raw.reset();
        switch (key.kind) {
            case SettingKind::boolean:
                evaluateBoolean(setting, raw);
                break;
            case SettingKind::port:
                evaluatePort(setting, raw);
                break;
            case SettingKind::interval:
                evaluateInterval(setting, raw);
                break;
            case SettingKind::text:
                evaluateText(setting, raw);
                break;
            case SettingKind::address:
                evaluateAddress(setting, raw, plistMode_);
                break;
        }
        settings_.push_back(std::move(setting));
    }
    // Has to follow the loop, because it reads and annotates settings by index and needs all of
    // them in place.
    noteUnusedSettings();
}

void SettingsEvaluation::findUnknownKeys(const std::map<std::string, int, std::less<>>& lines) {
    auto addUnknown = [&](const std::string& name, std::optional<int> line) {
        // A line such as "=x" can give an empty name, which is not reported as an unknown key.
        if (findSettingsKey(name) == nullptr && !name.empty())
            unknownKeys_.push_back({name, line, std::nullopt});
    };
    for (const auto& [name, value] : plistSettings_) addUnknown(name, std::nullopt);
    for (const auto& [name, value] : textSettings_) {
        const auto line = lines.find(name);
        addUnknown(name, line == lines.end() ? std::nullopt : std::optional<int>(line->second));
    }
    std::stable_sort(unknownKeys_.begin(), unknownKeys_.end(),
                     [](const UnknownKey& a, const UnknownKey& b) {
                         return a.line.value_or(0) < b.line.value_or(0);
                     });
    // Past the first few, a suggestion helps nobody: a file of that many unknown keys is no
    // misspelt settings file, and each search costs.
    constexpr std::size_t kMostSuggestions = 100;
    // Comes after the sort, so in a text file the suggestions go to the unknown keys nearest its
    // top.
    for (std::size_t i = 0; i < std::min(unknownKeys_.size(), kMostSuggestions); ++i)
        unknownKeys_[i].suggestion = nearestSettingsKey(unknownKeys_[i].name);
}

// Notes that depend on other keys: settings that are present but have no effect.
void SettingsEvaluation::noteUnusedSettings() {
    using enum ConfigKey;
    auto find = [&](ConfigKey key) -> EvaluatedSetting& {
        return settings_[static_cast<std::size_t>(key)];
    };
    // A warning on a text key that the file sets to something.
    auto warn = [&](ConfigKey key, std::string text) {
        auto& setting = find(key);
        // A default is not warned about, since nobody wrote it. std::get throws when the value is
        // not a string, so warn() may be given text keys only.
        if (setting.source == SettingSource::file && !std::get<std::string>(setting.value).empty())
            setting.notes.push_back({std::move(text), true});
    };
    // This is the effective value, so the notes are also right when the file leaves the key out
    // and its default decides.
    const bool autodetect = value<SignatureServerAutodetect>();
    if (autodetect) {
        warn(SignatureServerAddress,
             "not used: SignatureServerAutodetect finds the server in the directory");
    } else {
        for (auto key : {LDAPServer, LDAPUser, LDAPPassword})
            warn(key, "not used: SignatureServerAutodetect is off");
    }
    const std::string server = value<LDAPServer>();
    // Without a server the password is not sent, so the TLS check belongs to the other branch.
    // With autodetection off, the LDAP keys already have their note from above.
    if (autodetect && server.empty()) {
        for (auto key : {LDAPUser, LDAPPassword})
            warn(key, "not used: without LDAPServer the directory lookup does not bind");
    } else if (autodetect) {
        if (const auto url = plainLdapUrl(server))
            warn(LDAPPassword, "sent without TLS to " + *url +
                                   ": anyone on the network path can read it; use an ldaps:// "
                                   "URL in LDAPServer");
    }
    // Whether MailClient names a client is the mail clients' rows' to say (admin/ConfigCheck).
    const std::string client = platform::asciiLowerCase(value<MailClient>());
    if (client == "sandbox") warn(ThunderbirdProfile, "not used: MailClient is sandbox");
    // A boolean cannot go through warn(), which reads a string, so the note is added directly.
    if (value<ConfigureDefaultSignaturesAutomatically>() &&
        !value<AllowConfigureDefaultSignatures>())
        find(ConfigureDefaultSignaturesAutomatically)
            .notes.push_back({"no effect: AllowConfigureDefaultSignatures is off", true});
}

// Returns a pointer into settings_, so it must not be used after this evaluation is gone.
const EvaluatedSetting* SettingsEvaluation::setting(std::string_view name) const {
    for (const auto& entry : settings_)
        if (entry.key->name == name) return &entry;
    return nullptr;
}

bool SettingsEvaluation::fixesAddress() const {
    return setting(ConfigKey::UserEmailAddress).source == SettingSource::file;
}

std::string SettingsEvaluation::address(const std::optional<std::string>& stored) const {
    // In a property list an empty string also fixes the address, so the result can be empty even
    // though `stored` holds one.
    if (fixesAddress()) return value<ConfigKey::UserEmailAddress>();
    return stored.value_or("");
}

}  // namespace quillary
