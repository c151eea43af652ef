#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/common/IniFile.h"
#include "platform/Error.h"

namespace quillary::mailclient::thunderbird {

/// The profiles a Thunderbird home folder (~/.thunderbird) lists in its profiles.ini, and which
/// of them an installation of Thunderbird starts with.
class ProfilesIni {
  public:
    struct Profile {
        std::string name;              // Name=
        std::filesystem::path folder;  // Path=, made absolute
        bool markedDefault = false;    // Default=1
    };

    /// The profiles of INI text whose relative paths are relative to `home`. Never fails.
    static ProfilesIni parse(std::string_view text, const std::filesystem::path& home);

    /// Reads `home`/profiles.ini, and `home`/installs.ini for the installations' sections when
    /// profiles.ini has none. Fails when profiles.ini cannot be read.
    static platform::Result<ProfilesIni> read(const std::filesystem::path& home);

    /// The [Profile…] sections in file order.
    const std::vector<Profile>& profiles() const { return profiles_; }

    /// The Default= folders of the [Install…] sections, one per installation, in file order.
    const std::vector<std::filesystem::path>& installDefaults() const { return installDefaults_; }

    /// The profile Thunderbird starts with, with no regard to which installation starts it: the
    /// Default= of the first [Install…] section, else the profile marked Default=1, else the
    /// only one. Nothing when none of these names a profile.
    std::optional<std::filesystem::path> defaultProfile() const;

    /// The profile the installation in `installation` (its folder as Thunderbird sees it), which
    /// `usedBy` recognises, starts with. With one [Install…] section its Default=; with several,
    /// the Default= of the section named by the installation's hash (installHash()), else of the
    /// one section whose profile's compatibility.ini names, as LastAppDir, a folder for which
    /// `usedBy` is true; without any, the profile marked Default=1, else the only one. Fails with
    /// a text that asks for the ThunderbirdProfile setting when several sections and no single
    /// one can be told to be the installation's, and when no profile is the default (code
    /// ENOTUNIQ: a choice to make).
    platform::Result<std::filesystem::path> profileOf(
        const std::function<bool(const std::filesystem::path&)>& usedBy,
        const std::filesystem::path& installation) const;

  private:
    std::filesystem::path home_;
    std::vector<Profile> profiles_;
    std::vector<std::filesystem::path> installDefaults_;
    std::vector<std::string> installHashes_;  // each section's installation hash, in that order
};

/// The folder of the installation that last used the profile in `profile`: LastAppDir= of its
/// compatibility.ini, normalised. Empty when it has none or it cannot be read.
std::filesystem::path lastAppDir(const std::filesystem::path& profile);

/// `folder`, normalised, when it is a profile Thunderbird has used: a folder that holds prefs.js or
/// times.json. Fails with "the Thunderbird profile does not exist" when it is no folder and
/// "not a Thunderbird profile: PATH" when it holds neither (as `Path=..` makes of the home).
platform::Result<std::filesystem::path> checkedProfile(const std::filesystem::path& folder);

}  // namespace quillary::mailclient::thunderbird
