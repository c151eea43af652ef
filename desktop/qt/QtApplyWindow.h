#pragma once

#include <QDialog>

#include "ui/ApplyViewController.h"

class QTextEdit;
class QPushButton;

namespace quillary::desktop {

/// The apply-signatures dialog's widgets: the message, "Configure default signatures" and
/// "Close". They show the controller's state and forward clicks to it; nothing is decided here.
class QtApplyWindow final : public QDialog {
  public:
    /// `controller` must outlive the dialog; the dialog follows its changes from now on.
    explicit QtApplyWindow(ApplyViewController& controller);
    ~QtApplyWindow() override;

    /// Copies the controller's title, message and button visibility into the widgets.
    void refresh();

  protected:
    /// Escape and the window's close box close through the controller.
    void reject() override;

  private:
    ApplyViewController& controller_;
    QTextEdit* message_;
    QPushButton* configureButton_;
    QPushButton* closeButton_;
};

}  // namespace quillary::desktop
