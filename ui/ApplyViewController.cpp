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

const std::string& ApplyViewController::thunderbirdLongText() {
    static const std::string text =
        std::string(kThunderbirdShortText) +
        "\n\nYou can also click \u201C"
        "Configure default signatures\u201D below to set the new default signatures in "
        "Thunderbird automatically.\n\nNote:\n"
        "- Thunderbird gives replies and forwards the signature for new messages.\n"
        "- While Thunderbird is running, the new default signatures take effect when it next "
        "starts.";
    return text;
}

const std::string& ApplyViewController::evolutionLongText() {
    static const std::string text =
        std::string(kEvolutionShortText) +
        "\n\nYou can also click \u201C"
        "Configure default signatures\u201D below to set the new default signatures in "
        "Evolution automatically.\n\nNote:\n"
        "- Evolution gives replies and forwards the signature for new messages, or none.\n"
        "- A running Evolution shows the new default signatures in its next composer window.";
    return text;
}

std::vector<ApplyViewController::MessageLine> ApplyViewController::layoutLines(
    std::string_view message) {
    std::vector<MessageLine> lines;
    for (;;) {
        const auto newline = message.find('\n');
        std::string_view line = message.substr(0, newline);
        MessageLine laidOut;
        if (line.starts_with("- ")) {
            laidOut.marker = "- ";
            line.remove_prefix(2);
        }
        laidOut.text = line;
        lines.push_back(std::move(laidOut));
        if (newline == std::string_view::npos) return lines;
        message.remove_prefix(newline + 1);
    }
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
    struct Texts {
        std::string_view unchanged;
        std::string_view shortText;
        const std::string& longText;
    };
    const MailClient client = scripts_.mailClient();
    const Texts texts =
        client == MailClient::thunderbird
            ? Texts{kThunderbirdUnchangedText, kThunderbirdShortText, thunderbirdLongText()}
        : client == MailClient::evolution
            ? Texts{kEvolutionUnchangedText, kEvolutionShortText, evolutionLongText()}
            : Texts{kUnchangedText, kShortText, longText()};
    if (signature->defaultSignatureAction == SignatureAction::dontchange &&
        signature->replySignatureAction == SignatureAction::dontchange) {
        messageText_ = texts.unchanged;
        windowTitle_ = kUnchangedTitle;
        allowAutomaticConfigure_ = false;
    } else if (config_().AllowConfigureDefaultSignatures()) {
        messageText_ = texts.longText;
        windowTitle_ = kUpdatedTitle;
        allowAutomaticConfigure_ = true;
    } else {
        messageText_ = texts.shortText;
        windowTitle_ = kUpdatedTitle;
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
