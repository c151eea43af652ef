/*
 * Lets the user switch a fixed e-mail address on or off and edit it, keeping the widget states in
 * plain fields. Edits pass through validateInput, which decides whether OK is enabled; nothing is
 * stored until submit.
 */
#include "ui/ConfigurationViewController.h"

#include "platform/UserDefaults.h"
#include "settings/Config.h"

namespace quillary {

ConfigurationViewController::ConfigurationViewController(ConfigProvider config,
                                                         platform::UserDefaults& defaults)
    : config_(std::move(config)), defaults_(defaults) {}

void ConfigurationViewController::setUseEmail(bool useEmail) {
    useEmail_ = useEmail;
    emailInputEnabled_ = useEmail;
    validateInput();
}

void ConfigurationViewController::viewWillAppear() {
    const Config& config = config_();
    const bool editable = config.isUserEmailAddressEditable();
    const std::string address = config.get<ConfigKey::UserEmailAddress>();
    emailText_ = address;
    // A locked address shows as in use even when empty. This call also enables the field and
    // perhaps OK, so the lines below must follow it to override both.
    setUseEmail(!editable || !address.empty());
    checkboxOn_ = useEmail_;
    checkboxEnabled_ = editable;
    emailInputEnabled_ = useEmail_ && editable;
    lockedReason_ = editable ? std::string() : std::string(kFixedByAdministrator);
    okEnabled_ = false;  // the user has to change something first
    changed();
}

void ConfigurationViewController::controlTextDidChange(std::string text) {
    emailText_ = std::move(text);
    validateInput();
}

void ConfigurationViewController::useEmailChanged(CheckState state) {
    // A mixed state counts as off.
    checkboxOn_ = state == CheckState::on;
    setUseEmail(checkboxOn_);
}

void ConfigurationViewController::validateInput() {
    // "@" alone is enough; an empty text is not.
    okEnabled_ = !useEmail_ || emailText_.find('@') != std::string::npos;
    changed();
}

void ConfigurationViewController::submit() {
    // Unchecking the box keeps the typed text in the field but stores an empty string.
    defaults_.setString("UserEmailAddress", useEmail_ ? emailText_ : std::string());
    closeWindow();
}

void ConfigurationViewController::cancel() { closeWindow(); }

}  // namespace quillary
