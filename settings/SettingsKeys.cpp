#include "settings/SettingsKeys.h"

#include <string>

#include "settings/Config.h"

namespace quillary {

namespace {
using enum SettingKind;

constexpr SettingsKey kKeys[] = {
    {"UpdateFrequency", interval, "60m", "1 minute to 1 year (the update timer's bounds)", "30m",
     "Time between automatic updates: a bare number counts hours, a number with \"m\" minutes."},
    {"AllowConfigureDefaultSignatures", boolean, "true", "", "0",
     "The apply-signatures dialog offers to set the mail client's default signatures."},
    {"ShowViewLogMenu", boolean, "true", "", "0", "The menu shows \"View Logs\"."},
    {"ShowExitMenu", boolean, "true", "", "0", "The menu shows \"Exit\"."},
    {"ShowConfigurationMenu", boolean, "true", "", "0", "The menu shows \"Configure\"."},
    {"ShowLaunchAtLogon", boolean, "false", "", "1",
     "The menu shows \"Launch Automatically at Login\"."},
    {"SignatureServerAutodetect", boolean, "false", "", "1",
     "Find the signature server in the directory; SignatureServerAddress is then not used."},
    {"SuppressErrorMessages", boolean, "false", "", "1",
     "Automatic updates show no failure alerts (the menu command still does)."},
    {"SignatureServerAddress", text, "", "", "signatures.example.com",
     "Host name or address of the signature server."},
    {"SignatureServerPort", port, "5757", "1 to 65535", "5757",
     "TCP port of the signature server."},
    {"UserEmailAddress", address, "", "", "alice@example.com",
     "The address to ask for; else the user's own, else the mail client's default account."},
    {"LDAPUser", text, "", "", "agent@example.com",
     "Bind name for the directory lookup (used only with LDAPServer)."},
    {"LDAPPassword", text, "", "", "secret",
     "Bind password for the directory lookup (used only with LDAPServer; never logged).", true},
    {"LDAPServer", text, "", "", "ldaps://dc1.example.com",
     "Directory URL; empty means ldaps://localhost without a bind."},
    {"MailClient", text, "auto", "auto, thunderbird, evolution or sandbox", "thunderbird",
     "Whose signatures the agent keeps (Linux): auto is Thunderbird when the user has a "
     "Thunderbird profile, else Evolution when the user has Evolution mail identities, else the "
     "sandbox store."},
    {"ThunderbirdProfile", text, "", "", "work",
     "The Thunderbird profile: a folder, or a profile's name in profiles.ini; empty is the "
     "default profile."},
};
}  // namespace

std::span<const SettingsKey> settingsKeys() { return kKeys; }

const SettingsKey* findSettingsKey(std::string_view name) {
    for (const auto& key : kKeys)
        if (key.name == name) return &key;
    return nullptr;
}

std::string_view textFileType(SettingKind kind) {
    switch (kind) {
        case boolean:
            return "integer, 0 is false";
        case port:
            return "integer";
        case interval:
            return "interval";
        case text:
        case address:
            break;
    }
    return "text";
}

std::string_view propertyListType(SettingKind kind) {
    switch (kind) {
        case boolean:
            return "boolean";
        case port:
            return "integer";
        case interval:
        case text:
        case address:
            break;
    }
    return "string";
}

std::array<SettingsFileCandidate, 3> settingsFileCandidates(const ConfigSources& sources) {
    const std::string base(Config::kBaseName);
    // Joined as text: an empty bundle name still gives the folder "Corvane//".
    const std::string machineFolder =
        sources.machineLibrary.string() + "/Corvane/" + sources.bundleName + "/";
    return {
        {{machineFolder + base + ".plist", true},
         {machineFolder + base + ".txt", false},
         {sources.applicationSupport / "Corvane" / sources.bundleName / (base + ".txt"), false}}};
}

}  // namespace quillary
