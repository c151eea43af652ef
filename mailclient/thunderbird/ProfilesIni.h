#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/thunderbird/IniFile.h"
#include "platform/Error.h"

namespace quillary::thunderbird {

/// The profiles a Thunderbird home folder (~/.thunderbird) lists in its profiles.ini, and which
/// of them Thunderbird starts with.
class ProfilesIni {
  public:
    struct Profile {
        std::string name;              // Name=
        std::filesystem::path folder;  // Path=, made absolute
        bool markedDefault = false;    // Default=1
    };

    /// The profiles of INI text whose relative paths are relative to `home`. Never fails.
    static ProfilesIni parse(std::string_view text, const std::filesystem::path& home);

    /// Reads `home`/profiles.ini. Fails when it cannot be read.
    static platform::Result<ProfilesIni> read(const std::filesystem::path& home);

    /// The [Profile…] sections in file order.
    const std::vector<Profile>& profiles() const { return profiles_; }

    /// The profile Thunderbird starts with: the Default= of the first [Install…] section (the
    /// profile an installation was given), else the profile marked Default=1, else the only
    /// one. Nothing when none of these names a profile.
    std::optional<std::filesystem::path> defaultProfile() const;

  private:
    std::filesystem::path home_;
    std::vector<Profile> profiles_;
    std::optional<std::filesystem::path> installDefault_;
};

/// The profile folder the agent uses: with `choice` empty the default profile of
/// `home`/profiles.ini; otherwise `choice` itself when it is an absolute path, else the profile
/// of that Name in profiles.ini, else `home`/`choice`. Fails with a readable text when no
/// profile can be told or the folder does not exist.
platform::Result<std::filesystem::path> findProfile(const std::filesystem::path& home,
                                                    std::string_view choice);

}  // namespace quillary::thunderbird
