/*
 * Decides what the dialog says after an update and whether it offers automation, then carries out
 * the user's answer. updateMessage turns the stored descriptor and the setting into message, title
 * and a remembered permission; viewWillAppear turns that permission into the button's visibility.
 * So the descriptor has to be set before updateMessage, and updateMessage has to run before the
 * window appears. Both buttons end by calling onAnswered and closing the window.
 */
#include "ui/ApplyViewController.h"

#include <map>

#include "outlook/OutlookHandler.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary {

// The texts are joined once, on the first call, and keyed by the row's address, so the returned
// reference stays valid afterwards. A copy of a row is not found and gets the first row's text.
const std::string& ApplyViewController::longText(const mailclient::MailClientRow& client) {
    static const std::map<const mailclient::MailClientRow*, std::string> texts = [] {
        std::map<const mailclient::MailClientRow*, std::string> all;
        for (const mailclient::MailClientRow* row : mailclient::mailClientRows())
            all.emplace(row, std::string(row->texts.updatedText) + "\n\n" +
                                 std::string(row->texts.automationText));
        return all;
    }();
    const auto found = texts.find(&client);
    return found != texts.end() ? found->second : texts.at(mailclient::mailClientRows().front());
}

// A trailing line feed yields a final empty line: "A\n- b\n" becomes "A", then "b" with marker "-
// ", then an empty line. An empty message gives one empty line.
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

// The first read of the setting is kept, so later calls return the same answer until updateMessage
// replaces it.
bool ApplyViewController::allowAutomaticConfigure() const {
    if (!allowAutomaticConfigure_)
        allowAutomaticConfigure_ = config_().get<ConfigKey::AllowConfigureDefaultSignatures>();
    return *allowAutomaticConfigure_;
}

void ApplyViewController::updateMessage() {
    if (!signature) return;  // the workflow always stores a descriptor first
    const mailclient::MailClientRow& client = scripts_.mailClient();
    const mailclient::MailClientTexts& texts = client.texts;
    // Both actions must be dontchange; if just one changes a default, the updated texts apply.
    if (signature->defaultSignatureAction == SignatureAction::dontchange &&
        signature->replySignatureAction == SignatureAction::dontchange) {
        messageText_ = texts.unchangedText;
        windowTitle_ = kUnchangedTitle;
        // Stored even though the setting may allow automation: with no default to change, the
        // button has to stay hidden.
        allowAutomaticConfigure_ = false;
    } else if (config_().get<ConfigKey::AllowConfigureDefaultSignatures>()) {
        messageText_ = longText(client);
        windowTitle_ = kUpdatedTitle;
        allowAutomaticConfigure_ = true;
    } else {
        messageText_ = texts.updatedText;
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
        // The dialog closes whatever the automation returns; only success is logged here.
        OutlookHandler outlook(scripts_);
        if (outlook.applyDefaultSignatures(signature->defaultSignatureAction,
                                           signature->replySignatureAction, address))
            log("Signatures applied successfully with automation");
    }
    if (onAnswered) onAnswered();
    closeWindow();
}

void ApplyViewController::closeTappedWithSender() {
    if (onAnswered) onAnswered();
    closeWindow();
}

}  // namespace quillary
