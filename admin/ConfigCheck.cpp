#include "admin/ConfigCheck.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "agent/AppDelegate.h"
#include "mailclient/MailClientChoice.h"
#include "mailclient/common/AddressMatch.h"
#include "mailclient/evolution/EvolutionFolders.h"
#include "mailclient/thunderbird/PrefLocks.h"
#include "mailclient/thunderbird/ThunderbirdInstallation.h"
#include "platform/PropertyList.h"

namespace quillary::admin {

namespace {

using platform::PlistValue;

// The user's stored address, read from the user defaults file without a UserDefaults object
// (which may keep a copy of an unreadable file); a problem is a note on the address.
void applyStoredAddress(SettingReport& setting, const std::filesystem::path& userDefaultsFile) {
    if (setting.source == SettingSource::file) return;
    std::optional<std::string> stored;
    std::error_code error;
    if (std::filesystem::exists(userDefaultsFile, error)) {
        auto defaults = platform::readPropertyListFile(userDefaultsFile);
        const auto* dict = defaults ? defaults->get<PlistValue::Dict>() : nullptr;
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
    const float minutes = std::get<float>(setting.value);
    const double seconds = AppDelegate::timerIntervalSeconds(minutes);
    if (seconds != static_cast<double>(minutes * 60.0f))
        setting.notes.push_back(
            {"outside the update timer's bounds (1 minute to 1 year): the timer runs every " +
                 config_text::formatFloat(static_cast<float>(seconds / 60.0)) + " minutes",
             true});
}

// "auto" keeps Thunderbird when the user has both clients: say so, and how to choose.
void noteBothMailClients(SettingReport& setting, const SettingsEvaluation& evaluation,
                         const std::filesystem::path& home) {
    using mailclient::MailClientChoice;
    if (MailClientChoice::namesClient(evaluation.value<ConfigKey::MailClient>())) return;
    if (MailClientChoice::bothClientsFound(evaluation.value<ConfigKey::ThunderbirdProfile>(), home))
        setting.notes.push_back(
            {"both Thunderbird and Evolution were found: auto keeps Thunderbird's signatures; "
             "set MailClient=evolution for Evolution's, or MailClient=thunderbird to say so",
             false});
}

}  // namespace

const SettingReport* ConfigReport::setting(std::string_view name) const {
    for (const auto& entry : settings)
        if (entry.key->name == name) return &entry;
    return nullptr;
}

std::string ConfigReport::readError() const {
    const auto& error = evaluation.readError();
    return error ? error->description : std::string();
}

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
    report.settings = report.evaluation.settings();
    for (auto& setting : report.settings) {
        if (setting.key->kind == SettingKind::address)
            applyStoredAddress(setting, userDefaultsFile);
        else if (setting.key->kind == SettingKind::interval)
            noteTimerBounds(setting);
        else if (setting.key->key == ConfigKey::MailClient)
            noteBothMailClients(setting, report.evaluation, home);
    }
    if (report.evaluation.value<ConfigKey::SignatureServerAddress>().empty() &&
        !report.evaluation.value<ConfigKey::SignatureServerAutodetect>())
        report.problem =
            "SignatureServerAddress is empty and SignatureServerAutodetect is off: an update "
            "stops with \"Missing SignatureServerAddress configuration. Unable to update "
            "signatures.\"";
    report.mailClient = mailclient::MailClientChoice::resolve(
        report.evaluation.value<ConfigKey::MailClient>(),
        report.evaluation.value<ConfigKey::ThunderbirdProfile>(), home);
    if (!report.mailClient.applicationIni.empty())
        report.mailClientVersion =
            mailclient::thunderbird::applicationVersion(report.mailClient.applicationIni);
    if (report.mailClient.client == mailclient::MailClientChoice::Client::evolution) {
        // The identities an update's signatures go to: those of the address asked for.
        if (const auto* address = report.setting("UserEmailAddress"))
            report.identitiesAddress = std::get<std::string>(address->value);
        for (auto& identity :
             mailclient::evolution::identityFiles(mailclient::evolution::configFolder(home)))
            if (report.identitiesAddress.empty() ||
                mailclient::common::sameAddress(identity.address, report.identitiesAddress))
                report.identities.push_back(std::move(identity));
    }
    if (report.mailClient.client == mailclient::MailClientChoice::Client::thunderbird) {
        namespace thunderbird = mailclient::thunderbird;
        for (const auto& installation : thunderbird::thunderbirdInstallations(home)) {
            const auto file = installation.home / "profiles.ini";
            std::error_code error;
            if (!std::filesystem::exists(file, error)) continue;
            report.mailClientNotes.push_back(
                "profiles.ini: " + file.string() + " (" + std::string(installation.packaging) +
                (installation.installed() ? "" : ", program not installed") + ")");
        }
        if (!report.mailClient.applicationIni.empty())
            for (const auto& lock :
                 thunderbird::signatureLocks(report.mailClient.applicationIni.parent_path()))
                report.mailClientNotes.push_back("locked by an administrator: " +
                                                 thunderbird::lockText(lock));
    }
    return report;
}

}  // namespace quillary::admin
