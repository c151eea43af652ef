#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/MailClientRow.h"

namespace quillary::mailclient {

/// Which mail client's store the script object keeps the signatures in, as the settings
/// MailClient and ThunderbirdProfile choose it, and what the script object is told of it.
struct MailClientChoice {
    /// The client chosen; never null.
    const MailClientRow* row = mailClientRows().front();
    /// The home of the user it was made for.
    std::filesystem::path home;
    /// Where the client's data is (Thunderbird: the profile folder); empty when none was found.
    std::filesystem::path profile;
    std::string problem;  // the client's data cannot be found: why
    /// The problem is a choice to make: several profiles could be meant, ThunderbirdProfile tells.
    bool undecided = false;
    /// Thunderbird: the installation's application.ini, whose version the agent reports.
    std::filesystem::path applicationIni;
    /// "auto" found no mail client: the sandbox stands in. Where it looked for each, in the
    /// rows' order, and all of those places.
    bool noneFound = false;
    struct Search {
        const MailClientRow* row;
        std::vector<std::filesystem::path> places;
    };
    std::vector<Search> searches;
    std::vector<std::filesystem::path> lookedIn;

    /// The choice for the settings `mailClient` (a row's word in any case, or "auto"; anything
    /// else counts as "auto") and `profile` (ThunderbirdProfile) for the user whose home is
    /// `home`. "auto" is the first row whose client is found, else the sandbox. Never fails: data
    /// that cannot be found leaves `profile` empty and says why in `problem`.
    static MailClientChoice resolve(std::string_view mailClient, std::string_view profile,
                                    const std::filesystem::path& home);

    /// Whether the setting `mailClient` names a client of the rows outright (in any case), so
    /// that nothing is looked for. Never fails.
    static bool namesClient(std::string_view mailClient);

    /// The clients "auto" finds for the user whose home is `home`, in the rows' order (it takes
    /// the first). Never fails.
    static std::vector<const MailClientRow*> foundClients(std::string_view profile,
                                                          const std::filesystem::path& home);

    /// The variables the script object needs for this choice; with a `problem` they make every
    /// selector fail with it. Never fails.
    std::map<std::string, std::string> environment() const;

    /// "no A in P or Q, no B in R and no C in S": where "auto" looked and found nothing. Never
    /// fails.
    std::string whereLooked() const;
};

}  // namespace quillary::mailclient
