#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/MailClientStore.h"
#include "platform/Error.h"

namespace quillary::mailclient {

/// Which store the script object keeps the signatures in, as the settings MailClient and
/// ThunderbirdProfile choose it, and what the script object is told of it.
struct MailClientChoice {
    enum class Client { sandbox, thunderbird, evolution, kmail };

    Client client = Client::sandbox;
    std::filesystem::path profile;  // Thunderbird: the profile folder, empty when none was found
    std::string problem;            // Thunderbird without a profile: why
    /// The problem is a choice to make: several profiles could be meant, ThunderbirdProfile tells.
    bool undecided = false;
    /// Thunderbird: the installation's application.ini, whose version the agent reports.
    std::filesystem::path applicationIni;
    /// "auto" found no mail client: the sandbox stands in. Where it looked for one.
    bool noneFound = false;
    std::vector<std::filesystem::path> lookedIn;

    /// The choice for the settings `mailClient` ("auto", "thunderbird", "evolution" or
    /// "sandbox", in any case; anything else counts as "auto") and `thunderbirdProfile` (a
    /// profile folder or name, see locateThunderbird) for the user whose home is `home`. "auto"
    /// is Thunderbird when a profile is named or a profiles.ini of the system's Thunderbird, the
    /// snap's or the flatpak's exists, else Evolution when the user has Evolution mail
    /// identities, else the sandbox. Never fails: a profile that cannot be found leaves
    /// `profile` empty and says why in `problem`.
    static MailClientChoice resolve(std::string_view mailClient,
                                    std::string_view thunderbirdProfile,
                                    const std::filesystem::path& home);

    /// Whether the setting `mailClient` names a client of the table outright (in any case), so
    /// that nothing is looked for. Never fails.
    static bool namesClient(std::string_view mailClient);

    /// Whether "auto" finds both Thunderbird and Evolution for the user whose home is `home`
    /// (and so takes Thunderbird). Never fails.
    static bool bothClientsFound(std::string_view thunderbirdProfile,
                                 const std::filesystem::path& home);

    /// The variables the script object needs for this choice; with a `problem` they make every
    /// selector fail with it. Never fails.
    std::map<std::string, std::string> environment() const;
};

/// One mail client, a line of the one table of them (mailClients()): how the agent's choice
/// finds it and what it tells the script object, and how the script object makes its store.
/// Null functions have nothing to do.
struct MailClientKind {
    using Store = platform::Result<std::unique_ptr<mailclient::MailClientStore>>;

    std::string_view name;  // its word in the MailClient setting and in QUILLARY_MAILCLIENT
    MailClientChoice::Client client;
    /// Whether "auto" picks it for the settings' profile and the user's home.
    bool (*found)(std::string_view profile, const std::filesystem::path& home);
    /// Fills in where its data is, or why it cannot be found.
    void (*locate)(MailClientChoice& choice, std::string_view profile,
                   const std::filesystem::path& home);
    /// Adds what else the script object is told besides the client's name.
    void (*environment)(const MailClientChoice& choice,
                        std::map<std::string, std::string>& variables);
    /// The script object's store, from its environment; fails when it cannot be found.
    Store (*makeStore)(const std::filesystem::path& executableFolder,
                       mailclient::MailClientStore::Notes notes);
};

/// Every mail client, the sandbox first (the one nothing else found, or no name, means). Never
/// fails.
std::span<const MailClientKind> mailClients();

}  // namespace quillary::mailclient
