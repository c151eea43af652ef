/*
 * Runs an AppDelegate over fake desktop, accessibility, login item, process and clock objects,
 * while its settings, preferences and log are files under a sandbox home. A test writes settings
 * and adjusts the fakes first, then calls launch, which constructs the delegate and finishes its
 * start-up in one step. From there the test moves the virtual clock or triggers menu rows, and
 * reads the effect from the log and the fakes.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/AppDelegate.h"
#include "outlook/testing/FakeOutlook.h"
#include "platform/testing/FakeAccessibility.h"
#include "platform/testing/FakeDesktop.h"
#include "platform/testing/VirtualClockQueue.h"
#include "tests/support/TestSupport.h"

namespace quillary::testing {

using platform::testing::FakeAccessibility;
using platform::testing::FakeDesktop;
using platform::testing::FakeLoginItem;
using platform::testing::FakeSystemInfo;
using platform::testing::VirtualClockQueue;

// Reports success without starting anything, so no test depends on programs of the host.
class FixedProcesses final : public platform::ProcessLauncher {
  public:
    platform::Result<void> startDetached(const platform::Command&) override { return {}; }
    platform::Result<platform::ProcessResult> run(const platform::Command&, std::string_view,
                                                  Seconds) override {
        return platform::ProcessResult{};
    }
};

// One agent on fakes of the desktop boundary, with real files for settings, log and defaults.
class AgentFixture : public ::testing::Test {
  public:
    static platform::Bundle makeBundle(const Sandbox& sandbox) {
        writeFile(
            sandbox.home() / "bundle" / "Info.plist",
            "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>Quillary Agent</string>"
            "<key>CFBundleShortVersionString</key><string>2.1.0</string>"
            "<key>CFBundleVersion</key><string>42</string></dict></plist>");
        return platform::Bundle(sandbox.home() / "bundle");
    }

    void settings(std::string_view text) {
        writeFile(sandbox.home() / "Library" / "Application Support" / "Corvane" /
                      "Quillary Agent" / "Corvane Quillary Agent.txt",
                  text);
    }

    // The callback puts off reading the configuration until the agent asks for it, so settings()
    // has to come before this call.
    AppDelegate& launch() {
        agent = std::make_unique<AppDelegate>(platform, outlook,
                                              [this]() -> Config& { return lazyConfig.get(); });
        agent->applicationDidFinishLaunching();
        return *agent;
    }

    std::vector<std::string> log() const { return sandbox.logMessages(); }
    // Counts entries equal to the whole message; a message that only contains the text is not
    // counted.
    std::size_t count(std::string_view message) const {
        auto messages = log();
        return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
    }
    std::vector<std::string> menuTitles() const {
        std::vector<std::string> titles;
        for (const auto& item : desktop.statusItem->menu()->items())
            titles.push_back(item->isSeparator() ? "-" : item->title());
        return titles;
    }

    Sandbox sandbox;
    // Built from the sandbox, so it has to be declared after it.
    platform::Bundle bundle = makeBundle(sandbox);
    platform::UserDefaults defaults{sandbox.home() / "Library" / "Preferences" / "test.plist"};
    VirtualClockQueue queue;
    FakeAccessibility accessibility;
    FakeDesktop desktop;
    FakeSystemInfo system;
    FixedProcesses processes;
    FakeLoginItem loginItem;
    // The desktop fake fills two places of the platform, which keeps what both do in one record.
    platform::Platform platform{bundle,  defaults, queue,     accessibility, desktop,
                                desktop, system,   processes, loginItem};
    FakeOutlook outlook;
    LazyConfig lazyConfig{ConfigSources{sandbox.machineLibrary(),
                                        sandbox.home() / "Library" / "Application Support",
                                        "Quillary Agent", &defaults}};
    // Declared last so that it is destroyed first, while the fakes it refers to still exist.
    std::unique_ptr<AppDelegate> agent;
};

}  // namespace quillary::testing
