/*
 * Builds script objects over the bundle's program and gives them an environment derived from the
 * mail client choice. The choice sits in a block shared by the provider and its sessions, so both
 * work with the same client. openSession() gives a session one process, the one startAhead()
 * launched if it still fits, and makeScriptObject() wraps that process, or a new one outside a
 * session.
 */
#include "outlook/BundleScriptObjectProvider.h"

#include <optional>
#include <utility>

#include "mailclient/BridgeContract.h"
#include "mailclient/ScriptObjectWire.h"
#include "outlook/ProcessScriptObject.h"
#include "platform/Paths.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary {

using mailclient::MailClientChoice;

// Held through a shared_ptr, so a choice made by startAhead() or by a session counts for the
// provider and its other sessions too.
struct BundleScriptObjectProvider::Choice {
    MailClientChooser choose;
    std::optional<MailClientChoice> made;
    // Kept apart from made, because startAhead() makes the choice without logging it.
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

// held_ tests the member shared_, not the parameter, which has been moved from by then. This
// relies on shared_ being declared before held_ in the class.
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

// A silent call leaves logged unset, so the first announcing call after it still writes the entry.
// The pointer leads into the shared Choice and stays good while that lives.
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
    if (made.row->choiceEntry == nullptr) return;
    auto program = bundle_.resourcePath(scriptwire::kScriptObjectName);
    const std::string entry =
        made.row->choiceEntry(made, program ? program->parent_path() : std::filesystem::path());
    if (!entry.empty()) log(entry);
}

std::map<std::string, std::string> BundleScriptObjectProvider::environment(bool announce) {
    const MailClientChoice* chosen = choice(announce);
    if (chosen == nullptr) return {};
    auto variables = chosen->environment();
    // The sandbox, which stands in for every client (the first row), answers the agent's account.
    if (chosen->row == mailclient::mailClientRows().front() && sandboxAccount) {
        // An empty account leaves the variable out instead of passing it empty, and emplace keeps
        // a value the choice has already set.
        if (std::string account = sandboxAccount(); !account.empty())
            variables.emplace(mailclient::kSandboxAccountVariable, std::move(account));
    }
    return variables;
}

const mailclient::MailClientRow& BundleScriptObjectProvider::mailClient() {
    const MailClientChoice* chosen = choice();
    return chosen != nullptr ? *chosen->row : ScriptObjectProvider::mailClient();
}

std::unique_ptr<AppleScriptProtocol> BundleScriptObjectProvider::makeScriptObject() {
    auto program = bundle_.resourcePath(scriptwire::kScriptObjectName);
    // OutlookHandler treats null as a failed call.
    if (!program) return nullptr;
    auto process =
        shared_ ? shared_ : std::make_shared<ScriptProcess>(launcher_, timeout_, environment());
    return std::make_unique<ProcessScriptObject>(std::move(process), std::move(*program), held_);
}

std::unique_ptr<ScriptObjectProvider> BundleScriptObjectProvider::openSession() {
    auto variables = environment();
    // Taken or ended: a started program serves one session at most.
    auto process = std::exchange(ahead_, nullptr);
    // A started process keeps the variables it was given, so only an exact match is reused. If it
    // was started without an account and sandboxAccount now names one, the maps differ and the
    // assignment lets go of the early process.
    if (!process || process->environment() != variables)
        process = std::make_shared<ScriptProcess>(launcher_, timeout_, std::move(variables));
    // The session constructor is private, which rules out make_unique here.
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
