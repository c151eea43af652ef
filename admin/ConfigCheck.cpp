/*
 * Works out what the agent would make of its settings and collects the findings in a ConfigReport.
 * The settings are evaluated first, then a copy of them is completed with the stored address, the
 * timer's bounds and notes on the mail client. From these follow whether an update could run,
 * which client it would use and what that client reports for the address. Counts, cleanliness and
 * the exit status are computed from the report at each call, so a `strict` set later still takes
 * effect.
 */
#include "admin/ConfigCheck.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "mailclient/MailClientChoice.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"
#include "settings/UpdateTimer.h"

namespace quillary::admin {

namespace {

using platform::PlistValue;

// The user's stored address, read from the user defaults file without a UserDefaults object
// (which may keep a copy of an unreadable file); a problem is a note on the address.
void applyStoredAddress(SettingReport& setting, const std::filesystem::path& userDefaultsFile) {
    // An address from the settings file outranks the stored one, so the user defaults are not even
    // read.
    if (setting.source == SettingSource::file) return;
    std::optional<std::string> stored;
    std::error_code error;
    // The error_code form does not throw; a failed look counts as no file.
    if (std::filesystem::exists(userDefaultsFile, error)) {
        auto defaults = platform::readPropertyListFile(userDefaultsFile);
        const auto* dict = defaults ? defaults->get<PlistValue::Dict>() : nullptr;
        // Null both when the file cannot be read and when its root is something else; the note
        // tells the two apart.
        if (dict == nullptr) {
            setting.notes.push_back(
                {"the user defaults cannot be read (" +
                     (defaults ? userDefaultsFile.string() + ": the root is not a dictionary"
                               : defaults.error().describe()) +
                     "): the agent starts them empty",
                 false});
        } else if (auto found = dict->find("UserEmailAddress"); found != dict->end()) {
            if (const auto* address = found->second.get<std::string>()) stored = *address;
        }
    }
    // An empty stored string still counts as stored. An entry that is not a string counts as none,
    // and after an unreadable file this second note joins the first.
    if (stored) {
        setting.value = *stored;
        setting.source = SettingSource::userDefaults;
    } else {
        setting.notes.push_back(
            {"no address is stored for the user: updates ask for the mail client's default "
             "account",
             false});
    }
}

// The update timer's floor and ceiling, which the agent applies to the interval.
void noteTimerBounds(SettingReport& setting) {
    if (setting.source != SettingSource::file) return;
    // Needs an interval setting to hold a float; std::get throws for any other type.
    const float minutes = std::get<float>(setting.value);
    const double seconds = updateTimerSeconds(minutes);
    // The product is formed in float and then widened, so the two are equal when the timer leaves
    // the interval as it is. For 0.5 minutes it is 30, while the one-minute floor gives 60: they
    // differ, and the note names 60 / 60 = 1 minute.
    if (seconds != static_cast<double>(minutes * 60.0f))
        setting.notes.push_back(
            {"outside the update timer's bounds (1 minute to 1 year): the timer runs every " +
                 config_text::formatFloat(static_cast<float>(seconds / 60.0)) + " minutes",
             true});
}

// "A and B", "A, B and C".
std::string namesOf(const std::vector<const mailclient::MailClientRow*>& rows) {
    std::string text;
    // The first position is tested before the last, so a single name, which is both, gets no
    // separator.
    for (std::size_t i = 0; i < rows.size(); ++i)
        text += (i == 0                 ? ""
                 : i + 1 == rows.size() ? " and "
                                        : ", ") +
                std::string(rows[i]->texts.name);
    return text;
}

// A word that names no client counts as "auto"; "auto" keeps the first client when the user
// has several: say so, and how to choose.
void noteMailClients(SettingReport& setting, const SettingsEvaluation& evaluation,
                     const std::filesystem::path& home) {
    using mailclient::MailClientChoice;
    const std::string word = evaluation.value<ConfigKey::MailClient>();
    if (MailClientChoice::namesClient(word)) return;
    // An unknown word is a warning but does not end the function: as it counts as auto, the note
    // on several clients applies to it too.
    if (!platform::equalsIgnoringAsciiCase(word, "auto"))
        setting.notes.push_back(
            {"not " + mailclient::mailClientWords() + ": counts as auto", true});
    const auto found =
        MailClientChoice::foundClients(evaluation.value<ConfigKey::ThunderbirdProfile>(), home);
    // Ensures that front() exists and that the loop below adds at least one choice, so cutting its
    // final ", " cannot underflow.
    if (found.size() < 2) return;
    const mailclient::MailClientRow& kept = *found.front();
    std::string choose;
    for (std::size_t i = 1; i < found.size(); ++i)
        choose += "MailClient=" + std::string(found[i]->word) + " for " +
                  std::string(found[i]->texts.name) + "'s, ";
    setting.notes.push_back({std::string(found.size() == 2 ? "both " : "") + namesOf(found) +
                                 " were found: auto keeps " + std::string(kept.texts.name) +
                                 "'s signatures; set " + choose.substr(0, choose.size() - 2) +
                                 ", or MailClient=" + std::string(kept.word) + " to say so",
                             false});
}

}  // namespace

// The pointer leads into `settings`: it lasts only as long as the report and until that vector
// changes.
const SettingReport* ConfigReport::setting(std::string_view name) const {
    for (const auto& entry : settings)
        if (entry.key->name == name) return &entry;
    return nullptr;
}

std::string ConfigReport::readError() const {
    const auto& error = evaluation.readError();
    return error ? error->description : std::string();
}

// Two values that fell back and one line that is no setting make 3; an unreadable file adds one as
// a whole.
std::size_t ConfigReport::ignoredValues() const {
    const auto fallbacks =
        std::count_if(settings.begin(), settings.end(),
                      [](const SettingReport& s) { return !s.fallback.empty(); });
    return static_cast<std::size_t>(fallbacks) + evaluation.ignoredLines().size() +
           (evaluation.readError() ? 1 : 0);
}

std::size_t ConfigReport::warnings() const {
    std::size_t count = 0;
    for (const auto& setting : settings)
        for (const auto& note : setting.notes) count += note.warning ? 1 : 0;
    return count;
}

bool ConfigReport::clean() const {
    return evaluation.unknownKeys().empty() && ignoredValues() == 0 && warnings() == 0;
}

// The order ranks the outcomes: settings that stop an update come before an unreachable mail
// client, and findings count only when neither applies.
int ConfigReport::exitStatus() const {
    if (!problem.empty()) return 3;
    if (!mailClient.problem.empty()) return 1;
    return strict && !clean() ? kExitNotClean : 0;
}

ConfigReport checkConfig(const ConfigSources& sources,
                         const std::filesystem::path& userDefaultsFile,
                         const std::filesystem::path& home) {
    ConfigReport report;
    report.machineLibrary = sources.machineLibrary;
    report.bundleName = sources.bundleName;
    report.userDefaultsFile = userDefaultsFile;
    report.evaluation = SettingsEvaluation(sources);
    // A copy: the changes below do not reach the evaluation, whose value() goes on giving what the
    // settings files yield.
    report.settings = report.evaluation.settings();
    for (auto& setting : report.settings) {
        if (setting.key->kind == SettingKind::address)
            applyStoredAddress(setting, userDefaultsFile);
        else if (setting.key->kind == SettingKind::interval)
            noteTimerBounds(setting);
        else if (setting.key->key == ConfigKey::MailClient)
            noteMailClients(setting, report.evaluation, home);
    }
    // An empty address alone is no problem, since autodetection can stand in for it; only both
    // together stop an update.
    if (report.evaluation.value<ConfigKey::SignatureServerAddress>().empty() &&
        !report.evaluation.value<ConfigKey::SignatureServerAutodetect>())
        report.problem =
            "SignatureServerAddress is empty and SignatureServerAutodetect is off: an update "
            "stops with \"Missing SignatureServerAddress configuration. Unable to update "
            "signatures.\"";
    // Done even when a problem is already known, so one report shows both.
    report.mailClient = mailclient::MailClientChoice::resolve(
        report.evaluation.value<ConfigKey::MailClient>(),
        report.evaluation.value<ConfigKey::ThunderbirdProfile>(), home);
    // The identities an update's signatures go to are those of the address it asks for.
    std::string address;
    // Taken from the report's copy, not from the evaluation, because only the copy holds the
    // user's stored address.
    if (const auto* setting = report.setting("UserEmailAddress"))
        address = std::get<std::string>(setting->value);
    // A client's row may have no report function; mailClientReport then keeps its initial values.
    if (report.mailClient.row->report != nullptr)
        report.mailClient.row->report(report.mailClient, address, report.mailClientReport);
    return report;
}

}  // namespace quillary::admin
