/*
 * Tells what can be learned about Evolution from its files and the installed program alone: where
 * its configuration lies, which mail identities it has and with which signatures, and its version.
 * configFolder only fetches the environment variable and leaves the rule to configFolderFor. The
 * two readers of the sources folder parse .source files there as key files and treat a folder they
 * cannot list as an empty one. The version comes from running the program, or from a cache file
 * that counts only for that same program.
 */
#include "mailclient/evolution/EvolutionFolders.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "mailclient/common/IniFile.h"
#include "platform/Files.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace quillary::mailclient::evolution {

namespace {

bool holdsMailIdentity(const std::filesystem::path& file) {
    auto keys = common::IniFile::read(file, common::IniFile::Dialect::keyFile);
    return keys && keys->hasGroup("Mail Identity");
}

// Each failure gives an empty string: the run itself fails (it is given ten seconds), the exit
// status is not 0, or the output does not begin with the expected name.
std::string askVersion(const std::filesystem::path& program) {
    platform::PosixProcessLauncher launcher;
    auto ran = launcher.run({program, {"--version"}}, "", std::chrono::seconds(10));
    if (!ran || ran->exitStatus != 0) return {};
    // "evolution 3.46.4-2+deb12u1 \n"
    std::string_view said = ran->output;
    constexpr std::string_view kName = "evolution ";
    if (!said.starts_with(kName)) return {};
    said.remove_prefix(kName.size());
    // In the sample above the prefix takes 10 characters and the next blank is then at 16, which
    // leaves "3.46.4-2+deb12u1". Without a blank, end is npos and substr takes the whole rest.
    const auto end = said.find_first_of(" \t\r\n");
    return std::string(said.substr(0, end));
}

}  // namespace

std::string installedEvolutionVersion(const std::filesystem::path& cacheFile, std::string* unkept) {
    const auto found = platform::programOnPath("evolution");
    if (found.empty()) return {};
    std::error_code error;
    // Links are resolved so that the path kept and compared names the real file; if that fails,
    // the path as found serves.
    std::filesystem::path program = std::filesystem::canonical(found, error);
    if (error) program = found;
    if (cacheFile.empty()) return askVersion(program);

    constexpr std::string_view kGroup = "Evolution";
    // An empty identity cannot show that the program is still the same one, so the cache is then
    // neither used nor written.
    const std::string identity = platform::programIdentity(program);
    auto kept = common::IniFile::load(cacheFile, common::IniFile::Dialect::keyFile);
    if (kept && !identity.empty() && kept->value(kGroup, "Program") == program.string() &&
        kept->value(kGroup, "Identity") == identity)
        if (auto version = kept->value(kGroup, "Version"); version && !version->empty())
            return *version;
    std::string version = askVersion(program);
    // An empty version is not kept, so a failed attempt is repeated at the next call instead of
    // being remembered.
    if (version.empty() || identity.empty()) return version;
    common::IniFile keys(common::IniFile::Dialect::keyFile);
    keys.set(kGroup, "Program", program.string());
    keys.set(kGroup, "Identity", identity);
    keys.set(kGroup, "Version", version);
    const std::string text =
        "# Corvane Quillary Agent: what `evolution --version` told, for that program as it "
        "was.\n" +
        keys.text();
    // Only into a folder the agent keeps anyway: a reading selector makes none.
    if (std::filesystem::is_directory(cacheFile.parent_path(), error))
        (void)platform::writeFileAtomically(cacheFile, text, platform::Durability::replacedOnly);
    else if (unkept != nullptr)
        *unkept = text;
    return version;
}

// "/srv/cfg" gives /srv/cfg/evolution, while "cfg" and the empty string are not absolute and give
// .config/evolution under `home`.
std::filesystem::path configFolderFor(const std::filesystem::path& home,
                                      std::string_view xdgConfigHome) {
    // GLib's rule, which Evolution follows: a relative XDG_CONFIG_HOME is ignored.
    if (std::filesystem::path(xdgConfigHome).is_absolute())
        return std::filesystem::path(xdgConfigHome) / "evolution";
    return home / ".config" / "evolution";
}

std::filesystem::path configFolder(const std::filesystem::path& home) {
    // getenv gives null for an unset variable, and a string_view must not be built from null.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    return configFolderFor(home, xdg != nullptr ? xdg : "");
}

bool hasMailIdentities(const std::filesystem::path& configFolder) {
    std::error_code error;
    // With an error code the iterator does not throw: a missing folder yields the end at once, and
    // a failed step ends the loop.
    for (std::filesystem::directory_iterator entry(configFolder / "sources", error), end;
         !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() == ".source" && holdsMailIdentity(entry->path())) return true;
    }
    return false;
}

// Works in two passes, because a folder is listed in no particular order and an identity may come
// before its signature. Until the second pass, `signature` holds the signature's identifier, not
// its name.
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
    // With "s1" -> "Work" collected, "s1" becomes "Work", an empty identifier becomes "none", and
    // an unmatched "s2" becomes "s2 (no such signature)".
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
