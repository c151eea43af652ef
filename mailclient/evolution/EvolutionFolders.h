#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::mailclient::evolution {

/// Evolution's configuration folder for the user whose home is `home`: $XDG_CONFIG_HOME/evolution
/// when that variable holds an absolute path, else `home`/.config/evolution. Never fails.
std::filesystem::path configFolder(const std::filesystem::path& home);

/// The same for a process whose HOME and XDG_CONFIG_HOME are given (empty when unset).
std::filesystem::path configFolderFor(const std::filesystem::path& home,
                                      std::string_view xdgConfigHome);

/// A mail identity as its source file says, for the administrator's reports.
struct IdentityFile {
    std::string uid;
    std::string address;
    std::string signature;  // the name its signature is shown as, or "none"
};

/// The mail identities in `configFolder`/sources, ordered by identifier, read as files without
/// the data server (a file that cannot be read is left out). Never fails.
std::vector<IdentityFile> identityFiles(const std::filesystem::path& configFolder);

/// Whether `configFolder`/sources holds a source file with a [Mail Identity] group, the sign
/// that the user has set Evolution up for mail. A missing or unreadable folder holds none.
bool hasMailIdentities(const std::filesystem::path& configFolder);

/// The version of the installed Evolution as `evolution --version` tells it, without starting
/// Evolution; empty when it is not installed or says nothing usable. With a `cacheFile`, an
/// answer kept there for the same program is used, and a new one kept there when its folder
/// exists, else its text put in `unkept` for the caller to keep later. Never fails.
std::string installedEvolutionVersion(const std::filesystem::path& cacheFile = {},
                                      std::string* unkept = nullptr);

}  // namespace quillary::mailclient::evolution
