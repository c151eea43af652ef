#include "mailclient/MailClientChoice.h"

#include <algorithm>
#include <system_error>

#include "mailclient/BridgeContract.h"
#include "mailclient/thunderbird/ProfilesIni.h"

namespace quillary::thunderbird {

namespace {

bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
               };
               return lower(x) == lower(y);
           });
}

}  // namespace

MailClientChoice MailClientChoice::resolve(std::string_view mailClient,
                                           std::string_view thunderbirdProfile,
                                           const std::filesystem::path& home) {
    MailClientChoice choice;
    const std::filesystem::path thunderbirdHome = home / ".thunderbird";
    if (sameWord(mailClient, "sandbox")) return choice;
    if (!sameWord(mailClient, "thunderbird")) {
        std::error_code error;
        if (thunderbirdProfile.empty() &&
            !std::filesystem::exists(thunderbirdHome / "profiles.ini", error))
            return choice;
    }
    choice.client = Client::thunderbird;
    if (auto folder = findProfile(thunderbirdHome, thunderbirdProfile))
        choice.profile = *folder;
    else
        choice.problem = folder.error().describe();
    return choice;
}

std::map<std::string, std::string> MailClientChoice::environment() const {
    if (client == Client::sandbox) return {{std::string(mailclient::kClientVariable), "sandbox"}};
    return {{std::string(mailclient::kClientVariable), "thunderbird"},
            {std::string(mailclient::kProfileVariable), profile.string()}};
}

}  // namespace quillary::thunderbird
