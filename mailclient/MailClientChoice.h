#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quillary::thunderbird {

/// Which store the script object keeps the signatures in, as the settings MailClient and
/// ThunderbirdProfile choose it, and what the script object is told of it.
struct MailClientChoice {
    enum class Client { sandbox, thunderbird };

    Client client = Client::sandbox;
    std::filesystem::path profile;  // Thunderbird: the profile folder, empty when none was found
    std::string problem;            // Thunderbird without a profile: why

    /// The choice for the settings `mailClient` ("auto", "thunderbird" or "sandbox", in any
    /// case; anything else counts as "auto") and `thunderbirdProfile` (a profile folder or
    /// name, see findProfile) for the user whose home is `home`. "auto" is Thunderbird when a
    /// profile is named or $HOME/.thunderbird/profiles.ini exists. Never fails: a profile that
    /// cannot be found leaves `profile` empty and says why in `problem`.
    static MailClientChoice resolve(std::string_view mailClient,
                                    std::string_view thunderbirdProfile,
                                    const std::filesystem::path& home);

    /// The variables the script object needs for this choice. Never fails.
    std::map<std::string, std::string> environment() const;
};

}  // namespace quillary::thunderbird
