#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/DesktopUi.h"

namespace quillary {

class Config;
namespace platform {
class UserDefaults;
}

/// The dialog in which the user fixes the e-mail address that updates ask for: one check box
/// ("use this address"), one text field and OK / Cancel. It stores only the user default
/// "UserEmailAddress". Main thread only.
class ConfigurationViewController : public platform::ViewController {
  public:
    using ConfigProvider = std::function<const Config&()>;

    /// The state of the check box as the toolkit reports it.
    enum class CheckState { off, on, mixed };

    /// Both collaborators must outlive the controller.
    ConfigurationViewController(ConfigProvider config, platform::UserDefaults& defaults);

    bool useEmail() const { return useEmail_; }
    /// Sets whether a fixed address is used; enables the text field to match and validates.
    void setUseEmail(bool useEmail);

    // What the widgets show.
    const std::string& emailText() const { return emailText_; }
    bool isEmailInputEnabled() const { return emailInputEnabled_; }
    bool isCheckboxOn() const { return checkboxOn_; }
    bool isCheckboxEnabled() const { return checkboxEnabled_; }
    bool isOkEnabled() const { return okEnabled_; }
    /// Why the address controls are disabled, shown beside them; empty when they are not.
    const std::string& lockedReason() const { return lockedReason_; }

    /// The reason shown when the administrator's settings fix the address.
    static constexpr std::string_view kFixedByAdministrator =
        "Your administrator has set the e-mail address in the agent's settings; it cannot be "
        "changed here.";

    /// Fills the controls from the settings; OK starts disabled.
    void viewWillAppear() override;
    /// The text field changed to `text`.
    void controlTextDidChange(std::string text);
    /// The check box changed to `state`.
    void useEmailChanged(CheckState state);
    /// Stores the address (or the empty string when no address is used) and closes the dialog.
    void submit();
    /// Closes the dialog without storing anything.
    void cancel();
    /// OK is enabled when no address is used, or when the address contains "@".
    void validateInput();

  private:
    ConfigProvider config_;
    platform::UserDefaults& defaults_;
    bool useEmail_ = false;
    std::string emailText_;
    bool emailInputEnabled_ = false;
    bool checkboxOn_ = false;
    bool checkboxEnabled_ = true;
    bool okEnabled_ = false;
    std::string lockedReason_;
};

}  // namespace quillary
