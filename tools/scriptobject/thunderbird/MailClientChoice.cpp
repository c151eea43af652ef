/*
 * Decides which mail client's store to use and turns the decision into environment variables. An
 * explicit setting is followed, and anything else falls back on what is found in the user's home,
 * Thunderbird before Evolution before the sandbox. Both resolve and bothClientsFound rest on the
 * same detection helper, so they agree on when Thunderbird counts as present.
 */
#include "tools/scriptobject/thunderbird/MailClientChoice.h"

#include <algorithm>
#include <system_error>

#include "mailclient/evolution/EvolutionFolders.h"
#include "tools/scriptobject/thunderbird/ProfilesIni.h"

namespace quillary::thunderbird {

namespace {

bool sameWord(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal is given no end for b and would otherwise
    // read past a shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   // Folds ASCII letters only, whatever the locale: 'A' is 65 and becomes 97, 'a'.
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
               };
               return lower(x) == lower(y);
           });
}

bool hasThunderbird(std::string_view thunderbirdProfile, const std::filesystem::path& folder) {
    std::error_code error;
    // A named profile counts without a look at the disk. The error_code overload makes a folder
    // that cannot be examined count as absent instead of throwing.
    return !thunderbirdProfile.empty() || std::filesystem::exists(folder / "profiles.ini", error);
}

}  // namespace

bool MailClientChoice::bothClientsFound(std::string_view thunderbirdProfile,
                                        const std::filesystem::path& home) {
    return hasThunderbird(thunderbirdProfile, home / ".thunderbird") &&
           evolution::hasMailIdentities(evolution::configFolder(home));
}

MailClientChoice MailClientChoice::resolve(std::string_view mailClient,
                                           std::string_view thunderbirdProfile,
                                           const std::filesystem::path& home) {
    MailClientChoice choice;
    const std::filesystem::path thunderbirdHome = home / ".thunderbird";
    if (sameWord(mailClient, "sandbox")) return choice;
    const bool askedForEvolution = sameWord(mailClient, "evolution");
    // Entered for "evolution", or for an automatic choice that finds no Thunderbird; an explicit
    // "thunderbird" never gets here.
    if (askedForEvolution || (!sameWord(mailClient, "thunderbird") &&
                              !hasThunderbird(thunderbirdProfile, thunderbirdHome))) {
        // An explicit request is followed even without mail identities. The automatic choice needs
        // them, and otherwise the default client, the sandbox, stays.
        if (askedForEvolution || evolution::hasMailIdentities(evolution::configFolder(home)))
            choice.client = Client::evolution;
        return choice;
    }
    // Set before the profile is looked up, so a failed lookup still reports Thunderbird, with the
    // reason, and does not fall through to another client.
    choice.client = Client::thunderbird;
    if (auto folder = findProfile(thunderbirdHome, thunderbirdProfile))
        choice.profile = *folder;
    else
        choice.problem = folder.error().describe();
    return choice;
}

std::map<std::string, std::string> MailClientChoice::environment() const {
    if (client == Client::sandbox) return {{std::string(kClientVariable), "sandbox"}};
    if (client == Client::evolution) return {{std::string(kClientVariable), "evolution"}};
    // The profile variable is present even when no profile was found; its value is then empty.
    return {{std::string(kClientVariable), "thunderbird"},
            {std::string(kProfileVariable), profile.string()}};
}

}  // namespace quillary::thunderbird
