#include "mailclient/MailClientChoice.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "mailclient/BridgeContract.h"
#include "mailclient/MailClientStoreFactory.h"
#include "mailclient/evolution/EvolutionFolders.h"
#include "mailclient/kmail/KMailIdentities.h"
#include "mailclient/sandbox/SandboxMailStore.h"
#include "mailclient/thunderbird/ThunderbirdInstallation.h"
#include "mailclient/thunderbird/ThunderbirdStore.h"
#include "platform/Module.h"
#include "platform/Paths.h"

namespace quillary::mailclient {

namespace {

bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
               };
               return lower(x) == lower(y);
           });
}

std::string_view environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? value : "";
}

bool thunderbirdFound(std::string_view profile, const std::filesystem::path& home) {
    return !profile.empty() || mailclient::thunderbird::thunderbirdProfilesFound(home);
}

void locateProfile(MailClientChoice& choice, std::string_view profile,
                   const std::filesystem::path& home) {
    if (auto found = mailclient::thunderbird::locateThunderbird(home, profile)) {
        choice.profile = std::move(found->profile);
        choice.applicationIni = std::move(found->applicationIni);
    } else {
        choice.problem = found.error().describe();
        choice.undecided = found.error().is(platform::ErrorDomain::posix, ENOTUNIQ);
    }
}

void thunderbirdEnvironment(const MailClientChoice& choice,
                            std::map<std::string, std::string>& variables) {
    variables.emplace(mailclient::kProfileVariable, choice.profile.string());
    variables.emplace(mailclient::kApplicationIniVariable, choice.applicationIni.string());
}

MailClientKind::Store makeSandboxStore(const std::filesystem::path& executableFolder,
                                       mailclient::MailClientStore::Notes) {
    auto file = mailclient::mailStorePath(executableFolder);
    if (!file) return std::unexpected(file.error());
    return std::make_unique<mailclient::sandbox::SandboxMailStore>(std::move(*file));
}

MailClientKind::Store makeThunderbirdStore(const std::filesystem::path&,
                                           mailclient::MailClientStore::Notes notes) {
    // The agent's profile is checked again: it may have gone since the agent looked.
    auto found = mailclient::thunderbird::locateThunderbird(
        platform::homeDirectory(), environment(mailclient::kProfileVariable));
    if (!found) return std::unexpected(found.error());
    if (auto named = environment(mailclient::kApplicationIniVariable); !named.empty())
        found->applicationIni = named;
    return std::make_unique<mailclient::thunderbird::ThunderbirdStore>(
        std::move(found->profile), std::move(found->applicationIni), std::move(notes));
}

bool evolutionFound(std::string_view, const std::filesystem::path& home) {
    return mailclient::evolution::hasMailIdentities(mailclient::evolution::configFolder(home));
}

using EvolutionEntry = void (*)(const std::filesystem::path*, mailclient::MailClientStore::Notes*,
                                MailClientKind::Store*);

// The store lives in a module of its own (see mailclient/evolution/CMakeLists.txt).
MailClientKind::Store makeEvolutionStore(const std::filesystem::path&,
                                         mailclient::MailClientStore::Notes notes) {
    auto entry = platform::moduleEntry(reinterpret_cast<const void*>(&mailClients),
                                       "libquillary-evolution.so", "quillary_evolution_make_store");
    if (!entry)
        return std::unexpected(
            platform::Error{0, "", "cannot load the Evolution store: " + entry.error().message});
    const auto folder = mailclient::evolution::configFolder(platform::homeDirectory());
    MailClientKind::Store store = std::unexpected(platform::Error{});
    reinterpret_cast<EvolutionEntry> (*entry)(&folder, &notes, &store);
    return store;
}

bool kmailFound(std::string_view, const std::filesystem::path& home) {
    return mailclient::kmail::hasIdentityWithAddress(mailclient::kmail::kdeConfigFolder(home));
}

// The store lives in a module of its own too (see mailclient/kmail/CMakeLists.txt).
MailClientKind::Store makeKMailStore(const std::filesystem::path&,
                                     mailclient::MailClientStore::Notes notes) {
    auto entry = platform::moduleEntry(reinterpret_cast<const void*>(&mailClients),
                                       "libquillary-kmail.so", "quillary_kmail_make_store");
    if (!entry)
        return std::unexpected(
            platform::Error{0, "", "cannot load the KMail store: " + entry.error().message});
    const auto folder = mailclient::kmail::kdeConfigFolder(platform::homeDirectory());
    MailClientKind::Store store = std::unexpected(platform::Error{});
    reinterpret_cast<EvolutionEntry> (*entry)(&folder, &notes, &store);
    return store;
}

// The one line per mail client.
constexpr MailClientKind kClients[] = {
    {"sandbox", MailClientChoice::Client::sandbox, nullptr, nullptr, nullptr, makeSandboxStore},
    {"thunderbird", MailClientChoice::Client::thunderbird, thunderbirdFound, locateProfile,
     thunderbirdEnvironment, makeThunderbirdStore},
    {"evolution", MailClientChoice::Client::evolution, evolutionFound, nullptr, nullptr,
     makeEvolutionStore},
    {"kmail", MailClientChoice::Client::kmail, kmailFound, nullptr, nullptr, makeKMailStore},
};

MailClientChoice chosen(const MailClientKind& kind, std::string_view profile,
                        const std::filesystem::path& home) {
    MailClientChoice choice;
    choice.client = kind.client;
    if (kind.locate != nullptr) kind.locate(choice, profile, home);
    return choice;
}

}  // namespace

std::span<const MailClientKind> mailClients() { return kClients; }

MailClientChoice MailClientChoice::resolve(std::string_view mailClient,
                                           std::string_view thunderbirdProfile,
                                           const std::filesystem::path& home) {
    for (const MailClientKind& kind : kClients) {
        if (sameWord(mailClient, kind.name)) return chosen(kind, thunderbirdProfile, home);
    }
    // "auto", and any word that names no client.
    for (const MailClientKind& kind : kClients) {
        if (kind.found != nullptr && kind.found(thunderbirdProfile, home))
            return chosen(kind, thunderbirdProfile, home);
    }
    MailClientChoice none = chosen(kClients[0], thunderbirdProfile, home);
    none.noneFound = true;
    for (const mailclient::thunderbird::ThunderbirdInstallation& installation :
         mailclient::thunderbird::thunderbirdInstallations(home))
        none.lookedIn.push_back(installation.home / "profiles.ini");
    none.lookedIn.push_back(mailclient::evolution::configFolder(home) / "sources");
    none.lookedIn.push_back(
        mailclient::kmail::identitiesFile(mailclient::kmail::kdeConfigFolder(home)));
    return none;
}

bool MailClientChoice::namesClient(std::string_view mailClient) {
    return std::any_of(std::begin(kClients), std::end(kClients),
                       [&](const MailClientKind& kind) { return sameWord(mailClient, kind.name); });
}

bool MailClientChoice::bothClientsFound(std::string_view thunderbirdProfile,
                                        const std::filesystem::path& home) {
    return thunderbirdFound(thunderbirdProfile, home) && evolutionFound(thunderbirdProfile, home);
}

std::map<std::string, std::string> MailClientChoice::environment() const {
    std::map<std::string, std::string> variables;
    for (const MailClientKind& kind : kClients) {
        if (kind.client != client) continue;
        variables.emplace(mailclient::kClientVariable, kind.name);
        if (!problem.empty())
            variables.emplace(mailclient::kProblemVariable, problem);
        else if (kind.environment != nullptr)
            kind.environment(*this, variables);
    }
    return variables;
}

}  // namespace quillary::mailclient
