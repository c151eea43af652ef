#include "outlook/BundleScriptObjectProvider.h"

#include <optional>

#include "mailclient/ScriptObjectWire.h"
#include "outlook/ProcessScriptObject.h"
#include "platform/Paths.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary {

using thunderbird::MailClientChoice;

struct BundleScriptObjectProvider::Choice {
    MailClientChooser choose;
    std::optional<MailClientChoice> made;
};

BundleScriptObjectProvider::MailClientChooser BundleScriptObjectProvider::chooseBySettings(
    std::function<const Config&()> config) {
    return [config = std::move(config)] {
        const Config& settings = config();
        return MailClientChoice::resolve(settings.MailClient(), settings.ThunderbirdProfile(),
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

const MailClientChoice* BundleScriptObjectProvider::choice() {
    if (!choice_->choose) return nullptr;
    if (!choice_->made) {
        choice_->made = choice_->choose();
        if (choice_->made->client == MailClientChoice::Client::thunderbird) {
            if (choice_->made->profile.empty())
                log("Error: cannot find the Thunderbird profile: " + choice_->made->problem);
            else
                log("Using the Thunderbird profile " + choice_->made->profile.string());
        }
    }
    return &*choice_->made;
}

std::map<std::string, std::string> BundleScriptObjectProvider::environment() {
    const MailClientChoice* chosen = choice();
    return chosen != nullptr ? chosen->environment() : std::map<std::string, std::string>{};
}

MailClient BundleScriptObjectProvider::mailClient() {
    const MailClientChoice* chosen = choice();
    return chosen != nullptr && chosen->client == MailClientChoice::Client::thunderbird
               ? MailClient::thunderbird
               : MailClient::outlook;
}

std::unique_ptr<AppleScriptProtocol> BundleScriptObjectProvider::makeScriptObject() {
    auto program = bundle_.resourcePath(scriptwire::kScriptObjectName);
    if (!program) return nullptr;
    auto process =
        shared_ ? shared_ : std::make_shared<ScriptProcess>(launcher_, timeout_, environment());
    return std::make_unique<ProcessScriptObject>(std::move(process), std::move(*program), held_);
}

std::unique_ptr<ScriptObjectProvider> BundleScriptObjectProvider::openSession() {
    auto process = std::make_shared<ScriptProcess>(launcher_, timeout_, environment());
    return std::unique_ptr<ScriptObjectProvider>(
        new BundleScriptObjectProvider(bundle_, launcher_, timeout_, choice_, std::move(process)));
}

}  // namespace quillary
