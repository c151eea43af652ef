/*
 * Puts the agent's user interface on Qt: it builds the windows and alerts and controls when the
 * event loop starts and ends. Termination signals, seen as a readable descriptor, and direct
 * callers meet in terminate(), which sets the flag run() tests and stops the running loops.
 * Dialogs belong to the window controller handed to the caller, while windows_ holds only weak
 * pointers, so activation can raise visible windows without keeping them alive. An alert blocks in
 * a nested loop and can be dismissed from inside it through modal_.
 */
#include "desktop/qt/QtDesktop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QUrl>
#include <clocale>
#include <cstdlib>

#include "desktop/qt/QtApplyWindow.h"
#include "desktop/qt/QtConfigWindow.h"
#include "desktop/qt/QtDialogWindow.h"
#include "desktop/qt/QtStatusItem.h"
#include "platform/Termination.h"

namespace quillary::desktop {

namespace {
// An empty value counts as unset, so `DISPLAY=` alone leaves qtDisplayAvailable() false.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Texts from outside (server errors, settings) must not turn into markup.
void showPlainText(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    // Qt creates this label only once an informative text is set, so callers set their texts
    // first; without the label there is nothing to switch.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}
}  // namespace

bool qtDisplayAvailable() {
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

QtDesktop::QtDesktop(const platform::Bundle& bundle) : bundle_(bundle) {
    // QApplication set the numeric locale from the environment; property-list reals need "C".
    std::setlocale(LC_NUMERIC, "C");
    // Closing a dialog must not end an agent that lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
}

QtDesktop::~QtDesktop() {
    if (signalNotifier_) {
        // The notifier goes first, so its lambda, which uses this desktop, cannot run any more.
        signalNotifier_.reset();
        // Nothing is left to stop: let the signals end the process again.
        platform::restoreTerminationSignals();
    }
}

void QtDesktop::handleTerminationSignals() {
    platform::installTerminationHandlers();
    const int fd = platform::terminationWaitFd();
    // A second call keeps the first notifier instead of connecting another.
    if (fd < 0 || signalNotifier_) return;
    signalNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The notifier is also the context object: the connection ends with it, and since the desktop
    // owns it, the captured `this` is valid whenever the lambda runs.
    QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, signalNotifier_.get(),
                     [this] {
                         // The descriptor stays readable for good: one notice is enough.
                         signalNotifier_->setEnabled(false);
                         terminate();
                     });
}

int QtDesktop::run() {
    // QApplication::exec() would forget an earlier exit() and start anyway, so the flag remembers
    // a terminate() that came first, for example during a start-up alert.
    if (terminated_) return 0;
    return QApplication::exec();
}

std::unique_ptr<platform::StatusItem> QtDesktop::makeStatusItem() {
    return std::make_unique<QtStatusItem>(bundle_);
}

std::unique_ptr<platform::WindowController> QtDesktop::makeWindowController(
    std::string_view identifier, platform::ViewController& content) {
    std::unique_ptr<QDialog> dialog;
    if (identifier == "ApplyWindowController") {
        // Identifier and content type must agree: a failed cast leaves `dialog` null, and the
        // caller gets null.
        if (auto* apply = dynamic_cast<ApplyViewController*>(&content))
            dialog = std::make_unique<QtApplyWindow>(*apply);
    } else if (identifier == "ConfigWindowController") {
        if (auto* config = dynamic_cast<ConfigurationViewController*>(&content))
            dialog = std::make_unique<QtConfigWindow>(*config, applicationName().toStdString());
    }
    if (!dialog) return nullptr;
    // Registered before the move below empties `dialog`. The QPointer turns null when the dialog
    // is destroyed, so a stale entry may stay in the list.
    windows_.emplace_back(dialog.get());
    return std::make_unique<QtDialogWindow>(content, std::move(dialog));
}

int QtDesktop::runModalAlert(const platform::Alert& alert) {
    QMessageBox box;
    box.setObjectName(QStringLiteral("alert"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(applicationName());
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    showPlainText(box);
    std::vector<std::string> titles = alert.buttons;
    if (titles.empty()) titles.emplace_back("OK");
    std::vector<QPushButton*> buttons;
    // The index returned below follows the order of `titles`, wherever the platform's style places
    // the buttons.
    for (std::size_t i = 0; i < titles.size(); ++i)
        buttons.push_back(
            box.addButton(QString::fromStdString(titles[i]),
                          i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons.back());
    // Set only while exec() runs its own loop, so dismissModalAlert() does nothing at other times.
    modal_ = &box;
    box.exec();
    modal_ = nullptr;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    // No button was clicked, as after reject() or terminate(), so the last one stands in: 1 for
    // two buttons, 0 for the lone "OK".
    return static_cast<int>(buttons.size() - 1);
}

void QtDesktop::dismissModalAlert() {
    if (modal_) modal_->reject();
}

void QtDesktop::activateIgnoringOtherApps() {
    for (const auto& window : windows_) {
        // Destroyed windows read as null and are skipped; hidden ones stay hidden.
        if (window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    }
}

bool QtDesktop::openFile(const std::filesystem::path& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

void QtDesktop::showAboutPanel(const platform::AboutInfo& info) {
    // Built and registered once; closing it only hides it, and later calls refill its texts.
    if (!about_) {
        about_ = std::make_unique<QMessageBox>();
        about_->setObjectName(QStringLiteral("aboutPanel"));
        about_->setModal(false);
        about_->setIcon(QMessageBox::Information);
        about_->setStandardButtons(QMessageBox::Ok);
        windows_.emplace_back(about_.get());
    }
    const QString name = QString::fromStdString(info.name);
    about_->setWindowTitle(QStringLiteral("About ") + name);
    about_->setText(name);
    QString details = QStringLiteral("Version ") + QString::fromStdString(info.version);
    if (!info.credits.empty())
        details += QStringLiteral("\n\n") + QString::fromStdString(info.credits);
    about_->setInformativeText(details);
    showPlainText(*about_);
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void QtDesktop::terminate() {
    terminated_ = true;
    // exit(), not quit(): quit() does nothing while only a modal alert's loop runs (an alert at
    // start-up, before run()); exit() ends every loop and keeps later ones from starting.
    QCoreApplication::exit(0);
}

QString QtDesktop::applicationName() const {
    const std::string name = bundle_.name();
    return QString::fromStdString(name.empty() ? std::string("Quillary Agent") : name);
}

}  // namespace quillary::desktop
