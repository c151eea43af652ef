#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillary {

struct ConfigSources;

/// How a settings key is written and read: the type its accessor returns, the syntax a text
/// file wants and the property-list type that counts.
enum class SettingKind {
    boolean,   // text: a base-10 integer, non-zero is true; property list: <true/> or <false/>
    port,      // text: a base-10 integer within 32 bits; property list: an <integer> within 32 bits
    interval,  // text and property list (<string>): a number of hours, or of minutes with "m"
    text,      // text: taken unchanged; property list: a <string>
    address,   // as text; when absent (or, in a text file, empty) the user's stored address
};

/// Every settings key the agent reads, in the order of the settings reference. Code names a key
/// by this enumeration, never by its text, so a misspelt key does not compile.
enum class ConfigKey : std::uint8_t {
    UpdateFrequency,
    AllowConfigureDefaultSignatures,
    ConfigureDefaultSignaturesAutomatically,
    ShowViewLogMenu,
    ShowExitMenu,
    ShowConfigurationMenu,
    ShowLaunchAtLogon,
    SignatureServerAutodetect,
    SuppressErrorMessages,
    SignatureServerAddress,
    SignatureServerPort,
    UserEmailAddress,
    LDAPUser,
    LDAPPassword,
    LDAPServer,
    MailClient,
    ThunderbirdProfile,
};

/// One settings key: its exact name, kind, default and the facts an administrator needs.
struct SettingsKey {
    ConfigKey key;
    std::string_view name;
    SettingKind kind;
    /// The default in the reference's form: "true"/"false", "5757", "60m", or empty text.
    std::string_view defaultValue;
    /// The values that make sense, in words; empty when any value of the kind does.
    std::string_view range;
    /// An example value as a text file writes it.
    std::string_view example;
    /// What the key does, in one line.
    std::string_view meaning;
    /// Its title and, where the one line is not enough, its description in the JSON Schema.
    std::string_view title;
    std::string_view schemaDescription;
    /// The JSON Schema's pattern for a text value the agent reads in a restricted form.
    std::string_view pattern;
    /// The value is never printed (LDAPPassword).
    bool secret = false;
};

/// The key table: one row per ConfigKey, in its order. docs/settings.md's table and
/// docs/settings.schema.json are made from it (quillary-settings-docs).
inline constexpr SettingsKey kSettingsKeys[] = {
    {ConfigKey::UpdateFrequency, "UpdateFrequency", SettingKind::interval, "60m",
     "1 minute to 1 year (the update timer's bounds)", "30m",
     "Time between automatic updates: a bare number counts hours, a number with \"m\" minutes.",
     "Update interval",
     "Time between automatic updates, as text: a bare number counts hours (\"2\"), a number "
     "followed by \"m\" minutes (\"30m\"). The timer runs at least every minute and at most every "
     "year: a shorter interval (zero and negative ones too) is raised to a minute, a longer one "
     "lowered to a year, and quillary-agent --check-config warns about it.",
     "^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?m?$", false},
    {ConfigKey::AllowConfigureDefaultSignatures, "AllowConfigureDefaultSignatures",
     SettingKind::boolean, "true", "", "0",
     "The apply-signatures dialog offers to set the mail client's default signatures.",
     "Offer to set the default signatures", "", "", false},
    {ConfigKey::ConfigureDefaultSignaturesAutomatically, "ConfigureDefaultSignaturesAutomatically",
     SettingKind::boolean, "false", "", "1",
     "Updates set the mail client's default signatures themselves, as the apply dialog's button "
     "does (only with AllowConfigureDefaultSignatures).",
     "Set the default signatures at each update",
     "Updates set the mail client's default signatures themselves, as the apply dialog's button "
     "does, without asking. It has no effect unless AllowConfigureDefaultSignatures is true.",
     "", false},
    {ConfigKey::ShowViewLogMenu, "ShowViewLogMenu", SettingKind::boolean, "true", "", "0",
     "The menu shows \"View Logs\".", "Show \"View Logs\"", "", "", false},
    {ConfigKey::ShowExitMenu, "ShowExitMenu", SettingKind::boolean, "true", "", "0",
     "The menu shows \"Exit\".", "Show \"Exit\"", "", "", false},
    {ConfigKey::ShowConfigurationMenu, "ShowConfigurationMenu", SettingKind::boolean, "true", "",
     "0", "The menu shows \"Configure\".", "Show \"Configure\"", "", "", false},
    {ConfigKey::ShowLaunchAtLogon, "ShowLaunchAtLogon", SettingKind::boolean, "false", "", "1",
     "The menu shows \"Launch Automatically at Login\".", "Show \"Launch Automatically at Login\"",
     "", "", false},
    {ConfigKey::SignatureServerAutodetect, "SignatureServerAutodetect", SettingKind::boolean,
     "false", "", "1",
     "Find the signature server in the directory; SignatureServerAddress is then not used.",
     "Find the server in the directory", "", "", false},
    {ConfigKey::SuppressErrorMessages, "SuppressErrorMessages", SettingKind::boolean, "false", "",
     "1", "Automatic updates show no failure alerts (the menu command still does).",
     "Quiet automatic updates", "", "", false},
    {ConfigKey::SignatureServerAddress, "SignatureServerAddress", SettingKind::text, "", "",
     "signatures.example.com", "Host name or address of the signature server.", "Signature server",
     "", "", false},
    {ConfigKey::SignatureServerPort, "SignatureServerPort", SettingKind::port, "5757", "1 to 65535",
     "5757", "TCP port of the signature server.", "Signature server port", "", "", false},
    {ConfigKey::UserEmailAddress, "UserEmailAddress", SettingKind::address, "", "",
     "alice@example.com",
     "The address to ask for; else the user's own, else the mail client's default account.",
     "E-mail address",
     "The address to ask for; else the user's own, else the mail client's default account. An "
     "empty string here overrides the address the user stored.",
     "", false},
    {ConfigKey::LDAPUser, "LDAPUser", SettingKind::text, "", "", "agent@example.com",
     "Bind name for the directory lookup (used only with LDAPServer).", "Directory bind name", "",
     "", false},
    {ConfigKey::LDAPPassword, "LDAPPassword", SettingKind::text, "", "", "secret",
     "Bind password for the directory lookup (used only with LDAPServer; never logged).",
     "Directory bind password", "", "", true},
    {ConfigKey::LDAPServer, "LDAPServer", SettingKind::text, "", "", "ldaps://dc1.example.com",
     "Directory URL; empty means ldaps://localhost without a bind.", "Directory URL",
     "Directory URL, such as ldaps://dc1.example.com; empty means ldaps://localhost without a "
     "bind.",
     "", false},
    // Its range and pattern are the mail clients' words, from their rows (admin/SettingsReference).
    {ConfigKey::MailClient, "MailClient", SettingKind::text, "auto", "", "thunderbird",
     "Whose signatures the agent keeps (Linux): auto is Thunderbird when the user has a "
     "Thunderbird profile, else Evolution when the user has Evolution mail identities, else KMail "
     "when the user has a KMail identity with an address, else the sandbox store.",
     "Mail client",
     "Whose signatures the agent keeps, on Linux: \"auto\" is Thunderbird when the user has a "
     "Thunderbird profile ($HOME/.thunderbird/profiles.ini), else Evolution when the user has "
     "Evolution mail identities (a [Mail Identity] in ~/.config/evolution/sources), else KMail "
     "when the user has a KMail identity with an address (in ~/.config/emailidentities), else the "
     "sandbox store; \"thunderbird\", \"evolution\", \"kmail\" and \"sandbox\" decide it "
     "outright. The agent "
     "reads the value in any letter case (\"Thunderbird\" is \"thunderbird\"); any other value "
     "counts as \"auto\".",
     "", false},
    {ConfigKey::ThunderbirdProfile, "ThunderbirdProfile", SettingKind::text, "", "", "work",
     "The Thunderbird profile: a folder, or a profile's name in profiles.ini; empty is the "
     "default profile.",
     "Thunderbird profile",
     "The Thunderbird profile whose signatures the agent keeps: an absolute folder, a profile's "
     "Name in profiles.ini, or a folder under $HOME/.thunderbird. Empty means the profile "
     "Thunderbird starts with.",
     "", false},
};

inline constexpr std::size_t kConfigKeyCount = std::size(kSettingsKeys);

/// The row of `key`. Never fails.
constexpr const SettingsKey& settingsKey(ConfigKey key) {
    return kSettingsKeys[static_cast<std::size_t>(key)];
}

namespace detail {
constexpr bool rowsFollowTheEnumeration() {
    for (std::size_t i = 0; i < kConfigKeyCount; ++i)
        if (static_cast<std::size_t>(kSettingsKeys[i].key) != i) return false;
    return static_cast<std::size_t>(ConfigKey::ThunderbirdProfile) + 1 == kConfigKeyCount;
}
}  // namespace detail
static_assert(detail::rowsFollowTheEnumeration(), "one row per ConfigKey, in its order");

/// The type a key's value has: what Config::get and SettingsEvaluation::value return.
template <SettingKind>
struct SettingValue {
    using type = std::string;  // text and address
};
template <>
struct SettingValue<SettingKind::boolean> {
    using type = bool;
};
template <>
struct SettingValue<SettingKind::port> {
    using type = std::int32_t;
};
template <>
struct SettingValue<SettingKind::interval> {
    using type = float;  // minutes
};
template <ConfigKey K>
using SettingType = typename SettingValue<settingsKey(K).kind>::type;

/// Every settings key the agent reads, in the order of the settings reference.
constexpr std::span<const SettingsKey> settingsKeys() { return kSettingsKeys; }

/// The key named exactly `name` (case-sensitive), or null.
const SettingsKey* findSettingsKey(std::string_view name);

/// The known key an unknown `name` was most likely meant to be: the same key in other case, a
/// key with a few letters changed, or a key that contains it; nothing when none is close, and
/// nothing for a name more than twice as long as the longest key.
std::optional<std::string> nearestSettingsKey(std::string_view name);

/// The value syntax of `kind` in a text file, as the reference names it ("integer, 0 is false").
std::string_view textFileType(SettingKind kind);

/// The property-list type of `kind` as the reference and the JSON Schema name it: "boolean",
/// "integer" or "string".
std::string_view propertyListType(SettingKind kind);

/// A settings file the agent looks for, in the order it looks.
struct SettingsFileCandidate {
    std::filesystem::path path;
    bool propertyList = false;
};

/// The three settings files of `sources`, in the order they are looked for: the machine's
/// property list, the machine's text file, the user's text file. Never fails.
std::array<SettingsFileCandidate, 3> settingsFileCandidates(const ConfigSources& sources);

}  // namespace quillary
