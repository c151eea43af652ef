#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "mailclient/MailClientChoice.h"
#include "outlook/HeldSignatures.h"
#include "outlook/ScriptObjectProvider.h"
#include "outlook/ScriptProcess.h"
#include "platform/Bundle.h"
#include "platform/Processes.h"

namespace quillary {

class Config;

/// The real provider: the script object is the program "OutlookScriptObj" in the bundle, looked
/// up afresh for every instance. A session's script objects share one running program, and what
/// its store was found to hold, for the session's life; a script object made outside a session
/// has a program of its own.
class BundleScriptObjectProvider final : public ScriptObjectProvider {
  public:
    /// How long one selector may run before the script is killed.
    static constexpr std::chrono::seconds kDefaultTimeout{60};

    /// Tells which store the script object is to keep the signatures in.
    using MailClientChooser = std::function<mailclient::MailClientChoice()>;

    /// The choice the settings MailClient and ThunderbirdProfile of `config` make for the
    /// user's home; `config` is read only when the choice is made. Never fails.
    static MailClientChooser chooseBySettings(std::function<const Config&()> config);

    /// `bundle` and `launcher` must outlive the provider and its sessions. `choose` is asked
    /// once, when the mail client is first needed, and the choice goes to every script object
    /// through its environment; the Thunderbird profile it names (or why there is none) is
    /// logged then. Without it the script objects get no such variables.
    BundleScriptObjectProvider(const platform::Bundle& bundle, platform::ProcessLauncher& launcher,
                               platform::ProcessLauncher::Seconds timeout = kDefaultTimeout,
                               MailClientChooser choose = {});

    /// The chosen client's row; the sandbox's without a chooser.
    const mailclient::MailClientRow& mailClient() override;

    /// True: every store of the Linux script object (the sandbox, Thunderbird's profile) writes
    /// the defaults into its files.
    bool setsDefaultsWithoutAutomation() override { return true; }

    /// A script object over the bundle's program; null when the bundle holds no such file.
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override;

    /// A provider over the same bundle whose script objects share one running program: the
    /// one startAhead() started when its environment is still the same, else a new one.
    std::unique_ptr<ScriptObjectProvider> openSession() override;

    /// Starts the next session's program now, with the environment the choice gives now, so
    /// that its start overlaps the agent's own; the choice is made then but logged only when
    /// a session or script object first needs it, as without this. Never fails: a program
    /// that cannot start is left to the session, which logs why.
    void startAhead();
    /// Ends the program startAhead() started when no session has taken it. Never fails.
    void dropAhead() { ahead_.reset(); }

    /// The address a sandbox store that the script object creates answers as its default
    /// account (the agent's fixed address); unset or empty: none.
    std::function<std::string()> sandboxAccount;

  private:
    struct Choice;

    BundleScriptObjectProvider(const platform::Bundle& bundle, platform::ProcessLauncher& launcher,
                               platform::ProcessLauncher::Seconds timeout,
                               std::shared_ptr<Choice> choice,
                               std::shared_ptr<ScriptProcess> shared);
    // The choice, made on the first call; null without a chooser.
    const mailclient::MailClientChoice* choice(bool announce = true);
    // The chosen client's entry (its row's choiceEntry).
    void logChoice(const mailclient::MailClientChoice& made) const;
    std::map<std::string, std::string> environment(bool announce = true);

    const platform::Bundle& bundle_;
    platform::ProcessLauncher& launcher_;
    platform::ProcessLauncher::Seconds timeout_;
    std::shared_ptr<Choice> choice_;         // shared with the sessions
    std::shared_ptr<ScriptProcess> shared_;  // null outside a session
    std::shared_ptr<HeldSignatures> held_;   // the session's; null outside one
    std::shared_ptr<ScriptProcess> ahead_;   // started by startAhead(), taken by a session
};

}  // namespace quillary
