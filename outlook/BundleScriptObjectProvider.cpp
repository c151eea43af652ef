#include "outlook/BundleScriptObjectProvider.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "mailclient/BridgeContract.h"
#include "mailclient/MailClientStoreFactory.h"
#include "mailclient/ScriptObjectWire.h"
#include "outlook/ProcessScriptObject.h"
#include "platform/Paths.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary {

using mailclient::MailClientChoice;

struct BundleScriptObjectProvider::Choice {
    MailClientChooser choose;
    std::optional<MailClientChoice> made;
    bool logged = false;
};

BundleScriptObjectProvider::MailClientChooser BundleScriptObjectProvider::chooseBySettings(
    std::function<const Config&()> config) {
    return [config = std::move(config)] {
        const Config& settings = config();
        return MailClientChoice::resolve(settings.get<ConfigKey::MailClient>(),
                                         settings.get<ConfigKey::ThunderbirdProfile>(),
                                         platform::homeDirectory());
    };
}

BundleScriptObjectProvider::BundleScriptObjectProvider(const platform::Bundle& bundle,
                                                       platform::ProcessLauncher& launcher,
                                                       platform::ProcessLauncher::Seconds timeout,
                                                       MailClientChooser choose)
    : BundleScriptObjectProvider(bundle, launcher, timeout,
                                 std::make_shared<Choice>(Choice{std::move(choose), {}}), nullptr) {
}

BundleScriptObjectProvider::BundleScriptObjectProvider(const platform::Bundle& bundle,
                                                       platform::ProcessLauncher& launcher,
                                                       platform::ProcessLauncher::Seconds timeout,
                                                       std::shared_ptr<Choice> choice,
                                                       std::shared_ptr<ScriptProcess> shared)
    : bundle_(bundle),
      launcher_(launcher),
      timeout_(timeout),
      choice_(std::move(choice)),
      shared_(std::move(shared)),
      held_(shared_ ? std::make_shared<HeldSignatures>() : nullptr) {}

const MailClientChoice* BundleScriptObjectProvider::choice(bool announce) {
    if (!choice_->choose) return nullptr;
    if (!choice_->made) choice_->made = choice_->choose();
    if (announce && !choice_->logged) {
        choice_->logged = true;
        logChoice(*choice_->made);
    }
    return &*choice_->made;
}

void BundleScriptObjectProvider::logChoice(const MailClientChoice& made) const {
    if (made.client == MailClientChoice::Client::thunderbird) {
        if (made.undecided)
            log("Warning: cannot tell which Thunderbird profile to use: " + made.problem);
        else if (!made.problem.empty())
            log("Error: cannot find the Thunderbird profile: " + made.problem);
        else
            log("Using the Thunderbird profile " + made.profile.string());
        return;
    }
    if (made.client == MailClientChoice::Client::evolution) {
        log("Using Evolution's mail identities");
        return;
    }
    if (made.client == MailClientChoice::Client::kmail) {
        log("Using KMail's identities");
        return;
    }
    // A store given by the environment was chosen on purpose.
    const char* given = std::getenv(mailclient::kMailStoreVariable.data());
    if (!made.noneFound || (given != nullptr && *given != '\0')) return;
    std::string places;
    for (std::size_t i = 0; i < made.lookedIn.size(); ++i)
        places += (i == 0                          ? ""
                   : i + 1 == made.lookedIn.size() ? " or "
                                                   : ", ") +
                  made.lookedIn[i].string();
    std::string store;
    auto program = bundle_.resourcePath(scriptwire::kScriptObjectName);
    auto file =
        mailclient::mailStorePath(program ? program->parent_path() : std::filesystem::path());
    store = file ? "at " + file->string() : "(" + file.error().describe() + ")";
    log("Warning: no supported mail client was found for this user (no Thunderbird profiles.ini"
        ", no Evolution mail identity and no KMail identity with an address in " +
        places + "): the sandbox store " + store + " is used, which no mail client reads");
}

std::map<std::string, std::string> BundleScriptObjectProvider::environment(bool announce) {
    const MailClientChoice* chosen = choice(announce);
    if (chosen == nullptr) return {};
    auto variables = chosen->environment();
    if (chosen->client == MailClientChoice::Client::sandbox && sandboxAccount) {
        if (std::string account = sandboxAccount(); !account.empty())
            variables.emplace(mailclient::kSandboxAccountVariable, std::move(account));
    }
    return variables;
}

MailClient BundleScriptObjectProvider::mailClient() {
    const MailClientChoice* chosen = choice();
    if (chosen == nullptr) return MailClient::outlook;
    switch (chosen->client) {
        case MailClientChoice::Client::thunderbird:
            return MailClient::thunderbird;
        case MailClientChoice::Client::evolution:
            return MailClient::evolution;
        case MailClientChoice::Client::kmail:
            return MailClient::kmail;
        case MailClientChoice::Client::sandbox:
            break;
    }
    return MailClient::outlook;
}

std::unique_ptr<AppleScriptProtocol> BundleScriptObjectProvider::makeScriptObject() {
    auto program = bundle_.resourcePath(scriptwire::kScriptObjectName);
    if (!program) return nullptr;
    auto process =
        shared_ ? shared_ : std::make_shared<ScriptProcess>(launcher_, timeout_, environment());
    return std::make_unique<ProcessScriptObject>(std::move(process), std::move(*program), held_);
}

std::unique_ptr<ScriptObjectProvider> BundleScriptObjectProvider::openSession() {
    auto variables = environment();
    // Taken or ended: a started program serves one session at most.
    auto process = std::exchange(ahead_, nullptr);
    if (!process || process->environment() != variables)
        process = std::make_shared<ScriptProcess>(launcher_, timeout_, std::move(variables));
    return std::unique_ptr<ScriptObjectProvider>(
        new BundleScriptObjectProvider(bundle_, launcher_, timeout_, choice_, std::move(process)));
}

void BundleScriptObjectProvider::startAhead() {
    auto program = bundle_.resourcePath(scriptwire::kScriptObjectName);
    if (!program) return;
    ahead_ = std::make_shared<ScriptProcess>(launcher_, timeout_, environment(false));
    ahead_->start(*program);
}

}  // namespace quillary
