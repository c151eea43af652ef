/*
 * Builds the configuration dialog and keeps it in step with its controller. A check, an edit or a
 * click is passed on to the controller, whose onChanged callback runs refresh(), and that copies
 * the whole state back into the widgets with their signals blocked. The constructor installs the
 * callback and the destructor clears it, so the controller must still exist when the dialog is
 * destroyed.
 */
#include "desktop/qt/QtConfigWindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quillary::desktop {

namespace {
// stateChanged delivers the state as a plain int; Qt::Unchecked and any value other than the two
// named ones become off.
ConfigurationViewController::CheckState toCheckState(int state) {
    switch (state) {
        case Qt::Checked:
            return ConfigurationViewController::CheckState::on;
        case Qt::PartiallyChecked:
            return ConfigurationViewController::CheckState::mixed;
        default:
            return ConfigurationViewController::CheckState::off;
    }
}
}  // namespace

QtConfigWindow::QtConfigWindow(ConfigurationViewController& controller,
                               const std::string& applicationName)
    : controller_(controller),
      checkbox_(new QCheckBox(QStringLiteral("Use this e-mail address"), this)),
      input_(new QLineEdit(this)),
      lockedNote_(new QLabel(this)),
      okButton_(new QPushButton(QStringLiteral("OK"), this)),
      cancelButton_(new QPushButton(QStringLiteral("Cancel"), this)) {
    setObjectName(QStringLiteral("ConfigWindowController"));
    setWindowTitle(QStringLiteral("Configure ") + QString::fromStdString(applicationName));

    checkbox_->setObjectName(QStringLiteral("emailCheckbox"));
    input_->setObjectName(QStringLiteral("emailInput"));
    input_->setPlaceholderText(QStringLiteral("name@example.com"));
    input_->setMinimumWidth(320);
    lockedNote_->setObjectName(QStringLiteral("lockedNote"));
    lockedNote_->setTextFormat(Qt::PlainText);
    lockedNote_->setWordWrap(true);
    // Caps the note at the field's minimum width of 320, so a long reason wraps onto more lines
    // instead of widening the dialog.
    lockedNote_->setMaximumWidth(input_->minimumWidth());
    okButton_->setObjectName(QStringLiteral("okButton"));
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    // Only OK is the default button, so Return never answers Cancel and does nothing while OK is
    // disabled.
    cancelButton_->setAutoDefault(false);
    okButton_->setAutoDefault(false);
    okButton_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(checkbox_);
    layout->addWidget(input_);
    layout->addWidget(lockedNote_);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // The dialog follows its layout's size hint, so it grows and shrinks as refresh() shows or
    // hides the note, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(checkbox_, &QCheckBox::stateChanged, this,
            [this](int state) { controller_.useEmailChanged(toCheckState(state)); });
    connect(input_, &QLineEdit::textChanged, this,
            [this](const QString& text) { controller_.controlTextDidChange(text.toStdString()); });
    connect(okButton_, &QPushButton::clicked, this, [this] { controller_.submit(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { controller_.cancel(); });
    controller_.onChanged = [this] { refresh(); };
    refresh();
}

// The callback captures this dialog; left in place, the controller's next change would call
// refresh() on a destroyed object.
QtConfigWindow::~QtConfigWindow() { controller_.onChanged = {}; }

void QtConfigWindow::refresh() {
    // The widgets are being told, not edited: their signals must not echo back.
    const QSignalBlocker blockCheckbox(checkbox_);
    const QSignalBlocker blockInput(input_);
    checkbox_->setChecked(controller_.isCheckboxOn());
    checkbox_->setEnabled(controller_.isCheckboxEnabled());
    const QString text = QString::fromStdString(controller_.emailText());
    if (input_->text() != text) input_->setText(text);  // leaves the cursor alone while typing
    input_->setEnabled(controller_.isEmailInputEnabled());
    okButton_->setEnabled(controller_.isOkEnabled());
    lockedNote_->setText(QString::fromStdString(controller_.lockedReason()));
    // An empty reason means there is nothing to explain, and a hidden label takes no room in the
    // layout.
    lockedNote_->setHidden(controller_.lockedReason().empty());
}

// QDialog::reject() is deliberately not called, so the dialog does not hide itself here; closing
// is left to the controller, just as for the Cancel button.
void QtConfigWindow::reject() { controller_.cancel(); }

}  // namespace quillary::desktop
