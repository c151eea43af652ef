#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quillary::thunderbird {

/// Which store the script object keeps the signatures in, as the settings MailClient and
/// ThunderbirdProfile choose it, and what the script object is told of it.
struct MailClientChoice {
    enum class Client { sandbox, thunderbird, evolution };

    /// The environment variable that names the client to the script object.
    static constexpr std::string_view kClientVariable = "QUILLARY_MAILCLIENT";
    /// The environment variable that names the Thunderbird profile folder to it.
    static constexpr std::string_view kProfileVariable = "QUILLARY_THUNDERBIRD_PROFILE";

    Client client = Client::sandbox;
    std::filesystem::path profile;  // Thunderbird: the profile folder, empty when none was found
    std::string problem;            // Thunderbird without a profile: why

    /// The choice for the settings `mailClient` ("auto", "thunderbird", "evolution" or
    /// "sandbox", in any case; anything else counts as "auto") and `thunderbirdProfile` (a
    /// profile folder or name, see findProfile) for the user whose home is `home`. "auto" is
    /// Thunderbird when a profile is named or $HOME/.thunderbird/profiles.ini exists, else
    /// Evolution when the user has Evolution mail identities, else the sandbox. Never fails: a
    /// profile that cannot be found leaves `profile` empty and says why in `problem`.
    static MailClientChoice resolve(std::string_view mailClient,
                                    std::string_view thunderbirdProfile,
                                    const std::filesystem::path& home);

    /// Whether "auto" finds both Thunderbird and Evolution for the user whose home is `home`
    /// (and so takes Thunderbird). Never fails.
    static bool bothClientsFound(std::string_view thunderbirdProfile,
                                 const std::filesystem::path& home);

    /// The variables the script object needs for this choice. Never fails.
    std::map<std::string, std::string> environment() const;
};

}  // namespace quillary::thunderbird
