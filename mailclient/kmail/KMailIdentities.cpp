#include "mailclient/kmail/KMailIdentities.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "mailclient/common/AddressMatch.h"
#include "platform/Files.h"

namespace quillary::mailclient::kmail {

namespace {

constexpr std::string_view kIdentityGroup = "Identity #";

}  // namespace

std::filesystem::path kdeConfigFolder(const std::filesystem::path& home) {
    // Qt's rule, which KDE programs follow: a relative XDG_CONFIG_HOME is ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return xdg;
    return home / ".config";
}

std::filesystem::path identitiesFile(const std::filesystem::path& configFolder) {
    return configFolder / "emailidentities";
}

std::vector<KMailIdentity> identitiesIn(const common::IniFile& file) {
    std::vector<KMailIdentity> identities;
    for (std::string& group : file.groups()) {
        if (!group.starts_with(kIdentityGroup)) continue;
        KMailIdentity identity;
        identity.name = file.value(group, "Identity").value_or("");
        identity.address = file.value(group, "Email Address").value_or("");
        identity.uoid = file.value(group, "uoid").value_or("");
        identity.group = std::move(group);
        identities.push_back(std::move(identity));
    }
    std::map<std::string_view, int> uses;
    for (const KMailIdentity& identity : identities) ++uses[identity.uoid];
    for (KMailIdentity& identity : identities) identity.sharedUoid = uses[identity.uoid] > 1;
    return identities;
}

std::vector<KMailIdentity> identitiesWithAddress(const common::IniFile& file,
                                                 std::string_view address) {
    auto identities = identitiesIn(file);
    std::erase_if(identities, [&](const KMailIdentity& identity) {
        return identity.address.empty() || !common::sameAddress(identity.address, address);
    });
    return identities;
}

std::string defaultIdentityAddress(const common::IniFile& file) {
    const auto identities = identitiesIn(file);
    if (identities.empty()) return {};
    const auto chosen = file.value("General", "Default Identity");
    for (const KMailIdentity& identity : identities)
        if (chosen && !chosen->empty() && identity.uoid == *chosen) return identity.address;
    return identities.front().address;
}

bool hasIdentityWithAddress(const std::filesystem::path& configFolder) {
    auto text = platform::readWholeFile(identitiesFile(configFolder));
    if (!text) return false;
    const auto identities = identitiesIn(parseKConfig(*text));
    return std::any_of(identities.begin(), identities.end(),
                       [](const KMailIdentity& identity) { return !identity.address.empty(); });
}

}  // namespace quillary::mailclient::kmail
