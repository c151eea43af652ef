#include "mailclient/evolution/EvolutionFolders.h"

#include <cstdlib>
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

}  // namespace quillary::mailclient::evolution
