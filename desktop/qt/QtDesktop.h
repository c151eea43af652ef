#pragma once

#include <QPointer>
#include <memory>
#include <vector>

#include "desktop/qt/QtMainQueue.h"
#include "platform/Bundle.h"
#include "platform/DesktopServices.h"
#include "platform/DesktopUi.h"

class QMessageBox;
class QSocketNotifier;
class QWidget;

namespace quillary::desktop {

/// Whether Qt can open a display: QT_QPA_PLATFORM names a platform, or DISPLAY or
/// WAYLAND_DISPLAY is set. Needs no QApplication.
bool qtDisplayAvailable();

/// The Qt 6 desktop shell: tray icon and menu, modal alerts, the two dialog windows, the desktop
/// services and the main queue on Qt's event loop. Main thread only.
class QtDesktop final : public platform::DesktopUi, public platform::DesktopServices {
  public:
    /// Needs an existing QApplication; sets LC_NUMERIC back to "C" (Qt takes the locale from the
    /// environment) and keeps the application running when its last window closes. `bundle`
    /// must outlive the desktop.
    explicit QtDesktop(const platform::Bundle& bundle);
    QtDesktop(const QtDesktop&) = delete;
    QtDesktop& operator=(const QtDesktop&) = delete;
    ~QtDesktop() override;

    platform::DesktopUi& ui() { return *this; }
    platform::DesktopServices& services() { return *this; }
    platform::MainQueue& mainQueue() { return queue_; }

    /// Installs the process's termination handlers (SIGTERM, SIGINT and SIGHUP, see
    /// Termination.h) and turns a termination request into terminate() until the desktop is
    /// destroyed, which gives the signals their default action back. One desktop per process.
    void handleTerminationSignals();
    /// Runs the event loop until terminate(); returns at once if it was already called.
    int run();

    /// A tray icon with the rendered menu.
    std::unique_ptr<platform::StatusItem> makeStatusItem() override;
    /// A dialog for "ApplyWindowController" (an ApplyViewController) or
    /// "ConfigWindowController" (a ConfigurationViewController); null for anything else.
    std::unique_ptr<platform::WindowController> makeWindowController(
        std::string_view identifier, platform::ViewController& content) override;
    /// A modal message box with the alert's texts (shown as plain text) and buttons ("OK" when
    /// it has none); returns the index of the button pressed, the last one when dismissed.
    int runModalAlert(const platform::Alert& alert) override;
    /// Rejects the message box runModalAlert shows, if one is up.
    void dismissModalAlert() override;

    /// Raises and activates the shown windows.
    void activateIgnoringOtherApps() override;
    /// Opens the file through QDesktopServices; false when no handler could take it.
    bool openFile(const std::filesystem::path& file) override;
    /// A non-modal About box with name, version and credits; shown again if already open.
    void showAboutPanel(const platform::AboutInfo& info) override;
    /// Ends the event loop.
    void terminate() override;

    /// The About box once shown; null before.
    QMessageBox* aboutPanel() const { return about_.get(); }

  private:
    QString applicationName() const;

    const platform::Bundle& bundle_;
    QtMainQueue queue_;
    bool terminated_ = false;
    std::vector<QPointer<QWidget>> windows_;
    std::unique_ptr<QMessageBox> about_;
    QPointer<QMessageBox> modal_;  // the alert runModalAlert waits on
    std::unique_ptr<QSocketNotifier> signalNotifier_;
};

}  // namespace quillary::desktop
