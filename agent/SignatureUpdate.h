#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/SignatureDescriptor.h"
#include "settings/Log.h"

namespace quillary {

class Config;
class NetworkService;
class OutlookHandler;
class ScriptObjectProvider;
namespace platform {
class DesktopUi;
class MainQueue;
class UserDefaults;
}  // namespace platform

/// How an update was started.
enum class UpdateTrigger {
    start,    // the engine start's first update
    timer,    // a tick of the update timer
    menu,     // the "Update Signatures" command: the one manual update
    trigger,  // asked for from outside the running agent
    retry,    // again after an automatic update failed for a cause that may pass
    network,  // the network came up or the machine woke up after a failure or a long pause
};

/// How one update ended.
enum class UpdateOutcome {
    success,
    failure,                // no account, request failed, or writing a signature failed
    nothingAssigned,        // the server assigns nothing to the address
    unusableConfiguration,  // no server address and no autodetection
    refused,                // another update was still waiting for the server
};

/// The exit status of `--once` for an update that ended so: 0 success, 1 failure (and refused),
/// 2 nothing assigned, 3 unusable configuration.
int exitStatus(UpdateOutcome outcome);

/// What one update did, filled in as it runs.
struct UpdateResult {
    UpdateTrigger trigger = UpdateTrigger::start;
    UpdateOutcome outcome = UpdateOutcome::failure;
    std::string address;                 // the address asked for; empty when there was none
    std::string server;                  // the host asked; empty when no request was made
    std::int32_t port = 0;               // its port
    std::vector<std::string> created;    // signatures written, defaults under their fixed names
    std::vector<std::string> unchanged;  // default signatures that already held their content
    std::vector<std::string> removed;    // signatures deleted by name, defaults included
    bool removedAll = false;             // every signature was removed first
    std::chrono::steady_clock::duration duration{};  // from the start to the end
    std::string alert;  // the failure alert's message, also when it was not shown; or empty
    // The update's first cause: the failed request's entry when the request failed, else the
    // first "Error" log entry, without its time; or empty.
    std::string firstError;
    bool transient = false;  // it failed for a cause that may pass (see NetworkService::failure)

    /// exitStatus of the outcome.
    int exitStatus() const { return quillary::exitStatus(outcome); }
};

/// One signature update: asks the server for the address's signatures, applies the answer to the
/// mail client in a fixed order, tells the user and reports to the server. It owns the update's
/// NetworkService and OutlookHandler. Everything runs on the main thread: start() returns once
/// the request is on its way (or the update has finished early); the rest runs when the server's
/// answer arrives. A termination request stops it between two calls into the mail client.
/// Failures are logged and shown, never thrown: whatever a step throws ends the update as failed.
class SignatureUpdate {
  public:
    /// What an update shows through the agent shell: the status icon and the apply dialog.
    class Host {
      public:
        virtual ~Host() = default;
        /// Switches the status icon between idle and in progress; logs the change.
        virtual void setLoading(bool loading) = 0;
        /// Shows the apply dialog the server's answer, from which it chooses its message (not
        /// shown yet) and keeps what it reads (the actions, not the contents). `address` is the
        /// one the answer was fetched for, whose defaults the dialog sets.
        virtual void prepareApplyDialog(const SignatureDescriptor& answer,
                                        const std::string& address) = 0;
        /// Shows the apply dialog (not modal).
        virtual void showApplyDialog() = 0;
        /// The failure alert came up (`shown`) or went; nothing by default.
        virtual void alertChanged(bool shown) { (void)shown; }
    };

    /// Everything else an update works with; all of it must outlive the update.
    struct Services {
        Config& config;
        platform::UserDefaults& userDefaults;
        platform::DesktopUi& ui;        // the failure alert
        ScriptObjectProvider& scripts;  // the mail client
        std::function<std::unique_ptr<NetworkService>()> makeNetworkService;
        /// False for a preview (`--dry-run`): the update reports nothing to the server.
        bool sendsDeploymentLog = true;
        /// The queue the end is posted on, so that the end handler runs in a task of its own;
        /// without one it runs inside the update's last step (only for an owner that keeps the
        /// update until after its end).
        platform::MainQueue* mainQueue = nullptr;
    };

    /// Called once when the update has ended, in a main-queue task of its own; the owner may
    /// destroy the update inside it.
    using EndHandler = std::function<void(SignatureUpdate&)>;

    /// Prepares an update; nothing happens before start().
    SignatureUpdate(Services services, Host& host, UpdateTrigger trigger, EndHandler onEnd);
    SignatureUpdate(const SignatureUpdate&) = delete;
    SignatureUpdate& operator=(const SignatureUpdate&) = delete;
    /// An update destroyed before its end cancels its pending exchange and its posted end;
    /// nothing more is logged and the end handler is not called.
    ~SignatureUpdate();

    /// Whether errors are shown even when SuppressErrorMessages is set: for the menu command.
    bool manual() const { return result_.trigger == UpdateTrigger::menu; }
    /// What the update has done so far; complete once it has ended.
    const UpdateResult& result() const { return result_; }
    /// The server's answer that assigned signatures, kept for the update's life; nothing before
    /// one arrived, or when none did.
    const std::optional<SignatureDescriptor>& answer() const { return answer_; }
    /// The update's server client; null before start() has made it.
    const NetworkService* network() const { return network_.get(); }
    /// Whether its failure alert is up, waiting to be dismissed.
    bool isShowingAlert() const { return showingAlert_; }
    /// Whether every step is done and only the posted end handler is still to run.
    bool isFinished() const { return endTask_.has_value(); }
    /// Runs the posted end handler now instead of later (for a main loop that stops before it
    /// would run it); nothing unless isFinished().
    void endNow();

    /// Starts the capture, checks the settings, makes the server client and the mail-client
    /// bridge, chooses the address and sends the request. Ends the update at once (telling the
    /// user) without a server address or without an address to ask for. Call once.
    void start();

    /// The continuation: applies the server's answer (nothing when the request failed), sets the
    /// default signatures itself when ConfigureDefaultSignaturesAutomatically and
    /// AllowConfigureDefaultSignatures are on, the mail client needs no automation of its windows
    /// for it and the defaults are not both `dontchange` (then no apply dialog; a failure fails
    /// the update), tells the user and reports to the server, then posts the end. Stopped by a
    /// termination request between two calls into the mail client: one error entry, no alert, no
    /// report.
    void handleSignatureResponse(std::optional<SignatureDescriptor> descriptor);

    /// The failure alert "Update signatures failed" with `message`; nothing for an automatic
    /// update while SuppressErrorMessages is set.
    void showUpdateError(const std::string& message);

  private:
    // How the steps that apply the answer ended.
    enum class Applied { done, failed, stopped };

    void startSteps();
    void respond(std::optional<SignatureDescriptor> descriptor);
    // Runs `steps`; whatever they throw ends the update as failed, with `alert`.
    void guarded(std::string_view alert, const std::function<void()>& steps);
    void failUnexpectedly(std::string_view alert, std::exception_ptr thrown);
    // The end of an update whose ending itself threw: no more steps, only the end.
    void conclude() noexcept;

    Applied apply(const SignatureDescriptor& answer, bool& defaultWritten);
    // Whether this update sets the defaults itself (ConfigureDefaultSignaturesAutomatically).
    bool configuresDefaultsItself(const SignatureDescriptor& answer);
    // Sets them as the apply dialog's button does, then ends the update.
    void configureDefaultsAutomatically(const SignatureDescriptor& answer);
    Applied writeDefaultSignatures(const SignatureDescriptor& descriptor, bool& defaultWritten);
    Applied removeUnassignedSignatures(const SignatureDescriptor& descriptor);
    Applied createAdditionalSignatures(const SignatureDescriptor& descriptor);
    bool stopping();
    void sendDeploymentLog(bool success);
    // The one ending of every update: tells the user, reports, ends the capture, returns the icon
    // to idle and posts the end. `alert` empty: no alert.
    struct Ending {
        UpdateOutcome outcome = UpdateOutcome::failure;
        std::string alert = {};
        bool report = false;      // send the deployment log
        bool showDialog = false;  // the apply dialog, for a success worth showing
        bool idleFirst = false;   // the icon returns to idle before the alert, not after it
    };
    void finish(Ending ending);
    void end();

    Services services_;
    Host& host_;
    EndHandler onEnd_;
    UpdateResult result_;
    std::optional<SignatureDescriptor> answer_;
    std::chrono::steady_clock::time_point started_;
    std::optional<HeldLog> heldLog_;  // from the start to the end
    std::unique_ptr<NetworkService> network_;
    std::unique_ptr<OutlookHandler> outlook_;
    std::optional<std::uint64_t> endTask_;  // the posted end, until it runs
    bool finishing_ = false;                // finish() has begun
    bool showingAlert_ = false;
    std::string requestFailure_;  // the failed request's log entry
};

}  // namespace quillary
