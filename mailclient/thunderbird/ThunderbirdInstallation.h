#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quillary::mailclient::thunderbird {

/// One packaging of Thunderbird as a user has it: where it keeps the user's profiles and where
/// its program's application.ini may be.
struct ThunderbirdInstallation {
    std::string_view packaging;  // "system", "snap" or "flatpak"
    /// The folder of profiles.ini ($HOME/.thunderbird for the system's packages).
    std::filesystem::path home;
    /// Where its application.ini may be, the likeliest first.
    std::vector<std::filesystem::path> programFolders;
    /// The program folder as Thunderbird itself sees it (and records as LastAppDir in a profile's
    /// compatibility.ini), when that is not the folder seen from outside; empty otherwise.
    std::filesystem::path seenInside;

    /// The application.ini of the first program folder that has one; else that of the first
    /// folder. Never fails.
    std::filesystem::path applicationIni() const;
    /// Whether a program folder holds an application.ini.
    bool installed() const;
    /// Whether a profile last used by the program in `lastAppDir` was used by this one. Never
    /// fails.
    bool ran(const std::filesystem::path& lastAppDir) const;
};

/// The packagings the agent knows, for the user whose home is `home`: the system's (Debian's
/// package, or a Mozilla archive in /opt) in `home`/.thunderbird, Ubuntu's snap in
/// `home`/snap/thunderbird/common/.thunderbird and Flathub's flatpak in
/// `home`/.var/app/org.mozilla.Thunderbird/.thunderbird. Never fails.
std::vector<ThunderbirdInstallation> thunderbirdInstallations(const std::filesystem::path& home);

/// The profile the agent uses and the installation whose version it reports.
struct ThunderbirdLocation {
    std::filesystem::path profile;
    std::filesystem::path applicationIni;
};

/// The profile for the setting `choice` (see ThunderbirdProfile) of the user whose home is
/// `home`. Empty: the profile that the user's Thunderbird starts with, of the packaging with a
/// profiles.ini and its program installed (else of the first with a profiles.ini); with several
/// such packagings, the profile used last (its prefs.js written last). An absolute folder:
/// itself. Otherwise the profile of that Name= in a profiles.ini, else the folder of that name
/// under a packaging's home. Fails with a readable text when no profile can be told (code
/// ENOTUNIQ when it is a choice to make: two packagings' profiles used at the same time, a Name=
/// in two profiles.ini), the folder does not exist, or it is not a profile Thunderbird has used
/// (checkedProfile).
platform::Result<ThunderbirdLocation> locateThunderbird(const std::filesystem::path& home,
                                                        std::string_view choice);

/// Whether a packaging's home of the user holds a profiles.ini. Never fails.
bool thunderbirdProfilesFound(const std::filesystem::path& home);

/// The version in the [App] section of an installed Thunderbird's application.ini; empty when
/// the file is missing, unreadable or names none.
std::string applicationVersion(const std::filesystem::path& applicationIni);

}  // namespace quillary::mailclient::thunderbird
