#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "agent/SignatureUpdate.h"
#include "platform/Platform.h"
#include "server/SignatureDescriptor.h"
#include "settings/Config.h"
#include "ui/ApplyViewController.h"
#include "ui/ConfigurationViewController.h"

namespace quillary {

class NetworkService;
class ScriptObjectProvider;

/// Start-up could not finish (a dialog window is missing from the desktop backend).
class FatalStartupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// The application delegate: owns the status item, the menu, the two dialog windows, the
/// update timer and at most one running SignatureUpdate; writes the start-up banner, waits for
/// accessibility trust, starts the engine (settings summary, first update, repeating timer) and
/// handles the menu commands. Everything runs on the main thread.
class AppDelegate : public SignatureUpdate::Host {
  public:
    using ConfigProvider = std::function<Config&()>;

    using NetworkServiceFactory = std::function<std::unique_ptr<NetworkService>()>;

    /// The longest wait of a restarted agent's first update (firstUpdateDelay).
    static constexpr double kRestartSpreadSeconds = 30.0;
    /// The first retry of an automatic update that failed for a cause that may pass; each
    /// further one waits twice as long, never past the next timer tick.
    static constexpr double kFirstRetrySeconds = 30.0;
    /// How long after the network came up or the machine woke the update runs.
    static constexpr double kWakeUpdateSeconds = 3.0;
    /// The random part of those waits: ±25 %.
    static constexpr double kJitter = 0.25;

    /// Creates the status item, both dialogs and their windows. `scripts` reaches the mail
    /// client. Throws FatalStartupError when the backend has no window for
    /// "ApplyWindowController" or "ConfigWindowController".
    AppDelegate(platform::Platform& platform, ScriptObjectProvider& scripts,
                ConfigProvider config = sharedConfig);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;
    ~AppDelegate() override;

    /// The start-up sequence: banner, system facts, idle icon, menu, accessibility check.
    void applicationDidFinishLaunching();
    /// Delivers the end of an update that has finished but whose end had not run yet, then logs
    /// "Exiting".
    void applicationWillTerminate();

    /// Asks whether the agent is trusted (prompting the user when `prompt`); logs the answer.
    bool checkAccessibilityPermission(bool prompt);
    /// The trust-changed notification: starts the engine half a second later.
    void accessibilityPermissionReceived();
    /// Logs the settings, runs the first update and arms the repeating update timer. A second
    /// call is ignored with a warning entry.
    void startAppEngine();
    /// The timer's action: an automatic update.
    void autoUpdateSignatures();
    /// The network came up or the machine resumed (`why` says which, for the log): when the last
    /// automatic update failed for a cause that may pass, or the last success is older than
    /// UpdateFrequency, an automatic update runs within a few seconds. Nothing before the engine
    /// has started or while an update runs.
    void connectivityRegained(const std::string& why);
    /// When the next retry or wake-up update is due; nothing when none is armed.
    std::optional<std::chrono::system_clock::time_point> nextRetry() const { return retryAt_; }
    /// Switches the status icon between idle and in progress; logs the change.
    void setLoading(bool loading) override;
    /// Builds the status menu once and attaches it to the status item.
    void constructMenu();

    /// Starts one signature update: `manual` for the menu command, else as a timer tick.
    void updateSignatures(bool manual);
    /// Starts one signature update started by `trigger`; logs "Update Signatures menu selected"
    /// for the menu. Refused with a warning entry while an earlier update still waits for the
    /// server.
    void updateSignatures(UpdateTrigger trigger);
    /// Gives the answer to the apply dialog and lets it choose its message; once the update has
    /// ended the dialog keeps only what it reads (the two actions).
    void prepareApplyDialog(const SignatureDescriptor& answer, const std::string& address) override;
    /// Brings up the apply-signatures dialog (not modal).
    void showApplyDialog() override;
    /// Tells onAlertChanged.
    void alertChanged(bool shown) override {
        if (onAlertChanged) onAlertChanged(shown);
    }
    /// Called when an update's failure alert comes up (true) or goes (false).
    std::function<void(bool shown)> onAlertChanged;

    /// Called when an update has ended (or was refused), after the update has been released.
    std::function<void(const UpdateResult&)> onUpdateFinished;
    /// Makes each update's server client (tests shorten its time limits).
    NetworkServiceFactory makeNetworkService;
    /// Seconds the engine start's first update waits: a restarted agent's share of the spread
    /// (0: at once, as at login). An update asked for in the meantime runs at once instead.
    double firstUpdateDelay = 0;
    /// A random number in [0, 1) for the spreads and jitters; tests fix it.
    std::function<double()> random;
    /// Whether automatic updates that failed for a cause that may pass are tried again (not for
    /// `--once`, which runs one update).
    bool retriesFailedUpdates = true;
    /// What an update started here works with.
    SignatureUpdate::Services updateServices();

    /// Closes the failure alert of an automatic update that is up, logging that and `why`, so
    /// that a restart or quit need not wait for someone to dismiss it; false when no such alert
    /// is up (a manual update's alert is the user's to dismiss).
    bool closeAutomaticUpdateAlert(const std::string& why);

    // Menu commands.
    void launchAtLogin(platform::MenuItem& sender);
    void openConfig();
    void viewLogs();
    void about();
    void exit();

    platform::StatusItem& statusItem() { return *statusItem_; }
    platform::WindowController& applyWindow() { return *applyWindow_; }
    platform::WindowController& configWindow() { return *configWindow_; }
    ApplyViewController& applyViewController() { return applyController_; }
    ConfigurationViewController& configurationViewController() { return configController_; }
    bool isUpdateInProgress() const { return update_ != nullptr; }
    /// The update that runs now; null when none does.
    const SignatureUpdate* currentUpdate() const { return update_.get(); }
    bool isWaitingForAccessibility() const { return accessibilityObserver_.has_value(); }
    bool shouldLaunchAtLogin() const { return shouldLaunchAtLogin_; }
    /// The armed timer's interval in seconds; nothing before the engine starts.
    std::optional<double> updateTimerInterval() const { return updateTimerInterval_; }

  private:
    Config& config() { return configProvider_(); }
    void updateEnded(SignatureUpdate& update);
    // After the first update: offers again the apply dialog that was open when the agent ended.
    void offerPendingApply();
    // After an update has ended: arms the next retry, or ends the series.
    void planRetry(const UpdateResult& result);
    // Arms the one retry or wake-up update, `seconds` from now, replacing one that was armed.
    void armRetry(double seconds, UpdateTrigger trigger, std::string why);
    void cancelRetry();
    double jittered(double seconds) { return seconds * (1 - kJitter + 2 * kJitter * random()); }

    platform::Platform& platform_;
    ScriptObjectProvider& scripts_;
    ConfigProvider configProvider_;
    ApplyViewController applyController_;
    ConfigurationViewController configController_;
    std::unique_ptr<platform::StatusItem> statusItem_;
    std::unique_ptr<platform::WindowController> applyWindow_;
    std::unique_ptr<platform::WindowController> configWindow_;
    std::optional<platform::MainQueue::TimerId> updateTimer_;
    std::optional<platform::MainQueue::TimerId> firstUpdate_;  // a restarted agent's, waiting
    std::optional<platform::MainQueue::TimerId> retryTimer_;   // a retry or wake-up update
    std::optional<std::chrono::system_clock::time_point> retryAt_;
    bool pendingApplyOffered_ = false;    // the first update has ended
    int retries_ = 0;                     // in the series that runs
    bool lastFailedTransiently_ = false;  // the last automatic update's failure may pass
    // On the clock that runs on while the machine sleeps: the age that matters after a resume.
    std::optional<std::chrono::nanoseconds> lastSuccess_;
    std::chrono::steady_clock::time_point nextTick_{};
    std::optional<double> updateTimerInterval_;
    std::optional<platform::Accessibility::ObserverId> accessibilityObserver_;
    bool applyWindowFirstShow_ = true;
    bool configWindowFirstShow_ = true;
    bool shouldLaunchAtLogin_ = false;
    std::shared_ptr<platform::MenuItem> launchMenuItem_;
    bool engineStarted_ = false;
    std::unique_ptr<SignatureUpdate> update_;
};

}  // namespace quillary
