// The built agent as a fleet runs it, unattended: defaults set without a click, an autostarted
// agent that waits quietly for its settings, and running agents that follow settings changes,
// upgrades and the administrator's --restart, --quit and --update-now.

#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/e2e/RunningAgentFixture.h"
#include "tests/support/LoopbackServer.h"

namespace quillary {
namespace {

using UnattendedAgentTest = RunningAgentTest;

// The sandbox's rows once both defaults are set.
const std::map<std::string, std::string> kBothDefaults{
    {"new", "Default New Email Signature"}, {"reply", "Default Reply Forward Email Signature"}};

// Runs the agent three times: a dry run that must leave the store alone, a real update that must
// set both defaults, and an update with AllowConfigureDefaultSignatures=0 that must set none. The
// dry run comes first, while the store still has no defaults that could hide a write.
TEST_F(UnattendedAgentTest, AnUpdateSetsTheDefaultsItselfWhenAskedTo) {
    const int port = startServer();
    settings(serverSettings(port, "ConfigureDefaultSignaturesAutomatically=1\n"));
    // The preview takes the same path and sets nothing.
    const Run preview = command({"--dry-run"});
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(preview.err, "");
    // Still empty after the preview, so the defaults found further down can come from the real
    // update alone.
    EXPECT_TRUE(testing::StoreDatabase(mailStore).defaults("alice@example.com").empty());

    EXPECT_EQ(runOnce(), 0) << readFile(root / "agent.err");
    const testing::StoreDatabase store(mailStore);
    EXPECT_EQ(store.defaults("alice@example.com"), kBothDefaults);
    EXPECT_FALSE(logged("Opening apply signatures dialog"));
    // The server stores the report after the agent has sent its log and gone, so the end of
    // runOnce() does not mean it is there. The assertion also guards the [0] below against an
    // empty list.
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }));
    const std::string report = storedReports()[0];
    EXPECT_NE(report.find("<Result>Success</Result>"), std::string::npos);
    // The entries in the order the update wrote them, all before the log was sent.
    std::size_t at = 0;
    // Each search starts where the previous entry was found, so an entry that stands earlier in
    // the report is not found and the order is checked too. Starting at the match and not behind
    // it is enough, as no entry's text begins with that of the one before.
    for (const char* entry : {"Created signature Alice Sales successfully",
                              "Configuring the default signatures automatically, as "
                              "ConfigureDefaultSignaturesAutomatically asks",
                              "Applying default signature", "Automation will set both signatures",
                              "Applied default signatures successfully",
                              "Signatures applied successfully with automation"}) {
        const auto found = report.find(entry, at);
        // Stops the test at the first missing entry, before npos could become the start of the
        // next search.
        ASSERT_NE(found, std::string::npos) << entry << "\n" << report;
        at = found;
    }

    // Without AllowConfigureDefaultSignatures the setting does nothing: the Part's flow.
    writeMailStore("alice@example.com");
    settings(serverSettings(port,
                            "ConfigureDefaultSignaturesAutomatically=1\n"
                            "AllowConfigureDefaultSignatures=0\n"));
    EXPECT_EQ(runOnce(), 0);
    // The first update left both defaults in the store, so this holds only because the store was
    // written anew before this run.
    EXPECT_TRUE(testing::StoreDatabase(mailStore).defaults("alice@example.com").empty());
}

TEST_F(UnattendedAgentTest, TheDefaultsGoToTheAddressTheSignaturesWereFetchedFor) {
    const int port = startServer();
    // The mail client's default account is a personal one; the fixed address is the work one.
    writeMailStore("bob@personal.test");
    settings(serverSettings(port, "ConfigureDefaultSignaturesAutomatically=1\n"));
    EXPECT_EQ(runOnce(), 0) << readFile(root / "agent.err");
    const testing::StoreDatabase store(mailStore);
    EXPECT_EQ(store.defaults("alice@example.com"), kBothDefaults);
    // Checked as well as Alice's rows, since an update that set the defaults for both addresses
    // would pass the check above.
    EXPECT_TRUE(store.defaults("bob@personal.test").empty());
}

TEST_F(UnattendedAgentTest, AnUpdateSetsTheDefaultsInAThunderbirdProfile) {
    const auto profile = home / ".thunderbird" / "abc.default";
    writeFile(profile / "prefs.js",
              "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
              "user_pref(\"mail.accountmanager.defaultaccount\", \"account1\");\n"
              "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
              "user_pref(\"mail.identity.id1.useremail\", \"alice@example.com\");\n");
    // With IsRelative=1 the path counts from the folder of profiles.ini, so abc.default is the
    // profile folder written above.
    writeFile(home / ".thunderbird" / "profiles.ini",
              "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n");
    const int port = startServer();
    settings(serverSettings(port,
                            "MailClient=thunderbird\n"
                            "ConfigureDefaultSignaturesAutomatically=1\n"));
    EXPECT_EQ(runOnce(), 0) << readFile(root / "agent.err");
    const std::string prefsJs = readFile(profile / "prefs.js");
    EXPECT_NE(prefsJs.find("user_pref(\"mail.identity.id1.attach_signature\", true);"),
              std::string::npos)
        << prefsJs;
    EXPECT_FALSE(logged("Opening apply signatures dialog"));
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }));
    EXPECT_NE(storedReports()[0].find("Signatures applied successfully with automation"),
              std::string::npos);
}

// Starts the agent with no settings file, checks that it writes one warning and touches nothing
// else, then writes the file and expects an update without a new start.
TEST_F(UnattendedAgentTest, AnAutostartedAgentWaitsQuietlyForItsSettings) {
    auto agent = start({"--headless", "--autostart"}, "autostart");
    const std::string warning =
        "Warning: no settings file exists yet; the agent waits for one before it starts "
        "(--autostart)";
    ASSERT_TRUE(eventually([&] { return logged(warning); })) << readFile(root / "autostart.err");
    // That nothing more happens cannot be waited for as an event, so the agent gets a second in
    // which a repeated warning, an alert or a new folder would show.
    std::this_thread::sleep_for(1s);
    // Compares the whole log, so a second copy of the warning fails as much as a different entry.
    EXPECT_EQ(messages(), std::vector<std::string>{warning}) << "one entry, nothing else";
    EXPECT_EQ(readFile(root / "autostart.err"), "") << "no alert";
    // Has to be checked before settings() below writes the file, which needs this folder.
    EXPECT_FALSE(std::filesystem::exists(settingsFile().parent_path())) << "no folder made";

    const int port = startServer();
    // Taken before the file is written, so the limit of 10 s covers noticing the file, the update
    // and the stored report. The wait itself allows 20 s, so a slow agent fails the limit and the
    // rest of the test still runs.
    const auto written = std::chrono::steady_clock::now();
    settings(serverSettings(port));
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s))
        << readFile(root / "autostart.err");
    EXPECT_LT(std::chrono::steady_clock::now() - written, 10s);
    EXPECT_EQ(count(warning), 1u);

    agent->signal(SIGTERM);
    // wait() gives no value when the time runs out, so this fails both for an agent that is still
    // running and for one that ends with another status.
    EXPECT_EQ(agent->wait(10s), 0);
    EXPECT_EQ(messages().back(), "Exiting");
}

TEST_F(UnattendedAgentTest, AWaitingAutostartedAgentEndsAtOnceOnSigterm) {
    auto agent = start({"--headless", "--autostart"}, "autostart");
    // The first entry shows that the agent has got as far as its wait; a signal sent sooner could
    // meet it while it is still starting.
    ASSERT_TRUE(eventually([&] { return !messages().empty(); }));
    const auto signalled = std::chrono::steady_clock::now();
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
    EXPECT_EQ(messages().back(), "Exiting");
    // The two entries are the warning and "Exiting": an agent that never had settings logs nothing
    // in between.
    EXPECT_EQ(messages().size(), 2u);

    // Started by hand, the agent keeps its usual start: it says at once what is missing.
    const Run manual = command({"--headless", "--once"});
    // There is still no settings file, but without --autostart that is an error with its own
    // status and a message on stderr, where the autostarted agent stays silent.
    EXPECT_EQ(manual.status, 3);
    EXPECT_NE(manual.err.find("Missing SignatureServerAddress configuration"), std::string::npos);
}

TEST_F(UnattendedAgentTest, ARunningAgentRestartsWhenItsSettingsChange) {
    const int port = startServer();
    settings(serverSettings(port));
    auto agent = start({"--headless"}, "running");
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s))
        << readFile(root / "running.err");
    EXPECT_NE(statusText().find("alice@example.com"), std::string::npos);

    // Bob's assignment and mail store must be in place before the settings change, because the
    // restarted agent updates at once (the fixture sets the restart spread to 0).
    std::filesystem::copy(kExamples / "bob@example.com", data / "bob@example.com");
    writeMailStore("bob@example.com");
    // Written out because serverSettings() would name Alice's address.
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
             "\nUserEmailAddress=bob@example.com\n");
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 2; }, 20s))
        << readFile(root / "running.err");
    EXPECT_EQ(count("Restarting: the settings file " + settingsFile().string() + " changed"), 1u);
    // Each start writes one such heading, so two mean the first start and exactly one restart.
    EXPECT_EQ(countStarting("--------------- Quillary Agent Version"), 2u);
    ASSERT_TRUE(eventually([&] {
        return statusText().find("bob@example.com") != std::string::npos;
    })) << "the next update uses the new settings: "
        << statusText();
    EXPECT_EQ(count("Exiting"), 1u) << "the old process ended as usual";
    // The lock and the socket passed to the new program, which found no other agent.
    EXPECT_EQ(countStarting("Warning: another Quillary Agent"), 0u);
    EXPECT_EQ(countStarting("Warning: cannot"), 0u);

    // The same process carries on: it still holds the lock and takes requests once its update
    // has ended.
    ASSERT_TRUE(eventually([&] { return statusText().find("bob") != std::string::npos; }));
    const Run request = command({"--update-now"});
    EXPECT_EQ(request.status, 0) << request.err;
    // The answer names the pid of the process this test started, so the restart put the new
    // program into the same process and did not start another.
    EXPECT_NE(request.out.find("(pid " + std::to_string(agent->pid()) + ")"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 3; }, 20s));

    // A removed file restarts it too, into an agent without settings.
    std::filesystem::remove(settingsFile());
    // Waits for the third heading and not for a report, since an agent without settings has no
    // server to send one to.
    ASSERT_TRUE(eventually([&] { return countStarting("--------------- ") == 3; }, 20s));
    EXPECT_EQ(count("Restarting: the settings file " + settingsFile().string() + " was removed"),
              1u);
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
}

// Replaces the program twice, first with identical bytes and then with changed ones, and expects a
// restart after the second alone.
TEST_F(UnattendedAgentTest, ARunningAgentRestartsWhenItsProgramIsReplaced) {
    // A prefix of its own, whose program an "upgrade" can replace.
    const auto program = copyOfTheBuild();
    // The program is prefix/bin/quillary-agent, so two steps up give the prefix.
    const auto prefix = program.parent_path().parent_path();
    const int port = startServer();
    settings(serverSettings(port));
    auto agent = start({"--headless"}, "running", program);
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s))
        << readFile(root / "running.err");

    // As a package manager does it: the new file beside the old, then renamed over it. The same
    // program reinstalled is no upgrade.
    const auto replace = [&](const std::string& extra) {
        // copy_file() throws if its target exists; the rename below takes the .new file away each
        // time, which lets this be called again.
        std::filesystem::copy_file(QUILLARY_AGENT_BINARY, prefix / "bin" / "quillary-agent.new");
        if (!extra.empty()) {
            std::ofstream out(prefix / "bin" / "quillary-agent.new", std::ios::app);
            out << extra;  // bytes after the ELF image: another file that runs alike
        }
        // The rename gives the path a new file while the running process keeps the old one. Linux
        // refuses to open a running program for writing (ETXTBSY), so it could not be overwritten
        // in place.
        std::filesystem::rename(prefix / "bin" / "quillary-agent.new", program);
    };
    replace("");
    // Time for a wrong restart to show. The path already names a different file here, though with
    // the same content.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(countStarting("--------------- "), 1u) << "the same program again is no upgrade";
    replace("version 2");
    ASSERT_TRUE(eventually([&] { return countStarting("--------------- ") == 2; }, 20s))
        << readFile(root / "running.err");
    EXPECT_EQ(
        count("Restarting: the agent's program " + program.string() + " was replaced (an upgrade)"),
        1u);
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 2; }, 20s));
    std::error_code error;
    // Linux adds " (deleted)" to this link once the program's file has been unlinked, so a process
    // still running the old file would not compare equal. If the link cannot be read, the error
    // code keeps the call from throwing and the empty path fails the comparison.
    const auto exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(agent->pid()) + "/exe", error);
    EXPECT_EQ(exe, program) << "runs the new program, not the deleted one";
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
}

TEST_F(UnattendedAgentTest, RestartAndQuitReachTheRunningAgent) {
    const int port = startServer();
    settings(serverSettings(port));
    // Status 4 tells that no agent was reached, unlike the 1 of a request that a running agent
    // refuses.
    EXPECT_EQ(command({"--restart"}).status, 4) << "no agent runs yet";
    auto agent = start({"--headless"}, "running");
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 20s));

    const Run restart = command({"--restart"});
    EXPECT_EQ(restart.status, 0) << restart.err;
    EXPECT_NE(restart.out.find("a restart of the running agent (pid " +
                               std::to_string(agent->pid()) + ") is requested"),
              std::string::npos)
        << restart.out;
    // The second report shows that the restarted agent has finished an update, so --quit below
    // meets it after its restart and not during it.
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 2; }, 20s));
    EXPECT_EQ(count("Restarting: asked to by --restart"), 1u);

    const Run quit = command({"--quit"});
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(agent->wait(10s), 0);
    EXPECT_EQ(count("Quitting: asked to by --quit"), 1u);
    EXPECT_EQ(messages().back(), "Exiting");
}

TEST_F(UnattendedAgentTest, UpdateNowIsRefusedWhileAnUpdateWaitsAndARestartWaitsForIt) {
    // A server that takes the request and never answers until it is told to hang up.
    std::atomic<bool> hangUp = false;
    // The handler polls hangUp by reference, which is why the flag is declared before the server
    // and so outlives it.
    testing::LoopbackServer silent([&](testing::LoopbackServer&, int) {
        while (!hangUp) std::this_thread::sleep_for(10ms);
    });
    settings(serverSettings(silent.port()));
    auto agent = start({"--headless"}, "running");
    ASSERT_TRUE(eventually([&] { return logged("Update signatures started"); }));

    const Run request = command({"--update-now"});
    EXPECT_EQ(request.status, 1);
    EXPECT_NE(request.err.find("the running agent refused the request: an update is still "
                               "waiting for the signature server"),
              std::string::npos)
        << request.err;
    // A refusal goes to stderr alone, so a script that reads stdout does not take it for an
    // accepted request.
    EXPECT_EQ(request.out, "");

    // Unlike --update-now, a restart is accepted during the update and put off: the command
    // succeeds at once, and the log tells that the restart is pending.
    EXPECT_EQ(command({"--restart"}).status, 0);
    ASSERT_TRUE(eventually([&] {
        return logged("Restarting once the update under way has ended: asked to by --restart");
    }));
    EXPECT_EQ(countStarting("--------------- "), 1u) << "not while the update waits";
    // Lets the handler return, which ends the waiting update and with it the delay of the restart.
    // The flag stays true, so the restarted agent's own request is not held up either.
    hangUp = true;
    ASSERT_TRUE(eventually([&] { return countStarting("--------------- ") == 2; }, 20s));
    // The entry about the delay begins "Restarting once", so this exact text counts the restart
    // itself.
    EXPECT_EQ(count("Restarting: asked to by --restart"), 1u);
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
}

TEST_F(UnattendedAgentTest, TheLogAndTheStatusArePrivate) {
    const int port = startServer();
    // The machine's settings, so that no folder of the user's exists before the agent's.
    writeFile(root / "MachineLibrary" / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.txt",
              serverSettings(port));
    ::umask(022);
    // The agent inherits the umask 022, under which the usual 0777 and 0666 would become 0755 and
    // 0644. The stricter modes below must therefore come from the agent.
    EXPECT_EQ(runOnce(), 0);
    const auto mode = [](const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Drops the file type bits: a regular file's 0100600 becomes 0600. If stat() fails, the
        // zeroed struct gives 0, which matches none of the modes expected here.
        return info.st_mode & 07777;
    };
    const auto logs = home / "Library" / "Logs";
    EXPECT_EQ(mode(logs), 0700u);
    EXPECT_EQ(mode(logs / "Corvane Quillary Agent.log"), 0600u);
    EXPECT_EQ(mode(logs / "Corvane Quillary Agent.status.json"), 0600u);
    EXPECT_EQ(mode(home / "Library" / "Application Support" / "Corvane"), 0700u);

    // Files and folders that exist keep the modes they have.
    ::chmod((logs / "Corvane Quillary Agent.log").c_str(), 0640);
    ::chmod((logs / "Corvane Quillary Agent.status.json").c_str(), 0644);
    // Both modes now differ from the 0600 of a new file, so a run that set the modes again, or
    // replaced a file without carrying its mode over, would show.
    EXPECT_EQ(runOnce(), 0);
    EXPECT_EQ(mode(logs / "Corvane Quillary Agent.log"), 0640u);
    EXPECT_EQ(mode(logs / "Corvane Quillary Agent.status.json"), 0644u);
}

}  // namespace
}  // namespace quillary
