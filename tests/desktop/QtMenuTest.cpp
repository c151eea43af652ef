// The status menu as the Qt shell renders it, found by object names, and its commands.

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "desktop/qt/QtStatusItem.h"
#include "tests/desktop/QtAgentFixture.h"
#include "tests/desktop/UrlRecorder.h"

namespace quillary::testing {
namespace {

using MenuTest = QtAgentTest;

// With no settings the menu has all its rows but one: the launch-at-login row has to be asked for.
// In the list of titles "-" stands for a separator.
TEST_F(MenuTest, DefaultMenuRendersEveryRowWithItsObjectName) {
    launch();
    EXPECT_EQ(menuTitles(),
              (std::vector<std::string>{"Quillary Agent", "-", "Update Signatures", "-",
                                        "Configure", "-", "View Logs", "-", "About", "-", "Exit"}));
    QAction* title = menu().actions().front();
    EXPECT_FALSE(title->isEnabled()) << "the title row has no action";
    for (const char* name : {"updateSignatures", "configure", "viewLogs", "about", "exit"}) {
        QAction* row = action(name);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->isEnabled()) << name;
        EXPECT_FALSE(row->isChecked()) << name;
    }
    EXPECT_EQ(menu().findChild<QAction*>(QStringLiteral("launchAtLogin")), nullptr);

    // A cast to a reference throws when the type is wrong, so a different status item would fail
    // the test here.
    auto& item = dynamic_cast<desktop::QtStatusItem&>(agent->statusItem());
    EXPECT_EQ(item.image(), "menu_icon");
    EXPECT_FALSE(item.trayIcon().icon().isNull());
    EXPECT_EQ(item.trayIcon().contextMenu(), &menu());
}

// Takes the place of standard error while it lives; the text written meanwhile is kept.
class CapturedStderr {
  public:
    // Works on the file descriptor and not on the stream, so text written past stdio is caught as
    // well. The duplicate keeps the real standard error open for restore().
    CapturedStderr() : saved_(::dup(STDERR_FILENO)) {
        // Sends text that is still buffered to the old target; otherwise it would end up in the
        // capture.
        std::fflush(stderr);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    // Ends the capture before reading, so that buffered text is in the file and later messages go
    // to the real standard error again.
    std::string text() {
        restore();
        return readFile(file_);
    }

  private:
    void restore() {
        // Makes a second call do nothing, so the destructor may follow text().
        if (saved_ < 0) return;
        // The flush has to come before the switch back, or text still in the buffer would miss the
        // file.
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    // Members are built in this order, and the file's path is made from the folder, so the folder
    // has to come first.
    TempDir dir_;
    std::filesystem::path file_ = dir_ / "stderr";
    int saved_;
};

// The capture starts before launch() because the warning is written while the agent starts.
TEST_F(MenuTest, WithoutATrayTheAgentSaysSoInTheLogAndOnStandardError) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "offscreen has no tray";
    CapturedStderr captured;
    launch();
    const std::string warning(desktop::QtStatusItem::kNoTrayWarning);
    EXPECT_EQ(warning, "Warning: no system tray is available; the status menu cannot be shown");
    EXPECT_EQ(count(warning), 1u);
    const auto messages = sandbox.logMessages();
    const auto at = std::find(messages.begin(), messages.end(), warning);
    // std::prev() below needs an entry before the warning, so the test stops here if the warning
    // is the first message.
    ASSERT_NE(at, messages.begin());
    EXPECT_EQ(*std::prev(at), "Adding Exit option") << "said once the menu is built";
    EXPECT_NE(captured.text().find(warning), std::string::npos);
    EXPECT_TRUE(dynamic_cast<desktop::QtStatusItem&>(agent->statusItem()).trayIcon().isVisible())
        << "kept shown, so a tray that appears later gets it";
}

// Leaving out the Exit row keeps the separator before it, so the list ends in "-". The check mark
// has to follow the login item: on at the start, then off and on again with two clicks.
TEST_F(MenuTest, ReducedMenuAndTheLaunchAtLoginCheckMarkFollowTheModel) {
    settings("ShowConfigurationMenu=0\nShowViewLogMenu=0\nShowExitMenu=0\nShowLaunchAtLogon=1");
    loginItem.installed = true;
    launch();
    EXPECT_EQ(menuTitles(),
              (std::vector<std::string>{"Quillary Agent", "-", "Update Signatures",
                                        "Launch Automatically at Login", "-", "About", "-"}));
    QAction* launchAtLogin = action("launchAtLogin");
    ASSERT_NE(launchAtLogin, nullptr);
    EXPECT_TRUE(launchAtLogin->isChecked());

    launchAtLogin->trigger();
    EXPECT_FALSE(launchAtLogin->isChecked());
    EXPECT_FALSE(loginItem.installed);
    launchAtLogin->trigger();
    EXPECT_TRUE(launchAtLogin->isChecked());
    EXPECT_TRUE(loginItem.installed);

    // Qt toggles a checkable action itself; a change the agent refused must not show.
    loginItem.failing = true;
    launchAtLogin->trigger();
    EXPECT_TRUE(launchAtLogin->isChecked());
    // The refused click is logged too, which makes three.
    EXPECT_EQ(count("Launch Automatically at Login selected"), 3u);
}

// Triggers the rows in turn and looks for the effect of each. The order matters at the end: Exit
// terminates the agent, so it has to come last.
TEST_F(MenuTest, ActionsRunTheirCommands) {
    // Catches the log file's URL, so that the test opens no real viewer.
    UrlRecorder opened;
    launch();

    // With no server address set, the update ends in an alert that blocks, so the click on OK has
    // to be arranged before the row is triggered.
    clickInNextModal(QStringLiteral("OK"));
    action("updateSignatures")->trigger();
    queue.runUntilIdle();  // the update tells its end in a task of its own
    EXPECT_EQ(count("Update Signatures menu selected"), 1u);
    EXPECT_EQ(count("Missing SignatureServerAddress configuration. Unable to update signatures."),
              1u);
    const QString tip =
        dynamic_cast<desktop::QtStatusItem&>(agent->statusItem()).trayIcon().toolTip();
    // The time of the update stands in the middle of the tip, so only its beginning and end can be
    // compared.
    EXPECT_TRUE(tip.startsWith(QStringLiteral("Quillary Agent\nLast update ")))
        << tip.toStdString();
    EXPECT_TRUE(tip.endsWith(QStringLiteral(": not run, no signature server is set")))
        << "the tray's tool tip tells how the last update went";

    action("configure")->trigger();
    EXPECT_TRUE(configDialog().isVisible());

    action("viewLogs")->trigger();
    // Stops the test if nothing was opened, since the next line reads the first entry.
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0].toLocalFile().toStdString(), sandbox.logFile().string());

    action("about")->trigger();
    QMessageBox* about = desktop.aboutPanel();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    // The panel does not block, so the test can go on to Exit while it is open.
    EXPECT_FALSE(about->isModal());
    EXPECT_EQ(about->text(), QStringLiteral("Quillary Agent"));
    EXPECT_TRUE(about->informativeText().startsWith(QStringLiteral("Version 2.1.0 (42)\n\n")));
    EXPECT_TRUE(about->informativeText().contains(QStringLiteral("keeps your mail signatures")));

    action("exit")->trigger();
    EXPECT_EQ(count("Exit menu selected"), 1u);
    EXPECT_EQ(desktop.run(), 0) << "the loop returns at once after termination";
    // Qt keeps an exit() made while no loop runs until the application's loop next starts; let
    // it start and end once, so the event loops of later tests in this process run.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

}  // namespace
}  // namespace quillary::testing
