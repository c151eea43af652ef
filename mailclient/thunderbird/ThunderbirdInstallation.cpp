#include "mailclient/thunderbird/ThunderbirdInstallation.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "mailclient/common/IniFile.h"
#include "mailclient/thunderbird/ProfilesIni.h"

namespace quillary::mailclient::thunderbird {

namespace {

bool present(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

// The same folder, by name or, when both exist, by what their links lead to.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

// The profile in `folder` of `installation`, when it is one.
platform::Result<ThunderbirdLocation> located(const ThunderbirdInstallation& installation,
                                              const std::filesystem::path& folder) {
    auto checked = checkedProfile(folder);
    if (!checked) return std::unexpected(checked.error());
    return ThunderbirdLocation{std::move(*checked), installation.applicationIni()};
}

// The installation whose home holds `folder`; the system's when none does.
const ThunderbirdInstallation& owner(const std::vector<ThunderbirdInstallation>& installations,
                                     const std::filesystem::path& folder) {
    for (const ThunderbirdInstallation& installation : installations) {
        const auto inside = folder.lexically_relative(installation.home);
        if (!inside.empty() && *inside.begin() != "..") return installation;
    }
    return installations.front();
}

}  // namespace

std::filesystem::path ThunderbirdInstallation::applicationIni() const {
    for (const auto& folder : programFolders)
        if (present(folder / "application.ini")) return folder / "application.ini";
    return programFolders.front() / "application.ini";
}

bool ThunderbirdInstallation::installed() const { return present(applicationIni()); }

bool ThunderbirdInstallation::ran(const std::filesystem::path& lastAppDir) const {
    if (packaging == "snap") {
        // Each revision of the snap has a folder of its own: any of them is the snap.
        const auto inside = lastAppDir.lexically_normal().lexically_relative("/snap/thunderbird");
        return !inside.empty() && *inside.begin() != "..";
    }
    if (!seenInside.empty()) return sameFolder(lastAppDir, seenInside);
    return sameFolder(lastAppDir, applicationIni().parent_path());
}

std::vector<ThunderbirdInstallation> thunderbirdInstallations(const std::filesystem::path& home) {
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

bool thunderbirdProfilesFound(const std::filesystem::path& home) {
    for (const ThunderbirdInstallation& installation : thunderbirdInstallations(home))
        if (present(installation.home / "profiles.ini")) return true;
    return false;
}

platform::Result<ThunderbirdLocation> locateThunderbird(const std::filesystem::path& home,
                                                        std::string_view choice) {
    const auto installations = thunderbirdInstallations(home);
    if (!choice.empty() && std::filesystem::path(choice).is_absolute()) {
        const auto folder = std::filesystem::path(choice).lexically_normal();
        return located(owner(installations, folder), folder);
    }
    // The packagings that list profiles, the installed ones first.
    std::vector<std::pair<const ThunderbirdInstallation*, ProfilesIni>> listed;
    std::optional<platform::Error> unreadable;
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
        const auto& [installation, ini] = listed.front();
        auto folder = ini.profileOf(
            [&](const std::filesystem::path& used) { return installation->ran(used); },
            installation->seenInside.empty() ? installation->applicationIni().parent_path()
                                             : installation->seenInside);
        if (!folder) return std::unexpected(folder.error());
        return located(*installation, *folder);
    }
    for (const auto& [installation, ini] : listed)
        for (const ProfilesIni::Profile& profile : ini.profiles())
            if (profile.name == choice) return located(*installation, profile.folder);
    for (const ThunderbirdInstallation& installation : installations) {
        const auto folder = (installation.home / choice).lexically_normal();
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) return located(installation, folder);
    }
    return located(installations.front(), (installations.front().home / choice).lexically_normal());
}

std::string applicationVersion(const std::filesystem::path& applicationIni) {
    auto ini = common::IniFile::read(applicationIni);
    if (!ini) return {};
    return ini->value("App", "Version").value_or("");
}

}  // namespace quillary::mailclient::thunderbird
