#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/AppDelegate.h"
#include "desktop/qt/QtDesktop.h"
#include "outlook/testing/FakeOutlook.h"
#include "platform/testing/FakeAccessibility.h"
#include "platform/testing/FakeDesktop.h"
#include "platform/testing/VirtualClockQueue.h"
#include "tests/support/TestSupport.h"

class QAction;
class QDialog;
class QMenu;

namespace quillary::testing {

/// A process launcher that starts nothing and answers empty.
class NoProcesses final : public platform::ProcessLauncher {
  public:
    platform::Result<void> startDetached(const platform::Command&) override;
    platform::Result<platform::ProcessResult> run(const platform::Command&, std::string_view,
                                                  Seconds) override;
};

/// A bundle in the sandbox with the built bundle's icons and credits and a fixed Info.plist.
platform::Bundle makeTestBundle(const Sandbox& sandbox);

/// Answers the next modal dialog from a zero-time timer by clicking its button titled `title`.
void clickInNextModal(const QString& title);

/// One agent on the Qt desktop's windows, menu and services; the clock, accessibility, system
/// facts, processes and login item are fakes; settings, log and defaults are real files.
class QtAgentTest : public ::testing::Test {
  protected:
    /// Writes the user's text settings file.
    void settings(std::string_view text);
    /// Builds the agent and runs its start-up.
    AppDelegate& launch();

    /// The rendered status menu.
    QMenu& menu() const;
    /// The status menu's action named `objectName`; fails the test when missing.
    QAction* action(const char* objectName) const;
    /// Titles of the rendered menu, "-" for separators.
    std::vector<std::string> menuTitles() const;
    /// The dialog of the agent's apply or configuration window.
    QDialog& applyDialog() const;
    QDialog& configDialog() const;
    /// The child of `parent` named `objectName`; fails the test when missing.
    template <typename Widget>
    Widget* child(QWidget& parent, const char* objectName) const;

    std::size_t count(std::string_view message) const;

    Sandbox sandbox;
    platform::Bundle bundle = makeTestBundle(sandbox);
    platform::UserDefaults defaults{sandbox.home() / "Library" / "Preferences" / "test.plist"};
    platform::testing::VirtualClockQueue queue;
    platform::testing::FakeAccessibility accessibility;
    desktop::QtDesktop desktop{bundle};
    platform::testing::FakeSystemInfo system;
    NoProcesses processes;
    platform::testing::FakeLoginItem loginItem;
    platform::Platform platform{bundle,        defaults,           queue,
                                accessibility, desktop.services(), desktop.ui(),
                                system,        processes,          loginItem};
    FakeOutlook outlook;
    LazyConfig lazyConfig{ConfigSources{sandbox.machineLibrary(),
                                        sandbox.home() / "Library" / "Application Support",
                                        "Quillary Agent", &defaults}};
    std::unique_ptr<AppDelegate> agent;
};

template <typename Widget>
Widget* QtAgentTest::child(QWidget& parent, const char* objectName) const {
    auto* found = parent.findChild<Widget*>(QString::fromLatin1(objectName));
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

}  // namespace quillary::testing
