#include "agent/SignatureUpdate.h"

#include <set>
#include <string_view>
#include <vector>

#include "agent/StoredSignatureNames.h"
#include "outlook/DefaultAccount.h"
#include "outlook/OutlookHandler.h"
#include "platform/DesktopUi.h"
#include "platform/MainQueue.h"
#include "platform/Termination.h"
#include "platform/Thrown.h"
#include "platform/UserDefaults.h"
#include "server/NetworkService.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary {

namespace {

// The two default signatures, for new messages and for replies and forwards, are handled alike;
// these are the only differences between them.
struct DefaultSignatureRow {
    SignatureAction SignatureDescriptor::*action;
    std::optional<std::string> SignatureDescriptor::*content;
    std::string_view name;  // the fixed name the default is kept under
    const char* changeEntry;
    const char* clearEntry;
    const char* keepEntry;
    bool (OutlookHandler::*needsUpdate)(std::string_view);
    bool (OutlookHandler::*create)(std::string_view);
    bool (OutlookHandler::*remove)();
};

constexpr DefaultSignatureRow kDefaultSignatures[] = {
    {&SignatureDescriptor::defaultSignatureAction, &SignatureDescriptor::defaultSignature,
     OutlookHandler::kNewEmailSignatureName,
     "Default new email signature will be updated if needed", "Default new email signature: <None>",
     "Default new email signature: <Do Not Change>", &OutlookHandler::newSignatureNeedsUpdate,
     &OutlookHandler::createDefaultNewSignature, &OutlookHandler::deleteDefaultNewSignature},
    {&SignatureDescriptor::replySignatureAction, &SignatureDescriptor::replySignature,
     OutlookHandler::kReplyEmailSignatureName,
     "Default reply forward email signature will be updated if needed",
     "Default reply forward email signature: <None>",
     "Default reply forward email signature: <Do Not Change>",
     &OutlookHandler::replySignatureNeedsUpdate, &OutlookHandler::createDefaultReplySignature,
     &OutlookHandler::deleteDefaultReplySignature},
};

// The first entry of `captured` that begins with "Error", without its time stamp.
std::string firstErrorEntry(std::string_view captured) {
    // The prefix has no colon because entries of both forms, "Error:" and "Error Update
    // signatures:", have to match. With no match the result is empty.
    for (const std::string_view message : entryMessages(captured))
        if (message.starts_with("Error")) return std::string(message);
    return {};
}

}  // namespace

int exitStatus(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::success:
            return 0;
        case UpdateOutcome::nothingAssigned:
            return 2;
        case UpdateOutcome::unusableConfiguration:
            return 3;
        case UpdateOutcome::failure:
        case UpdateOutcome::refused:
            break;
    }
    return 1;
}

SignatureUpdate::SignatureUpdate(Services services, Host& host, UpdateTrigger trigger,
                                 EndHandler onEnd)
    : services_(std::move(services)), host_(host), onEnd_(std::move(onEnd)) {
    result_.trigger = trigger;
}

SignatureUpdate::~SignatureUpdate() {
    // The queued task captures this, so it must not outlive the update. endTask_ is set only where
    // mainQueue is not null.
    if (endTask_) services_.mainQueue->cancel(*endTask_);
}

void SignatureUpdate::start() {
    guarded("Fetching signature failed", [this] { startSteps(); });
}

void SignatureUpdate::guarded(std::string_view alert, const std::function<void()>& steps) {
    try {
        steps();
    } catch (...) {
        failUnexpectedly(alert, std::current_exception());
    }
}

void SignatureUpdate::failUnexpectedly(std::string_view alert, std::exception_ptr thrown) {
    try {
        log("Error: Update signatures failed: " + platform::describeThrown(thrown));
    } catch (...) {
        // The log never throws; a text that cannot even be built is not worth a second try.
    }
    if (!finishing_) {
        try {
            finish({UpdateOutcome::failure, std::string(alert), network_ != nullptr});
            return;
        } catch (...) {
            // Ended below without the steps that threw.
        }
    }
    conclude();
}

void SignatureUpdate::conclude() noexcept {
    result_.outcome = UpdateOutcome::failure;
    result_.duration = std::chrono::steady_clock::now() - started_;
    try {
        if (network_) {
            endLogCapture();
            host_.setLoading(false);
        }
    } catch (...) {
        // The icon is the shell's; the update still ends.
    }
    heldLog_.reset();
    if (endTask_) return;
    try {
        if (services_.mainQueue) {
            endTask_ = services_.mainQueue->postAfter(platform::MainQueue::Seconds(0), [this] {
                endTask_.reset();
                end();
            });
        } else {
            end();
        }
    } catch (...) {
        // Nothing is left that could tell the owner.
    }
}

void SignatureUpdate::startSteps() {
    started_ = std::chrono::steady_clock::now();
    // An update writes three entries per signature: one open file for all of them.
    heldLog_.emplace();
    startLogCapture();
    log("Update signatures started");
    Config& settings = services_.config;
    if (settings.get<ConfigKey::SignatureServerAddress>().empty() &&
        !settings.get<ConfigKey::SignatureServerAutodetect>()) {
        const std::string message =
            "Missing SignatureServerAddress configuration. Unable to update signatures.";
        log(message);
        finish({UpdateOutcome::unusableConfiguration, message});
        return;
    }

    network_ = services_.makeNetworkService();
    host_.setLoading(true);
    outlook_ = std::make_unique<OutlookHandler>(services_.scripts);

    std::string& address = result_.address;
    if (settings.isUserEmailAddressEditable() &&
        settings.get<ConfigKey::UserEmailAddress>().empty()) {
        address = defaultAccount().value_or("");
        log("Update signatures: using default account: " + address);
        log("Update signatures: Fetching signature");
    } else {
        address = settings.get<ConfigKey::UserEmailAddress>();
        log("Using fixed email address: " + address);
    }

    if (address.empty()) {
        log("Error: Update signatures: no email account available");
        finish({.outcome = UpdateOutcome::failure,
                .alert = "No email account available",
                .report = true,
                .idleFirst = true});
        return;
    }

    // What the first creation asks the mail client is asked while the answer is awaited.
    network_->whileWaiting = [this] { outlook_->prepareCreations(); };
    // The completion comes in a main-queue task of its own, never inside this call.
    network_->requestSignatures(address, [this](std::optional<SignatureDescriptor> descriptor) {
        handleSignatureResponse(std::move(descriptor));
    });
    if (const auto server = network_->server()) {
        result_.server = server->address;
        result_.port = server->port;
    }
}

void SignatureUpdate::handleSignatureResponse(std::optional<SignatureDescriptor> descriptor) {
    guarded("Signature creation failed", [&] { respond(std::move(descriptor)); });
}

void SignatureUpdate::respond(std::optional<SignatureDescriptor> descriptor) {
    if (!descriptor) {
        if (network_->failure) {
            requestFailure_ = network_->failure->entry;
            result_.transient = network_->failure->transient;
        }
        log("Error Update signatures: Fetching signature failed");
        finish({UpdateOutcome::failure, "Fetching signature failed", true});
        return;
    }
    log("Update signatures: Fetching signature succeeded");
    if (descriptor->noSetting) {
        finish({.outcome = UpdateOutcome::nothingAssigned,
                .alert = "No " + std::string(services_.scripts.mailClient().texts.name) +
                         " signatures are assigned to your email address " + result_.address + ".",
                .idleFirst = true});
        return;
    }

    // The answer is the update's, for its life; the dialog keeps only what it shows.
    answer_ = std::move(*descriptor);
    const SignatureDescriptor& answer = *answer_;
    host_.prepareApplyDialog(answer, result_.address);
    bool defaultWritten = false;
    switch (apply(answer, defaultWritten)) {
        case Applied::stopped:
            // Nothing can reach the user or the server any more: every wait gives up at once.
            finish({UpdateOutcome::failure});
            return;
        case Applied::failed:
            finish({UpdateOutcome::failure, "Signature creation failed", true});
            return;
        case Applied::done:
            if (configuresDefaultsItself(answer)) {
                configureDefaultsAutomatically(answer);
                return;
            }
            finish({UpdateOutcome::success, "", true, defaultWritten || manual()});
            return;
    }
}

bool SignatureUpdate::configuresDefaultsItself(const SignatureDescriptor& answer) {
    const Config& settings = services_.config;
    if (!settings.get<ConfigKey::ConfigureDefaultSignaturesAutomatically>() ||
        !settings.get<ConfigKey::AllowConfigureDefaultSignatures>())
        return false;
    if (answer.defaultSignatureAction == SignatureAction::dontchange &&
        answer.replySignatureAction == SignatureAction::dontchange)
        return false;
    if (!services_.scripts.setsDefaultsWithoutAutomation()) {
        log("Warning: ConfigureDefaultSignaturesAutomatically has no effect: this mail client "
            "sets default signatures only by automating its windows");
        return false;
    }
    return true;
}

void SignatureUpdate::configureDefaultsAutomatically(const SignatureDescriptor& answer) {
    log("Update signatures: Create signatures succeeded");
    log("Configuring the default signatures automatically, as "
        "ConfigureDefaultSignaturesAutomatically asks");
    if (stopping()) {
        finish({UpdateOutcome::failure});
        return;
    }
    // The apply dialog's button takes the same path; the entries are its own.
    if (!outlook_->applyDefaultSignatures(answer.defaultSignatureAction,
                                          answer.replySignatureAction, result_.address)) {
        log("Error: the default signatures could not be configured automatically");
        finish({UpdateOutcome::failure, "Configuring the default signatures failed", true});
        return;
    }
    log("Signatures applied successfully with automation");
    // Nothing is left for the dialog to offer.
    finish({UpdateOutcome::success, "", true, false});
}

SignatureUpdate::Applied SignatureUpdate::apply(const SignatureDescriptor& answer,
                                                bool& defaultWritten) {
    if (answer.removeOtherSignatures) {
        if (stopping()) return Applied::stopped;
        // A removal that failed is not counted as done.
        result_.removedAll = outlook_->deleteSignatures();
    }
    const Applied defaults = writeDefaultSignatures(answer, defaultWritten);
    if (defaults == Applied::stopped) return Applied::stopped;
    if (removeUnassignedSignatures(answer) == Applied::stopped) return Applied::stopped;
    const Applied created = createAdditionalSignatures(answer);
    if (created == Applied::stopped) return Applied::stopped;
    return defaults == Applied::failed || created == Applied::failed ? Applied::failed
                                                                     : Applied::done;
}

// Logs whenever it returns true; callers leave at once, so an update writes the entry at most
// once.
bool SignatureUpdate::stopping() {
    if (!platform::terminationRequested()) return false;
    log("Error: Update signatures stopped because the agent is terminating");
    return true;
}

SignatureUpdate::Applied SignatureUpdate::writeDefaultSignatures(
    const SignatureDescriptor& descriptor, bool& defaultWritten) {
    bool success = true;
    OutlookHandler& outlook = *outlook_;
    for (const DefaultSignatureRow& row : kDefaultSignatures) {
        switch (descriptor.*row.action) {
            case SignatureAction::undefined:
                break;
            case SignatureAction::change: {
                log(row.changeEntry);
                const auto& content = descriptor.*row.content;
                if (!content || content->empty()) break;
                if (stopping()) return Applied::stopped;
                if (!(outlook.*row.needsUpdate)(*content)) {
                    result_.unchanged.emplace_back(row.name);
                    break;
                }
                if (stopping()) return Applied::stopped;
                const bool written = (outlook.*row.create)(*content);
                if (written) result_.created.emplace_back(row.name);
                success = written && success;
                defaultWritten = true;
                break;
            }
            case SignatureAction::clear:
                log(row.clearEntry);
                if (stopping()) return Applied::stopped;
                if ((outlook.*row.remove)()) result_.removed.emplace_back(row.name);
                break;
            case SignatureAction::dontchange:
                log(row.keepEntry);
                break;
        }
    }
    return success ? Applied::done : Applied::failed;
}

SignatureUpdate::Applied SignatureUpdate::removeUnassignedSignatures(
    const SignatureDescriptor& descriptor) {
    // Names created by an earlier update and no longer assigned: only a list of names counts.
    const auto names = StoredSignatureNames::read(services_.userDefaults);
    if (!names) return Applied::done;
    for (const auto& name : *names) {
        // Only an earlier fault can have recorded a default's name: deleting it would delete
        // the default signature.
        if (OutlookHandler::isDefaultSignatureName(name) ||
            descriptor.additionalSignatures.contains(name))
            continue;
        if (stopping()) return Applied::stopped;
        if (outlook_->deleteSignature(name)) result_.removed.push_back(name);
    }
    return Applied::done;
}

SignatureUpdate::Applied SignatureUpdate::createAdditionalSignatures(
    const SignatureDescriptor& descriptor) {
    // Every name is recorded before the first is asked for, in one write: an agent that ends in
    // the middle, or a call whose outcome is not known, leaves nothing that a later update does
    // not remove (deleting a name that does not exist is harmless). A name whose creation the
    // mail client refused, or that was never sent, goes again, unless an earlier update
    // recorded it: it may be a signature of the user's own, which only a creation of the
    // agent's makes the agent's to delete.
    const auto earlier = StoredSignatureNames::read(services_.userDefaults);
    std::set<std::string_view> recordedBefore;
    if (earlier) recordedBefore.insert(earlier->begin(), earlier->end());
    std::vector<std::string> names;
    names.reserve(descriptor.additionalSignatures.size());
    for (const auto& [name, content] : descriptor.additionalSignatures)
        if (!OutlookHandler::refusalOf(name)) names.push_back(name);
    // Without the record a later update could not remove them: the update does not succeed.
    auto unrecorded = [] {
        log("Error: the names of the additional signatures could not be stored in the user "
            "defaults");
    };
    bool success = StoredSignatureNames::store(services_.userDefaults, names);
    if (!success) {
        if (stopping()) return Applied::stopped;
        unrecorded();
    }

    using Outcome = OutlookHandler::CreationOutcome;
    bool stopped = false;
    std::set<std::string_view> mayHold;  // created, or not known to be refused
    std::vector<AppleScriptProtocol::Creation> run;
    // Sends the signatures gathered so far, in as few calls as the mail client takes.
    auto create = [&] {
        const auto outcomes = outlook_->createSignatures(run, [this] { return stopping(); });
        for (std::size_t i = 0; i < run.size(); ++i) {
            switch (outcomes[i]) {
                case Outcome::created:
                    result_.created.emplace_back(run[i].name);
                    mayHold.insert(run[i].name);
                    break;
                case Outcome::unknown:
                    mayHold.insert(run[i].name);
                    success = false;
                    break;
                case Outcome::failed:
                    success = false;
                    break;
                case Outcome::notAttempted:
                    stopped = true;
                    break;
            }
        }
        run.clear();
        return !stopped;
    };
    for (const auto& [name, content] : descriptor.additionalSignatures) {
        const auto refusal = OutlookHandler::refusalOf(name);
        if (!refusal) {
            run.push_back({name, content});
            continue;
        }
        // A refusal keeps its place among the entries.
        if (!create() || stopping()) {
            stopped = true;
            break;
        }
        outlook_->refuseSignature(name, *refusal);
        success = false;
    }
    if (!stopped) create();
    const auto unheld = std::erase_if(names, [&](const std::string& name) {
        return !mayHold.contains(name) && !recordedBefore.contains(name);
    });
    if (unheld > 0 && !StoredSignatureNames::store(services_.userDefaults, names)) {
        unrecorded();
        success = false;
    }
    if (stopped) return Applied::stopped;
    return success ? Applied::done : Applied::failed;
}

void SignatureUpdate::sendDeploymentLog(bool success) {
    // The log is read at this moment, so entries made after the call are not sent.
    if (services_.sendsDeploymentLog) network_->sendDeploymentLog(success, capturedLog());
}

void SignatureUpdate::finish(Ending ending) {
    finishing_ = true;
    if (ending.showDialog) {
        log("Update signatures: Create signatures succeeded");
        host_.showApplyDialog();
    }
    if (ending.report) sendDeploymentLog(ending.outcome == UpdateOutcome::success);
    // What the user saw, for the status file; read before the capture ends.
    result_.alert = ending.alert;
    result_.firstError = requestFailure_.empty() ? firstErrorEntry(capturedLog()) : requestFailure_;
    // An update that stopped at the settings check leaves the capture and the icon as they are.
    const bool begun = network_ != nullptr;
    if (begun) endLogCapture();
    // Otherwise shown before the icon returns to idle: the icon waits until the alert is
    // dismissed.
    if (begun && ending.idleFirst) host_.setLoading(false);
    if (!ending.alert.empty()) showUpdateError(ending.alert);
    if (begun && !ending.idleFirst) host_.setLoading(false);
    heldLog_.reset();
    result_.outcome = ending.outcome;
    result_.duration = std::chrono::steady_clock::now() - started_;
    if (!services_.mainQueue) {
        end();
        return;
    }
    // In a task of its own, so the owner can release the update while nothing of it is running.
    endTask_ = services_.mainQueue->postAfter(platform::MainQueue::Seconds(0), [this] {
        endTask_.reset();
        end();
    });
}

void SignatureUpdate::endNow() {
    if (!endTask_) return;
    // Cancelled so the queued task cannot run the end a second time or reach an update already
    // released.
    services_.mainQueue->cancel(*endTask_);
    endTask_.reset();
    end();
}

void SignatureUpdate::end() {
    // Moved to a local because the handler may destroy the update, and with it onEnd_, while it is
    // being called.
    if (auto onEnd = std::move(onEnd_)) onEnd(*this);
}

void SignatureUpdate::showUpdateError(const std::string& message) {
    if (services_.config.get<ConfigKey::SuppressErrorMessages>() && !manual()) return;
    showingAlert_ = true;
    host_.alertChanged(true);
    services_.ui.runModalAlert(platform::Alert{"Update signatures failed", message, {"OK"}});
    showingAlert_ = false;
    host_.alertChanged(false);
}

}  // namespace quillary
