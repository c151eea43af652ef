#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/common/IniFile.h"

namespace quillary::mailclient::kmail {

/// One KMail identity: a "[Identity #N]" group of the identities file.
struct KMailIdentity {
    std::string group;        // its group in the file
    std::string name;         // "Identity", what KMail shows and its command line takes
    std::string address;      // "Email Address"
    std::string uoid;         // "uoid", KMail's stable identifier (empty in a hand-made file)
    bool sharedUoid = false;  // another identity has the same (a group copied by hand)
};

/// KConfig text (the identities file, the agent's record) as an INI file to read and change.
/// Never fails.
inline common::IniFile parseKConfig(std::string_view text) {
    return common::IniFile::parse(text, common::IniFile::Dialect::kconfig);
}

/// The folder KDE programs keep their configuration in for the user whose home is `home`:
/// $XDG_CONFIG_HOME when it is absolute, else `home`/.config. Never fails.
std::filesystem::path kdeConfigFolder(const std::filesystem::path& home);

/// KMail's identities file in the configuration folder `configFolder`. Never fails.
std::filesystem::path identitiesFile(const std::filesystem::path& configFolder);

/// The folder the agent keeps its KMail signatures, record and lock in, inside the configuration
/// folder `configFolder`. Never fails.
inline std::filesystem::path agentFolderIn(const std::filesystem::path& configFolder) {
    return configFolder / "Corvane Quillary Agent" / "KMail";
}

/// The agent's record of the identities it serves (their own keys, the signature it gave them)
/// inside the configuration folder `configFolder`. Never fails.
inline std::filesystem::path agentRecordFile(const std::filesystem::path& configFolder) {
    return agentFolderIn(configFolder) / "Identities";
}

/// The identity keys the agent sets, and so keeps and gives back.
inline constexpr std::array<std::string_view, 4> kOwnedKeys = {"Signature Type", "Inline Signature",
                                                               "Inlined Html", "Signature Enabled"};
/// The one of them that holds the signature's content.
inline constexpr std::size_t kContentKey = 1;

/// The values the agent gives those keys of an identity for `content`. Never fails.
inline std::array<std::string, 4> agentValues(std::string_view content) {
    return {"inline", std::string(content), "true", "true"};
}

/// The record's keys of an identity the agent serves: the name of the new-message signature it
/// gave the identity, and the content it wrote into it.
inline constexpr std::string_view kRecordSignatureKey = "Signature";
inline constexpr std::string_view kRecordAppliedKey = "Applied";

/// The group of `identity` in the agent's record: its uoid, or its group in the identities file
/// when it has none, shares it with another identity (each keeps its own signature) or has a
/// line break in it (no group name). Never fails.
inline std::string agentRecordGroup(const KMailIdentity& identity) {
    return identity.uoid.empty() || identity.sharedUoid ||
                   identity.uoid.find('\n') != std::string::npos
               ? "group " + identity.group
               : identity.uoid;
}

/// The identities of an identities file, in the file's order (those sharing a uoid say so).
/// Never fails.
std::vector<KMailIdentity> identitiesIn(const common::IniFile& file);

/// The identities whose address is `address` (ignoring ASCII case). Never fails.
std::vector<KMailIdentity> identitiesWithAddress(const common::IniFile& file,
                                                 std::string_view address);

/// The address of the default identity ("[General] Default Identity", else the first identity,
/// as KMail falls back); empty when there is none. Never fails.
std::string defaultIdentityAddress(const common::IniFile& file);

/// Whether the identities file in `configFolder` has an identity with an address (what tells
/// that the user uses KMail). Never fails: an unreadable file has none.
bool hasIdentityWithAddress(const std::filesystem::path& configFolder);

}  // namespace quillary::mailclient::kmail
