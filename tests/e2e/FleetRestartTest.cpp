// Running agents when a rollout goes wrong: a failure alert nobody dismisses, settings written in
// steps or reached through links, a program that does not run yet, and many agents restarted by
// one push.

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/SingleInstanceLock.h"
#include "tests/e2e/RunningAgentFixture.h"

namespace quillary {
namespace {

using FleetRestartTest = RunningAgentTest;

// The seconds of the day of the time stamps of the log entries `message` in `log`, in order.
std::vector<int> entryTimes(const std::string& log, const std::string& message) {
    // The two spaces before the message and the newline after it tie the match to the end of an
    // entry, so a longer entry that merely starts with the same words is not counted.
    std::vector<int> times;
    std::size_t at = 0;
    while ((at = log.find("  " + message + "\n", at)) != std::string::npos) {
        // Steps back from the match to the start of its line; with no newline before it, the match
        // is on the log's first line, which starts at 0.
        const std::size_t line = log.rfind('\n', at);
        const std::size_t start = line == std::string::npos ? 0 : line + 1;
        // Skips the ten characters of the date and one separator. A stamp of 01:02:03 gives 1 *
        // 3600 + 2 * 60 + 3 = 3723.
        const std::string stamp = log.substr(start + 11, 8);  // HH:mm:ss
        times.push_back(std::stoi(stamp.substr(0, 2)) * 3600 + std::stoi(stamp.substr(3, 2)) * 60 +
                        std::stoi(stamp.substr(6, 2)));
        // Moves past the start of this match, so that the next search cannot find it again, yet
        // stops short of the line's newline.
        at += message.size();
    }
    return times;
}

#ifdef QUILLARY_HAVE_QT
// Goes through two alerts in one agent's life: the first is closed by corrected settings, the
// second by --quit. Nobody ever clicks, so each step passes only if the agent still reacts while
// an alert is open.
TEST_F(FleetRestartTest, AFailureAlertNobodyDismissesHoldsUpNeitherSettingsNorQuit) {
    const int port = startServer();
    extraEnvironment["QT_QPA_PLATFORM"] = "offscreen";
    // A push without a server address: the automatic update's alert comes up and stays.
    settings("UserEmailAddress=alice@example.com\n");
    // Started without --headless, so that the failure is shown as an alert window; the offscreen
    // platform lets it open without a display.
    auto agent = start({}, "desktop");
    // The count covers the whole log, so the second alert is awaited as 2, not as another 1.
    const auto alertUp = [&](std::size_t times) {
        return eventually(
            [&] {
                return count(
                           "Missing SignatureServerAddress configuration. Unable to update "
                           "signatures.") == times;
            },
            20s);
    };
    ASSERT_TRUE(alertUp(1)) << readFile(root / "desktop.err");
    settings(serverSettings(port));
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 15s))
        << readFile(root / "desktop.err");
    EXPECT_EQ(count("Closing the failure alert of the automatic update: the settings file " +
                    settingsFile().string() + " changed"),
              1u);

    // Takes the address away again, so the agent that has just updated fails anew and raises the
    // second alert.
    settings("UserEmailAddress=alice@example.com\n");
    ASSERT_TRUE(alertUp(2));
    ASSERT_TRUE(eventually([&] {
        return command({"--status", "--json"}).out.find("\"agentState\": \"alert\"") !=
               std::string::npos;
    }));
    // An update asked for while the alert is open is refused with a reason, so the caller gets
    // status 1 at once instead of waiting for a click.
    const Run update = command({"--update-now"});
    EXPECT_EQ(update.status, 1);
    EXPECT_NE(update.err.find("the failure alert of the last update is still open"),
              std::string::npos)
        << update.err;
    EXPECT_EQ(command({"--quit"}).status, 0);
    EXPECT_EQ(agent->wait(10s), 0);
    EXPECT_EQ(count("Closing the failure alert of the automatic update: asked to by --quit"), 1u);
    EXPECT_EQ(messages().back(), "Exiting");
}
#endif

// The file passes through incomplete forms, first without a port and then without Bob's address. A
// restart on either would show as an additional "Restarting" line or as an update for the wrong
// user.
TEST_F(FleetRestartTest, ASettingsFileWrittenInStepsRestartsTheAgentOnceIntoItsFinalForm) {
    const int port = startServer();
    settings(serverSettings(port));
    auto agent = start({"--headless"}, "running");
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s));
    // Bob's data and mail account are in place before the settings name him, so the one restart
    // can succeed at its first update.
    std::filesystem::copy(kExamples / "bob@example.com", data / "bob@example.com");
    writeMailStore("bob@example.com");

    // Three writes half a second apart, as a slow copy or a careless script makes them.
    {
        std::ofstream out(settingsFile(), std::ios::trunc);
        for (const std::string& part : {std::string("SignatureServerAddress=127.0.0.1\n"),
                                        "SignatureServerPort=" + std::to_string(port) + "\n",
                                        std::string("UserEmailAddress=bob@example.com\n")}) {
            // Without the flush the stream would hold the three short parts in its buffer and
            // write them together at the end, and no half-written file would ever be seen.
            out << part << std::flush;
            std::this_thread::sleep_for(500ms);
        }
    }
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 2; }, 20s))
        << readFile(root / "running.err");
    // The second report shows only that one restart happened; this pause gives a surplus one time
    // to reach the log before the counts are taken.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(countStarting("Restarting: "), 1u);
    // One banner from the first start and one from the restart.
    EXPECT_EQ(countStarting("--------------- "), 2u);
    EXPECT_NE(statusText().find("bob@example.com"), std::string::npos) << statusText();
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
}

TEST_F(FleetRestartTest, SettingsReachedThroughALinkAreFollowed) {
    const int port = startServer();
    // The administrator's managed copy, linked into place from a folder nothing else watches.
    const TempDir elsewhere;
    const auto managed = elsewhere.path() / "managed" / "quillary.txt";
    writeFile(managed, serverSettings(port));
    // A link can only be made in a folder that exists, and no settings have been written there
    // yet.
    std::filesystem::create_directories(settingsFile().parent_path());
    std::filesystem::create_symlink(managed, settingsFile());
    auto agent = start({"--headless"}, "running");
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s));
    for (int edit = 1; edit <= 2; ++edit) {
        // The frequency becomes 61 and then 62, so each edit really changes the content. The link
        // itself is never touched: only its target tells the agent of the change.
        writeFile(managed,
                  serverSettings(port, "UpdateFrequency=" + std::to_string(60 + edit) + "\n"));
        ASSERT_TRUE(
            eventually([&] { return storedReports().size() == std::size_t(edit) + 1; }, 20s))
            << "edit " << edit;
    }
    EXPECT_EQ(count("Restarting: the settings file " + settingsFile().string() + " changed"), 2u);
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);

    // An autostarted agent on a link whose target is not there yet starts once it is.
    std::filesystem::remove_all(managed.parent_path());
    auto waiting = start({"--headless", "--autostart"}, "autostart");
    ASSERT_TRUE(eventually([&] {
        return logged(
            "Warning: no settings file exists yet; the agent waits for one before it "
            "starts (--autostart)");
    }));
    writeFile(managed, serverSettings(port));
    // Three reports came from the first agent, at its start and after the two edits; the fourth is
    // the waiting agent's first.
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 4; }, 20s))
        << readFile(root / "autostart.err");
    waiting->signal(SIGTERM);
    EXPECT_EQ(waiting->wait(10s), 0);
}

// Replaces the running program twice, first with a truncated file and then with a complete one.
// The agent must put off the restart for the first, go on serving updates from the old program,
// and restart for the second.
TEST_F(FleetRestartTest, ARestartIntoAProgramThatDoesNotRunKeepsTheAgentRunning) {
    const auto program = copyOfTheBuild();
    // Lies in the program's own folder, so the rename stays within one file system and swaps the
    // file in one step; the program's path never shows a half-written copy.
    const auto replacement = program.parent_path() / "quillary-agent.new";
    const int port = startServer();
    settings(serverSettings(port));
    auto agent = start({"--headless"}, "running", program);
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s));

    // The start of the new program renamed into place, as a copy that stopped early leaves it.
    const std::string whole = readFile(QUILLARY_AGENT_BINARY);
    const auto install = [&](const std::string& content) {
        writeFile(replacement, content);
        ::chmod(replacement.c_str(), 0755);
        std::filesystem::rename(replacement, program);
    };
    install(whole.substr(0, 4096));
    ASSERT_TRUE(eventually(
        [&] {
            return countStarting("Warning: cannot restart yet (the agent's program " +
                                 program.string() + " was replaced (an upgrade)): ") == 1;
        },
        20s))
        << readFile(root / "running.err");
    // A wait of zero only asks: an empty result means that the process has not ended.
    EXPECT_FALSE(agent->wait(0ms)) << "the agent keeps running";
    const Run update = command({"--update-now"});
    EXPECT_EQ(update.status, 0) << update.err;
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 2; }, 20s));

    // The whole program follows, and the agent restarts into it.
    install(whole + "version 2");
    // Two banners in all, from the first start and this restart, so the truncated program added
    // none. The text appended to the program makes the file differ from the original while it can
    // still run.
    ASSERT_TRUE(eventually([&] { return countStarting("--------------- ") == 2; }, 20s))
        << readFile(root / "running.err");
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 3; }, 20s));
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
}

TEST_F(FleetRestartTest, AnAgentWhoseProgramIsRemovedEnds) {
    const auto program = copyOfTheBuild();
    const int port = startServer();
    settings(serverSettings(port));
    auto agent = start({"--headless"}, "running", program);
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s));
    std::filesystem::remove(program);  // as the package's removal leaves it
    EXPECT_EQ(agent->wait(20s), 0) << "no restart is tried, and a user unit does not restart it";
    EXPECT_EQ(count("Quitting: the agent's program " + program.string() +
                    " is gone (the package was removed)"),
              1u);
    EXPECT_EQ(messages().back(), "Exiting");
}

// A second thread keeps asking who holds the lock while the agent restarts five times; a single
// answer of nobody counts as a gap in which another agent could have started.
TEST_F(FleetRestartTest, TheSingleInstanceLockStaysHeldThroughRestarts) {
    const int port = startServer();
    settings(serverSettings(port));
    auto agent = start({"--headless"}, "running");
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s));
    const auto lock =
        home / "Library" / "Application Support" / "Corvane" / "Corvane Quillary Agent.lock";
    // Both threads touch these, hence the atomics: the main thread sets `done`, the sampler
    // counts.
    std::atomic<bool> done = false;
    std::atomic<int> samples = 0, gaps = 0;
    std::thread sampler([&] {
        while (!done) {
            if (!platform::SingleInstanceLock::runningAgent(lock)) ++gaps;
            ++samples;
            std::this_thread::sleep_for(1ms);
        }
    });
    // Waits for each restart's update before asking for the next, so that no two restarts merge
    // into one: restart 1 is over at 2 reports, restart 5 at 6.
    for (std::size_t restart = 1; restart <= 5; ++restart) {
        EXPECT_EQ(command({"--restart"}).status, 0);
        ASSERT_TRUE(eventually([&] { return storedReports().size() == restart + 1; }, 20s));
    }
    // Has to be set before the join, as the sampler loops until it sees it; after the join the
    // counts no longer change.
    done = true;
    sampler.join();
    EXPECT_EQ(countStarting("Restarting: asked to by --restart"), 5u);
    EXPECT_EQ(gaps, 0) << "of " << samples << " samples";
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
}

TEST_F(FleetRestartTest, ARestartWithTheApplyDialogOpenOffersItAgain) {
    const int port = startServer();
    settings(serverSettings(port));
    auto agent = start({"--headless"}, "running");
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s));
    ASSERT_EQ(count("Opening apply signatures dialog"), 1u) << "the defaults were written";
    // Nobody answered it; the restart closes it, and the next update finds nothing to change.
    EXPECT_EQ(command({"--restart"}).status, 0);
    // The second report proves that the restarted agent has updated. As that update changes
    // nothing, the second dialog can only come from the first one having been left unanswered.
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 2; }, 20s));
    ASSERT_TRUE(eventually([&] { return count("Opening apply signatures dialog") == 2; }));
    EXPECT_EQ(count("Offering the apply signatures dialog again: it was not answered before the "
                    "agent ended"),
              1u);
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
}

TEST_F(FleetRestartTest, AgentsRestartedByOnePushSpreadTheirFirstUpdates) {
    const int port = startServer();
    // One machine-wide file is shared by all the agents, so a single write below reaches them
    // together, as a push does.
    const auto machineSettings =
        root / "MachineLibrary" / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.txt";
    writeFile(machineSettings, serverSettings(port));
    constexpr int kAgents = 4;
    std::vector<std::unique_ptr<ChildProcess>> agents;
    // The instance lock, the log and the defaults lie under the home folder, so each agent needs
    // its own to run beside the others and to be read separately.
    const auto homeOf = [&](int agent) { return root / ("home" + std::to_string(agent)); };
    for (int agent = 0; agent < kAgents; ++agent) {
        const auto store = root / ("store" + std::to_string(agent) + ".sqlite");
        testing::StoreDatabase(store).create("16.80", "alice@example.com");
        // The spread as it ships.
        agents.push_back(std::make_unique<ChildProcess>(
            QUILLARY_AGENT_BINARY, std::vector<std::string>{"--headless"},
            std::map<std::string, std::string>{
                {"HOME", homeOf(agent).string()},
                {"QUILLARY_MACHINE_LIBRARY", (root / "MachineLibrary").string()},
                {"QUILLARY_MAILSTORE", store.string()}},
            root / ("agent" + std::to_string(agent) + ".out"),
            root / ("agent" + std::to_string(agent) + ".err")));
    }
    // Every agent has to finish its first update before the push, so that the second entry in each
    // log is the one after the restart.
    ASSERT_TRUE(eventually([&] { return storedReports().size() == kAgents; }, 30s));
    writeFile(machineSettings, serverSettings(port, "UpdateFrequency=120\n"));
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 2 * kAgents; },
                           50s))  // the spread is up to 30 s
        << "not every agent updated after the push";
    std::vector<int> firstAfterRestart;
    for (int agent = 0; agent < kAgents; ++agent) {
        const std::string log =
            readFile(homeOf(agent) / "Library" / "Logs" / "Corvane Quillary Agent.log");
        EXPECT_NE(log.find("The first update after the restart waits "), std::string::npos);
        const auto times = entryTimes(log, "Update signatures started");
        // Exactly two entries, the start's and the restart's, make `times[1]` the first update
        // after the push.
        ASSERT_EQ(times.size(), 2u) << log;
        firstAfterRestart.push_back(times[1]);
    }
    // Yields iterators, hence the dereferencing below. Updates at 36000, 36007, 36012 and 36025
    // seconds of the day would give a spread of 25.
    const auto [earliest, latest] =
        std::minmax_element(firstAfterRestart.begin(), firstAfterRestart.end());
    // Four draws from 30 s all within 2 s of each other: about one run in ten thousand.
    EXPECT_GE(*latest - *earliest, 2) << "the agents asked the server together";
    for (auto& agent : agents) {
        agent->signal(SIGTERM);
        EXPECT_EQ(agent->wait(10s), 0);
    }
}

}  // namespace
}  // namespace quillary
