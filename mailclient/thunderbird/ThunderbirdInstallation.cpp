/*
 * Finds the Thunderbird profile to work with across three packagings: the system's, the snap and
 * the flatpak. A fixed table describes where each keeps its home and its program, and
 * locateThunderbird() combines that table with the profiles.ini files that exist and the caller's
 * choice. An explicit choice is resolved directly; without one, each candidate packaging names its
 * own profile and the most recently used wins. Whatever the route, the folder passes the profile
 * check before it is returned together with the path of application.ini, from which the version
 * can then be read.
 */
#include "mailclient/thunderbird/ThunderbirdInstallation.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "mailclient/common/IniFile.h"
#include "mailclient/thunderbird/ProfilesIni.h"

namespace quillary::mailclient::thunderbird {

namespace {

// A path that cannot be examined, for instance for lack of permission, counts as absent instead of
// throwing.
bool present(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

// The same folder, by name or, when both exist, by what their links lead to.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    // The error is ignored on purpose: when a folder does not exist, equivalent() returns false,
    // and two different names are then two different folders.
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// The profile in `folder` of `installation`, when it is one.
platform::Result<ThunderbirdLocation> located(const ThunderbirdInstallation& installation,
                                              const std::filesystem::path& folder) {
    // The check sits here because every way through locateThunderbird() that yields a location
    // ends in this function.
    auto checked = checkedProfile(folder);
    if (!checked) return std::unexpected(checked.error());
    return ThunderbirdLocation{std::move(*checked), installation.applicationIni()};
}

// The installation whose home holds `folder`; the system's when none does.
const ThunderbirdInstallation& owner(const std::vector<ThunderbirdInstallation>& installations,
                                     const std::filesystem::path& folder) {
    for (const ThunderbirdInstallation& installation : installations) {
        // With a home of H/.thunderbird, H/.thunderbird/abc gives "abc" and is inside, while
        // H/mail gives "../mail" and is not. The result is empty when no relative path exists, as
        // between an absolute and a relative one.
        const auto inside = folder.lexically_relative(installation.home);
        if (!inside.empty() && *inside.begin() != "..") return installation;
    }
    return installations.front();
}

// When Thunderbird last used the profile in `folder`: when it last wrote prefs.js (it does as it
// quits), else compatibility.ini (written as it starts); the earliest time when neither is there.
std::filesystem::file_time_type lastUsed(const std::filesystem::path& folder) {
    // The order matters: the first file whose time can be read decides, even if the other is
    // newer.
    for (const char* file : {"prefs.js", "compatibility.ini"}) {
        std::error_code error;
        const auto time = std::filesystem::last_write_time(folder / file, error);
        if (!error) return time;
    }
    return std::filesystem::file_time_type::min();
}

}  // namespace

// The first program folder that holds the file wins, so the order of programFolders is an order of
// preference. When none does, the path in the first folder is returned although nothing is there;
// the list must therefore not be empty, and installed() has to test the result again.
std::filesystem::path ThunderbirdInstallation::applicationIni() const {
    for (const auto& folder : programFolders)
        if (present(folder / "application.ini")) return folder / "application.ini";
    return programFolders.front() / "application.ini";
}

bool ThunderbirdInstallation::installed() const { return present(applicationIni()); }

// Tells whether a LastAppDir value belongs to this packaging. An empty value, from a profile
// without one, matches none of the three.
bool ThunderbirdInstallation::ran(const std::filesystem::path& lastAppDir) const {
    if (packaging == "snap") {
        // Each revision of the snap has a folder of its own: any of them is the snap.
        const auto inside = lastAppDir.lexically_normal().lexically_relative("/snap/thunderbird");
        return !inside.empty() && *inside.begin() != "..";
    }
    // The flatpak's Thunderbird records the path it sees inside its sandbox, which differs from
    // where the same program lies on the host, so the host path would not match.
    if (!seenInside.empty()) return sameFolder(lastAppDir, seenInside);
    return sameFolder(lastAppDir, applicationIni().parent_path());
}

// The order carries meaning: the system's entry must stay first, since owner() and
// locateThunderbird() fall back to front(), and the order also decides which home is searched
// first for a relative folder.
std::vector<ThunderbirdInstallation> thunderbirdInstallations(const std::filesystem::path& home) {
    // Kept relative so that it can be appended to both roots; an absolute path on the right of "/"
    // would replace the left side.
    const std::filesystem::path flatpak = "app/org.mozilla.Thunderbird/current/active/files";
    return {
        {"system",
         home / ".thunderbird",
         {"/usr/lib/thunderbird", "/usr/lib64/thunderbird", "/usr/local/lib/thunderbird",
          "/opt/thunderbird"},
         {}},
        {"snap",
         home / "snap" / "thunderbird" / "common" / ".thunderbird",
         {"/snap/thunderbird/current", "/snap/thunderbird/current/usr/lib/thunderbird"},
         {}},
        // A user's own installation first, then the system-wide one.
        {"flatpak",
         home / ".var" / "app" / "org.mozilla.Thunderbird" / ".thunderbird",
         {home / ".local" / "share" / "flatpak" / flatpak / "lib" / "thunderbird",
          std::filesystem::path("/var/lib/flatpak") / flatpak / "lib" / "thunderbird"},
         "/app/lib/thunderbird"},
    };
}

// Only looks for the file and does not read it, so a damaged profiles.ini or one left by an
// uninstalled packaging counts too.
bool thunderbirdProfilesFound(const std::filesystem::path& home) {
    for (const ThunderbirdInstallation& installation : thunderbirdInstallations(home))
        if (present(installation.home / "profiles.ini")) return true;
    return false;
}

// `choice` can be empty (decide by use), an absolute folder, a profile name or a folder relative
// to a packaging's home, tried in that order. A listed name therefore wins over a folder of the
// same name.
platform::Result<ThunderbirdLocation> locateThunderbird(const std::filesystem::path& home,
                                                        std::string_view choice) {
    const auto installations = thunderbirdInstallations(home);
    if (!choice.empty() && std::filesystem::path(choice).is_absolute()) {
        const auto folder = std::filesystem::path(choice).lexically_normal();
        return located(owner(installations, folder), folder);
    }
    // The packagings that list profiles, the installed ones first.
    std::vector<std::pair<const ThunderbirdInstallation*, ProfilesIni>> listed;
    // Keeps the first read failure. It is reported only when no choice was given and no other
    // profiles.ini could be read, so one broken packaging does not block the rest.
    std::optional<platform::Error> unreadable;
    // Two passes put the installed packagings first and keep the table's order within each group.
    // The pointers stored in `listed` refer to `installations`, which must not change from here
    // on.
    for (bool installed : {true, false}) {
        for (const ThunderbirdInstallation& installation : installations) {
            if (installation.installed() != installed) continue;
            if (!present(installation.home / "profiles.ini")) continue;
            auto ini = ProfilesIni::read(installation.home);
            if (ini)
                listed.emplace_back(&installation, std::move(*ini));
            else if (!unreadable)
                unreadable = ini.error();
        }
    }
    if (choice.empty()) {
        if (listed.empty()) {
            if (unreadable) return std::unexpected(*unreadable);
            return std::unexpected(platform::Error{
                ENOENT, (installations.front().home / "profiles.ini").string(),
                "no Thunderbird profiles.ini was found (nor one of the snap or the flatpak)"});
        }
        // Each installed packaging's own profile; with several, the one used last.
        std::vector<std::pair<const ThunderbirdInstallation*, std::filesystem::path>> chosen;
        std::optional<platform::Error> undecided;
        for (const auto& [installation, ini] : listed) {
            // Packagings that are not installed are a last resort: as the installed ones come
            // first, a profile found among those ends the search here.
            if (!chosen.empty() && !installation->installed()) break;
            // The second argument must be the folder as the running program sees it, because the
            // installation's section in profiles.ini is looked up by a hash of it. For the flatpak
            // that is the sandbox path.
            auto folder = ini.profileOf(
                [&](const std::filesystem::path& used) { return installation->ran(used); },
                installation->seenInside.empty() ? installation->applicationIni().parent_path()
                                                 : installation->seenInside);
            if (folder)
                chosen.emplace_back(installation, std::move(*folder));
            else if (!undecided)
                undecided = folder.error();
            if (!installation->installed()) break;  // only the first of those not installed
        }
        // `undecided` is set here: `listed` is not empty, and its first entry either chose a
        // profile or left its error.
        if (chosen.empty()) return std::unexpected(*undecided);
        // Newest first. A profile with neither of the two files has the earliest possible time and
        // ends up last.
        std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
            return lastUsed(a.second) > lastUsed(b.second);
        });
        // Equal times also arise when neither profile has a file to date it by. Picking one would
        // be a guess, so the user is asked for the setting.
        if (chosen.size() > 1 && lastUsed(chosen[0].second) == lastUsed(chosen[1].second))
            return std::unexpected(platform::Error{
                ENOTUNIQ, "",
                "the profiles " + chosen[0].second.string() + " and " + chosen[1].second.string() +
                    " of two Thunderbird packagings cannot be told apart by when they were last "
                    "used: set ThunderbirdProfile to the profile to use"});
        return located(*chosen.front().first, chosen.front().second);
    }
    std::optional<std::pair<const ThunderbirdInstallation*, std::filesystem::path>> named;
    for (const auto& [installation, ini] : listed)
        for (const ProfilesIni::Profile& profile : ini.profiles()) {
            if (profile.name != choice) continue;
            // The same name may appear twice as long as both entries lead to the same folder, for
            // instance through a link. The first match is kept, so an installed packaging's entry
            // comes before that of one not installed.
            if (named && !sameFolder(named->second, profile.folder))
                return std::unexpected(platform::Error{
                    ENOTUNIQ, "",
                    "the profile name " + std::string(choice) + " is in the profiles.ini of " +
                        named->first->home.string() + " and of " + installation->home.string() +
                        ": set ThunderbirdProfile to the profile's folder"});
            if (!named) named.emplace(installation, profile.folder);
        }
    if (named) return located(*named->first, named->second);
    // No profile has this name, so it is tried as a folder: "Profiles/abc" is looked for below
    // each home in the table's order, and the first existing directory is taken, listed in a
    // profiles.ini or not.
    for (const ThunderbirdInstallation& installation : installations) {
        const auto folder = (installation.home / choice).lexically_normal();
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) return located(installation, folder);
    }
    // The folder was found nowhere, so the check in located() runs on the system's home and
    // supplies the error.
    return located(installations.front(), (installations.front().home / choice).lexically_normal());
}

// The Version entry of the [App] section. An empty string covers both an unreadable file, such as
// the path applicationIni() returns for a packaging that is not installed, and a missing entry.
std::string applicationVersion(const std::filesystem::path& applicationIni) {
    auto ini = common::IniFile::read(applicationIni);
    if (!ini) return {};
    return ini->value("App", "Version").value_or("");
}

}  // namespace quillary::mailclient::thunderbird
