// The signature update workflow of AppDelegate: the start, the continuation and what the user
// is told.

#include <algorithm>

#include "agent/AppDelegate.h"
#include "outlook/DefaultAccount.h"
#include "outlook/OutlookHandler.h"
#include "server/NetworkService.h"
#include "settings/Log.h"

namespace quillary {

// What one update owns from its start until its continuation has run.
struct AppDelegate::Update {
    std::unique_ptr<NetworkService> network;
    std::unique_ptr<OutlookHandler> outlook;
    std::string address;
    bool manual = false;
};

void AppDelegate::updateSignatures(bool manual) {
    if (manual) log("Update Signatures menu selected");
    // Two updates at once would share one capture and one icon; the later one waits its turn.
    if (update_) {
        log("Warning: an update is still waiting for the signature server; this update is not "
            "started");
        if (onUpdateFinished) onUpdateFinished(UpdateOutcome::refused);
        return;
    }
    startLogCapture();
    log("Update signatures started");
    Config& settings = config();
    if (settings.SignatureServerAddress().empty() && !settings.SignatureServerAutodetect()) {
        const std::string message =
            "Missing SignatureServerAddress configuration. Unable to update signatures.";
        log(message);
        showUpdateError(message, manual);
        if (onUpdateFinished) onUpdateFinished(UpdateOutcome::unusableConfiguration);
        return;
    }

    auto update = std::make_shared<Update>();
    update->manual = manual;
    update->network = makeNetworkService();
    setLoading(true);
    update->outlook = std::make_unique<OutlookHandler>(scripts_);

    if (settings.isUserEmailAddressEditable() && settings.UserEmailAddress().empty()) {
        update->address = defaultAccount().value_or("");
        log("Update signatures: using default account: " + update->address);
        log("Update signatures: Fetching signature");
    } else {
        update->address = settings.UserEmailAddress();
        log("Using fixed email address: " + update->address);
    }

    if (update->address.empty()) {
        log("Error: Update signatures: no email account available");
        update->network->sendDeploymentLog(false, capturedLog());
        endLogCapture();
        setLoading(false);
        showUpdateError("No email account available", manual);
        // The network service lives until its queued deployment-log step has run.
        platform_.mainQueue.post([update] {});
        if (onUpdateFinished) onUpdateFinished(UpdateOutcome::failure);
        return;
    }

    update_ = update;
    update->network->requestSignatures(update->address,
                                       [this](std::optional<SignatureDescriptor> descriptor) {
                                           handleSignatureResponse(std::move(descriptor));
                                       });
}

void AppDelegate::handleSignatureResponse(std::optional<SignatureDescriptor> descriptor) {
    if (!update_) return;
    Update& update = *update_;
    const bool manual = update.manual;

    if (!descriptor) {
        log("Error Update signatures: Fetching signature failed");
        update.network->sendDeploymentLog(false, capturedLog());
        endLogCapture();
        showUpdateError("Fetching signature failed", manual);
        setLoading(false);
        finishUpdate(UpdateOutcome::failure);
        return;
    }
    log("Update signatures: Fetching signature succeeded");
    if (descriptor->noSetting) {
        endLogCapture();
        setLoading(false);
        showUpdateError(
            "No Outlook signatures are assigned to your email address " + update.address + ".",
            manual);
        finishUpdate(UpdateOutcome::nothingAssigned);
        return;
    }

    applyController_.signature = *descriptor;
    applyController_.updateMessage();

    OutlookHandler& outlook = *update.outlook;
    if (descriptor->removeOtherSignatures) outlook.deleteSignatures();

    bool success = true;
    bool defaultWritten = false;
    switch (descriptor->defaultSignatureAction) {
        case SignatureAction::undefined:
            break;
        case SignatureAction::change:
            log("Default new email signature will be updated if needed");
            if (descriptor->defaultSignature && !descriptor->defaultSignature->empty() &&
                outlook.newSignatureNeedsUpdate(*descriptor->defaultSignature)) {
                success = outlook.createDefaultNewSignature(*descriptor->defaultSignature);
                defaultWritten = true;
            }
            break;
        case SignatureAction::clear:
            log("Default new email signature: <None>");
            outlook.deleteDefaultNewSignature();
            break;
        case SignatureAction::dontchange:
            log("Default new email signature: <Do Not Change>");
            break;
    }
    switch (descriptor->replySignatureAction) {
        case SignatureAction::undefined:
            break;
        case SignatureAction::change:
            log("Default reply forward email signature will be updated if needed");
            if (descriptor->replySignature && !descriptor->replySignature->empty() &&
                outlook.replySignatureNeedsUpdate(*descriptor->replySignature)) {
                success =
                    outlook.createDefaultReplySignature(*descriptor->replySignature) && success;
                defaultWritten = true;
            }
            break;
        case SignatureAction::clear:
            log("Default reply forward email signature: <None>");
            outlook.deleteDefaultReplySignature();
            break;
        case SignatureAction::dontchange:
            log("Default reply forward email signature: <Do Not Change>");
            break;
    }

    // Names created by an earlier update and no longer assigned: only a list of text counts.
    if (auto stored = platform_.userDefaults.objectForKey("additionalSignatures")) {
        if (const auto* names = stored->get<platform::PlistValue::Array>()) {
            const bool allText = std::all_of(names->begin(), names->end(), [](const auto& name) {
                return name.template is<std::string>();
            });
            if (allText) {
                for (const auto& name : *names) {
                    const auto& text = *name.get<std::string>();
                    if (!descriptor->additionalSignatures.contains(text))
                        outlook.deleteSignature(text);
                }
            }
        }
    }

    std::vector<std::string> created;
    for (const auto& [name, content] : descriptor->additionalSignatures) {
        if (outlook.createSignature(name, content))
            created.push_back(name);
        else
            success = false;
    }
    platform_.userDefaults.setStringList("additionalSignatures", created);

    if (success) {
        if (defaultWritten || manual) {
            log("Update signatures: Create signatures succeeded");
            showApplyDialog();
        }
    } else {
        showUpdateError("Signature creation failed", manual);
    }
    update.network->sendDeploymentLog(success, capturedLog());
    endLogCapture();
    setLoading(false);
    finishUpdate(success ? UpdateOutcome::success : UpdateOutcome::failure);
}

void AppDelegate::finishUpdate(UpdateOutcome outcome) {
    // Released on the main queue: this runs inside the network service's own completion.
    auto finished = std::move(update_);
    platform_.mainQueue.post([finished] {});
    if (onUpdateFinished) onUpdateFinished(outcome);
}

void AppDelegate::showUpdateError(const std::string& message, bool manual) {
    if (config().SuppressErrorMessages() && !manual) return;
    platform_.ui.runModalAlert(platform::Alert{"Update signatures failed", message, {"OK"}});
}

void AppDelegate::showApplyDialog() {
    log("Opening apply signatures dialog");
    platform_.desktop.activateIgnoringOtherApps();
    if (applyWindowFirstShow_) {
        applyWindow_->center();
        applyWindow_->setRestorable(true);
        applyWindowFirstShow_ = false;
    }
    applyWindow_->showWindow();
}

}  // namespace quillary
