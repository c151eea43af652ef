/*
 * Runs an agent against real Qt widgets and lets a test read or answer what appears on screen. A
 * test writes any settings it needs, calls launch(), then reaches the menu and dialogs through the
 * agent, so those accessors need launch() to have run first. Modal dialogs block their caller, so
 * their answer is queued before the step that opens them.
 */
#include "tests/desktop/QtAgentFixture.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "desktop/qt/QtDialogWindow.h"
#include "desktop/qt/QtStatusItem.h"

namespace quillary::testing {

platform::Result<void> NoProcesses::startDetached(const platform::Command&) { return {}; }
platform::Result<platform::ProcessResult> NoProcesses::run(const platform::Command&,
                                                           std::string_view, Seconds) {
    return platform::ProcessResult{};
}

platform::Bundle makeTestBundle(const Sandbox& sandbox) {
    const auto root = sandbox.home() / "bundle";
    writeFile(root / "Info.plist",
              "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>Quillary Agent</string>"
              "<key>CFBundleShortVersionString</key><string>2.1.0</string>"
              "<key>CFBundleVersion</key><string>42</string></dict></plist>");
    // copy_file creates no directories and throws if the target exists, so root must be there by
    // now and a sandbox can hold only one such bundle.
    for (const char* resource : {"menu_icon.png", "menu_icon_progress.png", "Credits.txt"})
        std::filesystem::copy_file(std::filesystem::path(QUILLARY_TEST_BUNDLE_DIR) / resource,
                                   root / resource);
    return platform::Bundle(root);
}

void clickInNextModal(const QString& title) {
    // The timer fires inside the modal's own event loop, while the code that opened it is still
    // waiting. The title is captured by value because the caller's string may be gone by then.
    QTimer::singleShot(0, [title] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr) << "no modal dialog to answer";
        for (auto* button : modal->findChildren<QPushButton*>()) {
            if (button->text() == title) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString();
        // Without a matching button the dialog is closed anyway, so the test fails instead of
        // hanging.
        modal->close();
    });
}

void QtAgentTest::settings(std::string_view text) {
    writeFile(sandbox.home() / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                  "Corvane Quillary Agent.txt",
              text);
}

AppDelegate& QtAgentTest::launch() {
    // A second launch builds the new agent before the old one is destroyed, and both use the same
    // platform and outlook.
    agent = std::make_unique<AppDelegate>(platform, outlook,
                                          [this]() -> Config& { return lazyConfig.get(); });
    agent->applicationDidFinishLaunching();
    return *agent;
}

QMenu& QtAgentTest::menu() const {
    return dynamic_cast<desktop::QtStatusItem&>(agent->statusItem()).qmenu();
}

QAction* QtAgentTest::action(const char* objectName) const {
    auto* found = menu().findChild<QAction*>(QString::fromLatin1(objectName));
    // EXPECT does not stop the test, so a missing action is still returned as null.
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

std::vector<std::string> QtAgentTest::menuTitles() const {
    std::vector<std::string> titles;
    for (QAction* row : menu().actions())
        titles.push_back(row->isSeparator() ? "-" : row->text().toStdString());
    return titles;
}

QDialog& QtAgentTest::applyDialog() const {
    return dynamic_cast<desktop::QtDialogWindow&>(agent->applyWindow()).dialog();
}

QDialog& QtAgentTest::configDialog() const {
    return dynamic_cast<desktop::QtDialogWindow&>(agent->configWindow()).dialog();
}

std::size_t QtAgentTest::count(std::string_view message) const {
    auto messages = sandbox.logMessages();
    // Counts whole-message matches: "saved" does not count "saved twice".
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
}

}  // namespace quillary::testing
