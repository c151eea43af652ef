#pragma once

#include <memory>

#include "platform/DesktopUi.h"

class QDialog;

namespace quillary::desktop {

/// A window controller around a non-modal dialog that shows `content`: showing a hidden window
/// first lets the content prepare, closing only hides it.
class QtDialogWindow final : public platform::WindowController {
  public:
    /// `content` must outlive the window; `dialog` shows it.
    QtDialogWindow(platform::ViewController& content, std::unique_ptr<QDialog> dialog);
    ~QtDialogWindow() override;

    /// Calls viewWillAppear when the dialog is hidden, then shows, raises and activates it.
    void showWindow() override;
    /// Hides the dialog; it stays alive for the next showing.
    void close() override;
    /// Centres the dialog on the primary screen; nothing without a screen.
    void center() override;
    /// Remembered only: the dialogs keep no state worth restoring across sessions.
    void setRestorable(bool restorable) override { restorable_ = restorable; }
    bool isVisible() const override;

    bool isRestorable() const { return restorable_; }
    QDialog& dialog() const { return *dialog_; }

  private:
    platform::ViewController& content_;
    std::unique_ptr<QDialog> dialog_;
    bool restorable_ = false;
};

}  // namespace quillary::desktop
