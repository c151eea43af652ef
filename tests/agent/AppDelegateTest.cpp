/*
 * Takes AppDelegate through start-up, timer ticks, menu commands and termination on fake platform
 * parts, and judges it mainly by its log entries and by what the fakes recorded. A test first
 * writes the settings and prepares the fakes, then launches, then moves the clock queue by hand,
 * so hours pass without waiting and a limit can be checked on both sides. Where no server address
 * is set, an update still logs its start and then fails, which is enough to count updates and
 * their alerts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/AppDelegate.h"
#include "settings/Log.h"
#include "settings/UpdateTimer.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/LoopbackServer.h"

namespace quillary {
namespace {

using platform::testing::FakeAccessibility;
using platform::testing::FakeDesktop;
using platform::testing::FakeLoginItem;
using platform::testing::FakeSystemInfo;
using platform::testing::VirtualClockQueue;
using testing::Sandbox;
using testing::writeFile;

using AppDelegateTest = testing::AgentFixture;

// Fixes the whole order of the start-up entries, so a new entry or a moved step in start-up needs
// a change to the list here.
TEST_F(AppDelegateTest, TrustedStartUpLogsInOrderAndStartsTheEngine) {
    settings("SuppressErrorMessages=1");
    accessibility.trusted = true;
    launch();
    const std::string userFile = (sandbox.home() / "Library" / "Application Support" / "Corvane" /
                                  "Quillary Agent" / "Corvane Quillary Agent.txt")
                                     .string();
    const std::string machine = (sandbox.machineLibrary() / "Corvane" / "Quillary Agent").string();
    // The three configuration lookups stand between menu entries because the settings are loaded
    // only when the menu first needs one: Update Signatures is added without them, Configure is
    // not. The user's file comes last, after both machine-wide files.
    std::vector<std::string> expected = {
        "--------------- Quillary Agent Version 2.1.0.42 ---------------",
        "Operating system is TestOS 1.0",
        "The current user is tester",
        "The current computer is test-machine",
        "Loading in progress: false",
        "Constructing menu",
        "Adding Update Signatures option",
        "Checking for configuration file: " + machine + "/Corvane Quillary Agent.plist",
        "Checking for configuration file: " + machine + "/Corvane Quillary Agent.txt",
        "Checking for configuration file: " + userFile,
        "Using configuration file: " + userFile,
        "Adding Configure option",
        "Adding View Logs option",
        "Adding About option",
        "Adding Exit option",
        "Accessibility permission is set up correctly",
        "Starting app engine",
    };
    auto messages = log();
    // Three more entries are read by index below: the settings, the start of the update and its
    // failure. Stopping here keeps a shorter log from being read past its end.
    ASSERT_GE(messages.size(), expected.size() + 3);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + expected.size()),
              expected);
    EXPECT_TRUE(messages[expected.size()].starts_with("\nUpdateFrequency: 60.0\n"));
    EXPECT_EQ(messages[expected.size() + 1], "Update signatures started");
    EXPECT_EQ(messages[expected.size() + 2],
              "Missing SignatureServerAddress configuration. Unable to update signatures.");
    EXPECT_TRUE(desktop.alerts.empty()) << "an automatic update's alert is suppressed";
    EXPECT_EQ(desktop.statusItem->images, std::vector<std::string>{"menu_icon"});
    // The default of 60 minutes, in seconds.
    EXPECT_EQ(queue.repeatingIntervals(), std::vector<double>{3600});
}

TEST_F(AppDelegateTest, UntrustedStartWaitsForTheNotificationThenHalfASecond) {
    // Without a computer name its entry is left out, and start-up goes on.
    system.computer.reset();
    launch();
    EXPECT_EQ(count("The current computer is test-machine"), 0u);
    EXPECT_EQ(count("Waiting for accessibility permission"), 1u);
    EXPECT_EQ(count("Application is granted accessibility permission: false"), 1u);
    EXPECT_EQ(accessibility.promptedQueries, 1);
    EXPECT_TRUE(agent->isWaitingForAccessibility());
    // Two hours would be two updates at the default frequency. None may run: neither the engine
    // nor its timer starts before the permission is there, however long that takes.
    queue.advance(7200);
    EXPECT_EQ(count("Starting app engine"), 0u);
    EXPECT_EQ(count("Update signatures started"), 0u);

    // The notification may arrive twice within the half second: one engine is started.
    accessibility.postNotification();
    // Each notification is logged and plans its own start half a second later. The second start
    // finds the engine running and leaves only a warning, so there is one timer and one first
    // update.
    accessibility.postNotification();
    EXPECT_EQ(count("Accessibility permission received"), 2u);
    // Stopping just short of the half second and then completing it shows that the start comes
    // neither early nor late.
    queue.advance(0.49);
    EXPECT_EQ(count("Starting app engine"), 0u);
    queue.advance(0.01);
    EXPECT_EQ(count("Starting app engine"), 1u);
    EXPECT_EQ(count("Warning: app engine already started; ignoring another start"), 1u);
    // Once the engine has started, the delegate no longer listens for the notification.
    EXPECT_EQ(accessibility.observerCount(), 0u);
    EXPECT_EQ(queue.repeatingIntervals().size(), 1u);
    EXPECT_EQ(count("Update signatures started"), 1u);
}

TEST_F(AppDelegateTest, TimerIntervalFollowsUpdateFrequencyWithinItsBounds) {
    struct Case {
        std::string setting;
        double seconds;
        bool warns;
    };
    // A bare number means hours and an m means minutes, so "2" gives 7200 seconds and "30m" gives
    // 1800. An empty setting gives the default hour. Whatever is below a minute is raised to 60
    // seconds, such as "0.5m" with its 30, and so is "nan"; "inf" is cut to the maximum.
    const Case cases[] = {
        {"30m", 1800, false}, {"2", 7200, false},
        {"", 3600, false},    {"0", 60, true},
        {"-5m", 60, true},    {"0.5m", 60, true},
        {"nan", 60, true},    {"inf", kMaximumTimerSeconds, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(updateTimerSeconds(config_text::parseUpdateFrequency(c.setting)), c.seconds);
    }
    // Nothing listens on this port, so the update has a server address to try but gets no answer
    // from it.
    settings("UpdateFrequency=0\nSignatureServerAddress=127.0.0.1\nSignatureServerPort=" +
             std::to_string(testing::unusedLoopbackPort()));
    accessibility.trusted = true;
    launch();
    // The setting of 0 has been raised to the minimum of one minute.
    EXPECT_EQ(agent->updateTimerInterval(), 60.0);
    // The warning comes before the first update, so its deployment log does not carry it.
    const std::string warning =
        "Warning: UpdateFrequency of 0.0 minutes cannot time the updates; the update timer runs "
        "every 1.0 minutes instead";
    // The entries are copied once, so that the one right after the warning can be looked at.
    auto messages = log();
    auto at = std::find(messages.begin(), messages.end(), warning);
    ASSERT_NE(at, messages.end());
    ASSERT_NE(std::next(at), messages.end());
    EXPECT_EQ(*std::next(at), "Update signatures started");
    EXPECT_EQ(capturedLog().find(warning), std::string::npos);
    // The interval is kept in seconds but the warning speaks of minutes. "60.0 minutes" would be
    // the 60 seconds printed without the conversion; the right text says 1.0.
    EXPECT_EQ(count("Warning: UpdateFrequency of 0.0 minutes cannot time the updates; the update "
                    "timer runs every 60.0 minutes instead"),
              0u);
    EXPECT_EQ(count("Warning: UpdateFrequency of 0.0 minutes cannot time the updates; the update "
                    "timer runs every 1.0 minutes instead"),
              1u);
}

TEST_F(AppDelegateTest, EachTickRunsAnAutomaticUpdate) {
    settings("UpdateFrequency=30m");
    accessibility.trusted = true;
    launch();
    EXPECT_EQ(count("Update signatures started"), 1u);
    // 30 minutes are 1800 seconds: nothing at 1799, the second update at 1800. The next 3600
    // seconds bring the ticks at 3600 and 5400, which makes four with the update at the launch.
    queue.advance(1799);
    EXPECT_EQ(count("Update signatures started"), 1u);
    queue.advance(1);
    EXPECT_EQ(count("Update signatures started"), 2u);
    queue.advance(3600);
    EXPECT_EQ(count("Update signatures started"), 4u);
    // That entry belongs to the menu command; the timer's updates do not go through it.
    EXPECT_EQ(count("Update Signatures menu selected"), 0u);
    EXPECT_EQ(desktop.alerts.size(), 4u) << "automatic alerts show unless suppressed";
}

TEST_F(AppDelegateTest, ARestartedAgentsFirstUpdateWaitsUnlessOneIsAskedFor) {
    settings("UpdateFrequency=30m");
    accessibility.trusted = true;
    for (const bool asked : {false, true}) {
        // Built by hand and not with launch(), because the delay has to be set before
        // applicationDidFinishLaunching plans the first update.
        agent = std::make_unique<AppDelegate>(platform, outlook,
                                              [this]() -> Config& { return lazyConfig.get(); });
        agent->firstUpdateDelay = 12.5;
        // The log goes on from the first round into the second, so the counts are compared with
        // this starting value.
        const std::size_t before = count("Update signatures started");
        agent->applicationDidFinishLaunching();
        EXPECT_EQ(count("Update signatures started"), before);
        queue.advance(3);
        // --update-now is not delayed, and takes the waiting update's place.
        if (asked) agent->updateSignatures(UpdateTrigger::trigger);
        EXPECT_EQ(count("Update signatures started"), before + (asked ? 1 : 0));
        // Now 13 seconds have passed, more than the 12.5 of the delay. In the first round the
        // waiting update has run; in the second it would show as one too many had the request not
        // taken its place.
        queue.advance(10);
        EXPECT_EQ(count("Update signatures started"), before + 1) << "asked: " << asked;
        // That makes 613 seconds, still short of the first tick at 1800, so another update here
        // could only be a leftover of the delayed one.
        queue.advance(600);
        EXPECT_EQ(count("Update signatures started"), before + 1);
        // The assignment at the top builds the new delegate before it destroys the old one.
        // Without this reset two of them would exist for a moment on the same queue and desktop.
        agent.reset();
    }
    // One entry per round: the delay is announced at the launch, before anyone has asked for an
    // update.
    EXPECT_EQ(count("The first update after the restart waits 12.5 seconds, so that agents "
                    "restarted together do not ask the server at once"),
              2u);
}

TEST_F(AppDelegateTest, MenuRowsFollowTheSettings) {
    launch();
    EXPECT_EQ(menuTitles(),
              (std::vector<std::string>{"Quillary Agent", "-", "Update Signatures", "-",
                                        "Configure", "-", "View Logs", "-", "About", "-", "Exit"}));
    // The first row is the agent's name as a title and not a command.
    EXPECT_FALSE(desktop.statusItem->menu()->items()[0]->isEnabled());
}

TEST_F(AppDelegateTest, ReducedMenuAndTheLaunchAtLoginCheckMark) {
    settings("ShowConfigurationMenu=0\nShowViewLogMenu=0\nShowExitMenu=0\nShowLaunchAtLogon=1");
    launch();
    // A hidden row takes its separator with it. Exit is the last row and has none of its own, so
    // the menu ends with the one after About. The login row shares the group of Update Signatures.
    EXPECT_EQ(menuTitles(),
              (std::vector<std::string>{"Quillary Agent", "-", "Update Signatures",
                                        "Launch Automatically at Login", "-", "About", "-"}));
    auto item = desktop.statusItem->menu()->find("launchAtLogin");
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->isChecked()) << "the check mark shows whether the login item is installed";
    item->trigger();
    EXPECT_TRUE(item->isChecked());
    EXPECT_TRUE(loginItem.installed);
    item->trigger();
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(loginItem.installed);
    EXPECT_EQ(count("Launch Automatically at Login selected"), 2u);

    // The mark is off at this point, so this click tries to install the item, and the error is the
    // one for installing.
    loginItem.failing = true;
    item->trigger();
    EXPECT_FALSE(item->isChecked()) << "a change that failed leaves the mark as it was";
    EXPECT_EQ(count("Error: cannot change the login item: cannot install"), 1u);
}

TEST_F(AppDelegateTest, MenuCommands) {
    settings("SuppressErrorMessages=1");
    launch();  // untrusted: still waiting, the menu works all the same
    auto menu = desktop.statusItem->menu();

    menu->find("updateSignatures")->trigger();
    EXPECT_EQ(count("Update Signatures menu selected"), 1u);
    EXPECT_EQ(count("Update signatures started"), 1u);
    ASSERT_EQ(desktop.alerts.size(), 1u) << "a manual update shows its alert despite the setting";
    EXPECT_EQ(desktop.alerts[0].messageText, "Update signatures failed");
    EXPECT_EQ(desktop.alerts[0].informativeText,
              "Missing SignatureServerAddress configuration. Unable to update signatures.");
    EXPECT_EQ(desktop.alerts[0].buttons, std::vector<std::string>{"OK"});

    menu->find("configure")->trigger();
    menu->find("configure")->trigger();
    auto* config = desktop.windows.at("ConfigWindowController");
    EXPECT_EQ(config->centred, 1) << "centred on the first showing only";
    EXPECT_EQ(config->shown, 2);
    EXPECT_TRUE(config->restorable);

    menu->find("viewLogs")->trigger();
    EXPECT_EQ(desktop.openedFiles, std::vector<std::filesystem::path>{sandbox.logFile()});
    EXPECT_EQ(desktop.alerts.size(), 1u) << "no alert while the file opens";
    // Nothing opens it: an error entry that says where the log is, and no alert.
    desktop.canOpenFiles = false;
    menu->find("viewLogs")->trigger();
    EXPECT_EQ(count("Error: no application could open the log file " + sandbox.logFile().string()),
              1u);
    EXPECT_EQ(desktop.alerts.size(), 1u) << "a failing View Logs shows no alert";
    desktop.canOpenFiles = true;

    menu->find("about")->trigger();
    ASSERT_EQ(desktop.aboutPanels.size(), 1u);
    EXPECT_EQ(desktop.aboutPanels[0].name, "Quillary Agent");
    EXPECT_EQ(desktop.aboutPanels[0].version, "2.1.0 (42)");

    menu->find("exit")->trigger();
    EXPECT_EQ(desktop.terminations, 1);
    EXPECT_EQ(desktop.activations, 3);
    // Configure and View Logs were each triggered twice above, About and Exit once. The comparison
    // goes through std::string because == between two character pointers would compare addresses,
    // not texts.
    for (const char* entry : {"Configuration menu selected", "View Logs menu selected",
                              "About menu selected", "Exit menu selected"})
        EXPECT_EQ(count(entry), entry == std::string("About menu selected") ||
                                        entry == std::string("Exit menu selected")
                                    ? 1u
                                    : 2u)
            << entry;
    // The fake desktop only counts the termination asked for by Exit, so the test makes the
    // closing call itself. "Exiting" has to be the last entry.
    agent->applicationWillTerminate();
    EXPECT_EQ(log().back(), "Exiting");
}

TEST_F(AppDelegateTest, AMissingDialogWindowStopsStartUp) {
    for (const char* missing : {"ApplyWindowController", "ConfigWindowController"}) {
        // Both names are put back in every round, so exactly one is missing each time.
        desktop.windowIdentifiers = {"ApplyWindowController", "ConfigWindowController"};
        desktop.windowIdentifiers.erase(desktop.windowIdentifiers.find(missing));
        // The exception comes out of the constructor itself, before any launch step is called: a
        // missing window shows at start-up and not at the first click on its menu row.
        EXPECT_THROW(
            AppDelegate(platform, outlook, [this]() -> Config& { return lazyConfig.get(); }),
            FatalStartupError)
            << missing;
    }
}

// Without a button there is nothing to put the icon on. The launch and setLoading have to cope
// with that, and the change of state is still logged.
TEST_F(AppDelegateTest, StatusItemWithoutAButtonOnlyLogs) {
    desktop.statusItemHasButton = false;
    launch();
    agent->setLoading(true);
    EXPECT_TRUE(desktop.statusItem->images.empty());
    EXPECT_EQ(count("Loading in progress: true"), 1u);
}

}  // namespace
}  // namespace quillary
