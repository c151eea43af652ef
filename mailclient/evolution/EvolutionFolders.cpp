#include "mailclient/evolution/EvolutionFolders.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "mailclient/common/IniFile.h"

namespace quillary::mailclient::evolution {

namespace {

bool holdsMailIdentity(const std::filesystem::path& file) {
    auto keys = common::IniFile::read(file, common::IniFile::Dialect::keyFile);
    return keys && keys->hasGroup("Mail Identity");
}

}  // namespace

std::filesystem::path configFolderFor(const std::filesystem::path& home,
                                      std::string_view xdgConfigHome) {
    // GLib's rule, which Evolution follows: a relative XDG_CONFIG_HOME is ignored.
    if (std::filesystem::path(xdgConfigHome).is_absolute())
        return std::filesystem::path(xdgConfigHome) / "evolution";
    return home / ".config" / "evolution";
}

std::filesystem::path configFolder(const std::filesystem::path& home) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    return configFolderFor(home, xdg != nullptr ? xdg : "");
}

bool hasMailIdentities(const std::filesystem::path& configFolder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(configFolder / "sources", error), end;
         !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() == ".source" && holdsMailIdentity(entry->path())) return true;
    }
    return false;
}

std::vector<IdentityFile> identityFiles(const std::filesystem::path& configFolder) {
    std::vector<IdentityFile> identities;
    std::map<std::string, std::string> signatures;  // identifier -> display name
    std::error_code error;
    for (std::filesystem::directory_iterator entry(configFolder / "sources", error), end;
         !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() != ".source" || entry->is_symlink()) continue;
        auto keys = common::IniFile::read(entry->path(), common::IniFile::Dialect::keyFile);
        if (!keys || !keys->fault().empty()) continue;
        const std::string uid = entry->path().stem().string();
        if (keys->hasGroup("Mail Signature"))
            signatures[uid] = keys->value("Data Source", "DisplayName").value_or(uid);
        if (keys->hasGroup("Mail Identity"))
            identities.push_back({uid, keys->value("Mail Identity", "Address").value_or(""),
                                  keys->value("Mail Identity", "SignatureUid").value_or("")});
    }
    for (IdentityFile& identity : identities) {
        auto found = signatures.find(identity.signature);
        identity.signature = identity.signature.empty() || identity.signature == "none" ? "none"
                             : found != signatures.end()
                                 ? found->second
                                 : identity.signature + " (no such signature)";
    }
    std::sort(identities.begin(), identities.end(),
              [](const IdentityFile& a, const IdentityFile& b) { return a.uid < b.uid; });
    return identities;
}

}  // namespace quillary::mailclient::evolution
