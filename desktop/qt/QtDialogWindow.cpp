/*
 * Lets a view controller show, hide and centre its dialog through the platform's window interface,
 * and stays registered as the content's window for as long as it lives.
 */
#include "desktop/qt/QtDialogWindow.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

namespace quillary::desktop {

QtDialogWindow::QtDialogWindow(platform::ViewController& content, std::unique_ptr<QDialog> dialog)
    : content_(content), dialog_(std::move(dialog)) {
    content_.setWindow(this);
}

QtDialogWindow::~QtDialogWindow() { content_.setWindow(nullptr); }

void QtDialogWindow::showWindow() {
    if (!dialog_->isVisible()) content_.viewWillAppear();
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

void QtDialogWindow::close() { dialog_->hide(); }

void QtDialogWindow::center() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // Before its first showing a dialog may not have its final size, and the centred position is
    // computed from that size.
    dialog_->adjustSize();
    QRect frame = dialog_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog_->move(frame.topLeft());
}

bool QtDialogWindow::isVisible() const { return dialog_->isVisible(); }

}  // namespace quillary::desktop
