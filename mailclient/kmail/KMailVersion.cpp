#include "mailclient/kmail/KMailVersion.h"

#include <cstdlib>
#include <optional>

#include "platform/Files.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace quillary::mailclient::kmail {

namespace {

// The version `cacheFile` keeps for the program of `identity`; none when it keeps another's.
std::optional<std::string> readCache(const std::filesystem::path& cacheFile,
                                     const std::string& identity) {
    auto cached = platform::readWholeFile(cacheFile, 4096);
    if (!cached) return std::nullopt;
    const auto newline = cached->find('\n');
    if (newline == std::string::npos || cached->substr(0, newline) != identity) return std::nullopt;
    std::string version = cached->substr(newline + 1);
    if (!version.empty() && version.back() == '\n') version.pop_back();
    if (version.empty()) return std::nullopt;
    return version;
}

}  // namespace

std::string versionFromOutput(std::string_view output) {
    // "kmail2 5.22.3 (22.12.3)": the program's name, then its version.
    std::string_view line = output.substr(0, output.find('\n'));
    if (!line.starts_with("kmail")) return {};
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return {};
    line.remove_prefix(blank + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line.front() < '0' || line.front() > '9') return {};
    return std::string(line);
}

std::filesystem::path versionCacheFile(const std::filesystem::path& home) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const std::filesystem::path folder = xdg != nullptr && std::filesystem::path(xdg).is_absolute()
                                             ? std::filesystem::path(xdg)
                                             : home / ".cache";
    return folder / "Corvane Quillary Agent" / "kmail-version";
}

std::string installedKMailVersion(const std::filesystem::path& cacheFile) {
    const auto program = platform::programOnPath("kmail");
    if (program.empty()) return {};
    const std::string identity = platform::programIdentity(program);
    if (identity.empty()) return {};
    if (auto cached = cacheFile.empty() ? std::nullopt : readCache(cacheFile, identity))
        return *cached;
    platform::PosixProcessLauncher launcher;
    // Without a display it would not start at all; offscreen it answers in a tenth of a second.
    // Qt's complaints on standard error (no XDG_RUNTIME_DIR, say) would reach the agent's log as
    // errors: they go nowhere. The program travels as an argument, never inside the script.
    auto ran = launcher.run({"/bin/sh",
                             {"-c", "exec \"$0\" --version 2>/dev/null", program.string()},
                             {{"QT_QPA_PLATFORM", "offscreen"}}},
                            "", std::chrono::seconds(20));
    if (!ran || ran->exitStatus != 0) return {};
    std::string version = versionFromOutput(ran->output);
    if (version.empty()) return {};
    if (!cacheFile.empty() && platform::createPrivateDirectories(cacheFile.parent_path()))
        (void)platform::writeFileAtomically(cacheFile, identity + "\n" + version + "\n",
                                            platform::Durability::replacedOnly, 0600);
    return version;
}

}  // namespace quillary::mailclient::kmail
