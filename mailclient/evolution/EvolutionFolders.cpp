#include "mailclient/evolution/EvolutionFolders.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "mailclient/common/IniFile.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace quillary::mailclient::evolution {

namespace {

bool holdsMailIdentity(const std::filesystem::path& file) {
    auto keys = common::IniFile::read(file, common::IniFile::Dialect::keyFile);
    return keys && keys->hasGroup("Mail Identity");
}

// The program as the shell would run it: the first executable "evolution" on the PATH.
std::filesystem::path programOnPath(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        const auto program = std::filesystem::path(folder.empty() ? "." : folder) / name;
        std::error_code error;
        if (std::filesystem::is_regular_file(program, error) &&
            ::access(program.c_str(), X_OK) == 0)
            return program;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string installedEvolutionVersion() {
    const auto program = programOnPath("evolution");
    if (program.empty()) return {};
    platform::PosixProcessLauncher launcher;
    auto ran = launcher.run({program, {"--version"}}, "", std::chrono::seconds(10));
    if (!ran || ran->exitStatus != 0) return {};
    // "evolution 3.46.4-2+deb12u1 \n"
    std::string_view said = ran->output;
    constexpr std::string_view kName = "evolution ";
    if (!said.starts_with(kName)) return {};
    said.remove_prefix(kName.size());
    const auto end = said.find_first_of(" \t\r\n");
    return std::string(said.substr(0, end));
}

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
