// AppDelegate as the owner of the running update: starting and refusing updates, and what an
// update shows through the shell (the icon is in AppDelegate.cpp).

#include "agent/AppDelegate.h"
#include "agent/PendingApply.h"
#include "agent/StatusToolTip.h"
#include "platform/Memory.h"
#include "settings/Log.h"

namespace quillary {

void AppDelegate::updateSignatures(bool manual) {
    updateSignatures(manual ? UpdateTrigger::menu : UpdateTrigger::timer);
}

void AppDelegate::updateSignatures(UpdateTrigger trigger) {
    if (trigger == UpdateTrigger::menu) {
        log("Update Signatures menu selected");
        // A manual update ends a series of retries.
        cancelRetry();
    }
    // An update asked for while a restarted agent's first one waits takes its place.
    if (trigger != UpdateTrigger::start && firstUpdate_) {
        platform_.mainQueue.cancel(*firstUpdate_);
        firstUpdate_.reset();
    }
    // Two updates at once would share one capture and one icon; the later one waits its turn.
    if (update_) {
        log("Warning: an update is still waiting for the signature server; this update is not "
            "started");
        if (onUpdateFinished) {
            UpdateResult refused;
            refused.trigger = trigger;
            refused.outcome = UpdateOutcome::refused;
            onUpdateFinished(refused);
        }
        return;
    }
    update_ = std::make_unique<SignatureUpdate>(
        updateServices(), *this, trigger, [this](SignatureUpdate& ended) { updateEnded(ended); });
    update_->start();  // may end the update, and so release it, before it returns
}

SignatureUpdate::Services AppDelegate::updateServices() {
    return {config(), platform_.userDefaults, platform_.ui, scripts_, makeNetworkService,
            true,     &platform_.mainQueue};
}

void AppDelegate::updateEnded(SignatureUpdate& update) {
    const UpdateResult result = update.result();
    // The end comes in a task of its own, so nothing of the update runs any more.
    if (update_.get() == &update) update_.reset();
    // The answer, its decoded text and the receive buffers are all released by now.
    platform::returnFreedMemory();
    statusItem_->setToolTip(
        statusToolTip(platform_.bundle.name(), result, std::chrono::system_clock::now()));
    planRetry(result);
    offerPendingApply();
    if (onUpdateFinished) onUpdateFinished(result);
}

void AppDelegate::offerPendingApply() {
    if (pendingApplyOffered_) return;
    pendingApplyOffered_ = true;
    // An update that showed the dialog itself made a newer offer.
    if (applyWindow_->isVisible()) return;
    const auto pending = PendingApply::read(platform_.userDefaults);
    if (!pending) return;
    SignatureDescriptor actions;
    actions.defaultSignatureAction = pending->newMessage;
    actions.replySignatureAction = pending->reply;
    actions.noSetting = false;
    log("Offering the apply signatures dialog again: it was not answered before the agent ended");
    prepareApplyDialog(std::move(actions), pending->address);
    showApplyDialog();
}

bool AppDelegate::closeAutomaticUpdateAlert(const std::string& why) {
    if (!update_ || !update_->isShowingAlert() || update_->manual()) return false;
    log("Closing the failure alert of the automatic update: " + why);
    platform_.ui.dismissModalAlert();
    return true;
}

void AppDelegate::prepareApplyDialog(const SignatureDescriptor& answer,
                                     const std::string& address) {
    // The dialog reads only the actions: the contents, which can be many megabytes, stay the
    // update's and go with it.
    SignatureDescriptor actions;
    actions.defaultSignatureAction = answer.defaultSignatureAction;
    actions.replySignatureAction = answer.replySignatureAction;
    actions.removeOtherSignatures = answer.removeOtherSignatures;
    actions.noSetting = answer.noSetting;
    applyController_.signature = std::move(actions);
    applyController_.address = address;
    applyController_.updateMessage();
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
    // Until the user answers, the offer outlives a restart.
    if (applyController_.signature && !applyController_.isAutoConfigureButtonHidden())
        PendingApply::store(
            platform_.userDefaults,
            {applyController_.signature->defaultSignatureAction,
             applyController_.signature->replySignatureAction, applyController_.address});
}

}  // namespace quillary
