#include "mailclient/MailClientChoice.h"

#include "mailclient/BridgeContract.h"

namespace quillary::mailclient {

namespace {

MailClientChoice chosen(const MailClientRow& row, std::string_view profile,
                        const std::filesystem::path& home) {
    MailClientChoice choice;
    choice.row = &row;
    choice.home = home;
    if (row.locate != nullptr) row.locate(choice, profile, home);
    return choice;
}

// "A, B or C".
std::string listOf(const std::vector<std::filesystem::path>& paths) {
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == paths.size() ? " or " : ", ") + paths[i].string();
    return text;
}

}  // namespace

MailClientChoice MailClientChoice::resolve(std::string_view mailClient, std::string_view profile,
                                           const std::filesystem::path& home) {
    if (const MailClientRow* row = findMailClientRow(mailClient))
        return chosen(*row, profile, home);
    // "auto", and any word that names no client.
    for (const MailClientRow* row : mailClientRows()) {
        if (row->found != nullptr && row->found(profile, home)) return chosen(*row, profile, home);
    }
    MailClientChoice none = chosen(*mailClientRows().front(), profile, home);
    none.noneFound = true;
    for (const MailClientRow* row : mailClientRows()) {
        if (row->looksIn == nullptr) continue;
        none.searches.push_back({row, row->looksIn(home)});
        const auto& places = none.searches.back().places;
        none.lookedIn.insert(none.lookedIn.end(), places.begin(), places.end());
    }
    return none;
}

bool MailClientChoice::namesClient(std::string_view mailClient) {
    return findMailClientRow(mailClient) != nullptr;
}

std::vector<const MailClientRow*> MailClientChoice::foundClients(
    std::string_view profile, const std::filesystem::path& home) {
    std::vector<const MailClientRow*> found;
    for (const MailClientRow* row : mailClientRows())
        if (row->found != nullptr && row->found(profile, home)) found.push_back(row);
    return found;
}

std::map<std::string, std::string> MailClientChoice::environment() const {
    std::map<std::string, std::string> variables;
    variables.emplace(kClientVariable, row->word);
    if (!problem.empty())
        variables.emplace(kProblemVariable, problem);
    else if (row->environment != nullptr)
        row->environment(*this, variables);
    return variables;
}

std::string MailClientChoice::whereLooked() const {
    std::string text;
    for (std::size_t i = 0; i < searches.size(); ++i)
        text += (i == 0                     ? "no "
                 : i + 1 == searches.size() ? " and no "
                                            : ", no ") +
                std::string(searches[i].row->lookedFor) + " in " + listOf(searches[i].places);
    return text;
}

}  // namespace quillary::mailclient
