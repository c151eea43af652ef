#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/MailClientRow.h"
#include "outlook/ScriptObjectProvider.h"
#include "platform/DesktopUi.h"
#include "server/SignatureDescriptor.h"

namespace quillary {

class Config;

/// The dialog shown after an update: tells the user what happened and, where allowed, offers to
/// set the mail client's default signatures by automation. Main thread only.
class ApplyViewController : public platform::ViewController {
  public:
    using ConfigProvider = std::function<const Config&()>;

    /// Outlook's updated text (the sandbox's) followed by the offer of automation and its
    /// cautions; every client's texts are in its row.
    static const std::string& longText() { return longText(*mailclient::mailClientRows().front()); }

    /// The client's updated text, a blank line and its offer of automation. Never fails.
    static const std::string& longText(const mailclient::MailClientRow& client);

    /// The window's title for each message: it says what the message says.
    static constexpr std::string_view kUpdatedTitle = "Signatures Updated";
    static constexpr std::string_view kUnchangedTitle = "Signatures Not Changed";

    /// One line of a message as a dialog lays it out: a list item's marker ("- ") is kept apart
    /// so that the item's wrapped lines can hang under its text.
    struct MessageLine {
        std::string marker;  // "- " for a list item, else empty
        std::string text;    // the rest of the line; empty for an empty line
        bool operator==(const MessageLine&) const = default;
    };
    /// `message` split at its line feeds into lines; never fails.
    static std::vector<MessageLine> layoutLines(std::string_view message);

    /// `scripts` reaches the mail client for the automation; both must outlive the controller.
    ApplyViewController(ConfigProvider config, ScriptObjectProvider& scripts);

    /// The descriptor of the most recent update that received one; set before updateMessage.
    std::optional<SignatureDescriptor> signature;
    /// The address `signature` was fetched for: the automation sets that address's defaults.
    std::string address;

    /// Whether the automation button is offered. Until the first updateMessage it is the setting
    /// AllowConfigureDefaultSignatures, read when first needed.
    bool allowAutomaticConfigure() const;

    /// The message the dialog shows (the text of `messageView`).
    const std::string& messageText() const { return messageText_; }
    /// The window's title, which follows the message.
    std::string_view windowTitle() const { return windowTitle_; }
    /// Whether `autoConfigureButton` is hidden.
    bool isAutoConfigureButtonHidden() const { return buttonHidden_; }

    /// Chooses the message and whether automation is offered, from `signature` and the setting.
    void updateMessage();
    /// Hides the automation button unless it is offered.
    void viewWillAppear() override;
    /// Runs the default-signature automation for the mail client's default account, then closes.
    void applyTappedWithSender();
    /// Closes the dialog.
    void closeTappedWithSender();
    /// Called when the user has answered the dialog (either button, or closing its window).
    std::function<void()> onAnswered;

  private:
    ConfigProvider config_;
    ScriptObjectProvider& scripts_;
    mutable std::optional<bool> allowAutomaticConfigure_;
    std::string messageText_;
    std::string_view windowTitle_ = kUpdatedTitle;
    bool buttonHidden_ = false;
};

}  // namespace quillary
