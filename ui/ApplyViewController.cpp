#include "ui/ApplyViewController.h"

#include "outlook/OutlookHandler.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary {

const std::string& ApplyViewController::longText() {
    static const std::string text =
        std::string(kShortText) +
        "\n\nYou can also click \u201C"
        "Configure default signatures\u201D below to automatically "
        "configure the new default signatures in Outlook.\n\nCaution:\n"
        "- Close any open Outlook windows and dialogs before configuring the default signatures.\n"
        "- Security dialogs may appear when configuring the default signatures.\n"
        "- Do not use Outlook while the default signatures are being configured.\n"
        "- You must manually close the Signatures dialog in Outlook.";
    return text;
}

ApplyViewController::ApplyViewController(ConfigProvider config, ScriptObjectProvider& scripts)
    : config_(std::move(config)), scripts_(scripts) {}

bool ApplyViewController::allowAutomaticConfigure() const {
    if (!allowAutomaticConfigure_)
        allowAutomaticConfigure_ = config_().AllowConfigureDefaultSignatures();
    return *allowAutomaticConfigure_;
}

void ApplyViewController::updateMessage() {
    if (!signature) return;  // the workflow always stores a descriptor first
    if (signature->defaultSignatureAction == SignatureAction::dontchange &&
        signature->replySignatureAction == SignatureAction::dontchange) {
        messageText_ = kUnchangedText;
        allowAutomaticConfigure_ = false;
    } else if (config_().AllowConfigureDefaultSignatures()) {
        messageText_ = longText();
        allowAutomaticConfigure_ = true;
    } else {
        messageText_ = kShortText;
        allowAutomaticConfigure_ = false;
    }
    changed();
}

void ApplyViewController::viewWillAppear() {
    buttonHidden_ = !allowAutomaticConfigure();
    changed();
}

void ApplyViewController::applyTappedWithSender() {
    log("Configure default signature clicked");
    if (signature) {
        OutlookHandler outlook(scripts_);
        if (outlook.applyDefaultSignatures(signature->defaultSignatureAction,
                                           signature->replySignatureAction))
            log("Signatures applied successfully with automation");
    }
    closeWindow();
}

void ApplyViewController::closeTappedWithSender() { closeWindow(); }

}  // namespace quillary
