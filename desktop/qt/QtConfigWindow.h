#pragma once

#include <QDialog>
#include <string>

#include "ui/ConfigurationViewController.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillary::desktop {

/// The configuration dialog's widgets: "Use this e-mail address", the address field, a note that
/// says why they are disabled when the administrator fixed the address, OK and Cancel. Every edit,
/// check and click goes to the controller; after each change the widgets show the controller's
/// state again. Return answers OK only while OK is enabled.
class QtConfigWindow final : public QDialog {
  public:
    /// `controller` must outlive the dialog; the dialog follows its changes from now on.
    QtConfigWindow(ConfigurationViewController& controller, const std::string& applicationName);
    ~QtConfigWindow() override;

    /// Copies the controller's texts and check, enabled and visible states into the widgets.
    void refresh();

  protected:
    /// Escape and the window's close box cancel through the controller.
    void reject() override;

  private:
    ConfigurationViewController& controller_;
    QCheckBox* checkbox_;
    QLineEdit* input_;
    QLabel* lockedNote_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};

}  // namespace quillary::desktop
