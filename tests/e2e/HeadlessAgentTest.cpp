// Runs the built quillary-agent as a user would, in a temporary HOME.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Starts the built agent as a child process and judges it by its exit code, its log and its
// captured output. AgentRun holds the sandbox: a test writes settings below home, hands
// environment() to a ChildProcess, waits with eventually() for a log entry that marks the wanted
// state, sends a signal, waits for the end and then reads messages(). That order matters, because
// a signal sent too early would miss the state under test and a log read too early would lack its
// last entries. The option test needs no such sandbox and checks only exit codes and output.
struct AgentRun {
    TempDir root;
    // Members are initialised in the order they are declared, so root must stay ahead of home, and
    // home ahead of logFile.
    std::filesystem::path home = root / "home";
    std::filesystem::path logFile = home / "Library" / "Logs" / "Corvane Quillary Agent.log";

    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.string()},
                {"QUILLARY_MACHINE_LIBRARY", (root / "MachineLibrary").string()}};
    }
    // Reads the log afresh on each call. The tests call it after wait(), when the agent can add
    // nothing more and the last entry is final.
    std::vector<std::string> messages() const {
        return testing::parseLogMessages(readFile(logFile));
    }
};

// Each termination signal ends the agent normally, the headless one and (offscreen) the Qt shell.
TEST(HeadlessAgent, RunsFromBannerToExitingAndStopsOnEachTerminationSignal) {
    struct Shell {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
    };
    // Each line feeds a check below: the address and the frequency must turn up in the logged
    // settings, and the password must not turn up at all. No port is given, so the logged 5757 is
    // the agent's default.
    constexpr const char* kSettings =
        "SignatureServerAddress=127.0.0.1\nUpdateFrequency=30m\nLDAPPassword=do-not-log-me\n";
    std::vector<Shell> shells{{"headless", {"--headless"}, {}}};
#ifdef QUILLARY_HAVE_QT
    // Leaving out --headless is what selects the Qt shell; the offscreen platform lets it run
    // without a display.
    shells.push_back({"qt", {}, {{"QT_QPA_PLATFORM", "offscreen"}}});
#endif
    for (const auto& shell : shells)
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(shell.name) + " " + ::strsignal(sig));
            // A new sandbox for each shell and signal, so the log starts without entries of an
            // earlier pass. Otherwise the wait below could succeed at once on an old entry, and
            // front() could be an old banner.
            AgentRun run;
            writeFile(run.home / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                          "Corvane Quillary Agent.txt",
                      kSettings);
            auto environment = run.environment();
            // insert() leaves keys that are already there unchanged, so a shell can add variables
            // but cannot replace HOME or the machine library.
            environment.insert(shell.environment.begin(), shell.environment.end());
            ChildProcess agent(QUILLARY_AGENT_BINARY, shell.arguments, environment,
                               run.root / "stdout", run.root / "stderr");
            ASSERT_TRUE(eventually([&] {
                return readFile(run.logFile).find("Update signatures started") != std::string::npos;
            })) << readFile(run.root / "stderr");
            agent.signal(sig);
            // wait() gives an optional, so this fails both for another exit status and when the
            // agent has not ended in time.
            EXPECT_EQ(agent.wait(10s), 0);

            auto messages = run.messages();
            // Guards front(), messages[1] and back() below. A failed ASSERT leaves the whole test,
            // so the remaining shells and signals are then not run.
            ASSERT_GE(messages.size(), 3u);
            EXPECT_EQ(messages.front(),
                      "--------------- Quillary Agent Version " QUILLARY_SHORT_VERSION
                      "." QUILLARY_BUILD_NUMBER " ---------------");
            EXPECT_TRUE(messages[1].starts_with("Operating system is "));
            EXPECT_NE(std::find(messages.begin(), messages.end(), "Starting app engine"),
                      messages.end());
            // The settings are one log entry of several lines, which is why the expected text
            // starts with a line break and must match as a whole. The 30m from the file appears as
            // 30.0, and keys that were not set appear with their defaults.
            EXPECT_NE(
                std::find(messages.begin(), messages.end(),
                          "\nUpdateFrequency: 30.0\nAllowConfigureDefaultSignatures: true\n"
                          "ShowViewLogMenu: true\nShowExitMenu: true\nShowLaunchAtLogon: false\n"
                          "SignatureServerAddress: 127.0.0.1\nSignatureServerPort: 5757\n"
                          "ShowConfigurationMenu: true\nUserEmailAddress: \nSuppressErrorMessages: "
                          "false"),
                messages.end());
            EXPECT_EQ(messages.back(), "Exiting");
            // Searches the raw file, not the parsed messages, so that text the parser might drop
            // is covered too.
            EXPECT_EQ(readFile(run.logFile).find("do-not-log-me"), std::string::npos);
        }
}

TEST(HeadlessAgent, CorruptUserDefaultsAreKeptAndReported) {
    AgentRun run;
    const auto preferences =
        run.home / "Library" / "Preferences" / "com.corvane.quillary.agent.plist";
    // The space after \x02 is needed: a hex escape takes every hex digit that follows, so the
    // "def" of "definitely" would otherwise become part of it.
    writeFile(preferences, "\x01\x02 definitely not a property list");
    writeFile(run.home / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                  "Corvane Quillary Agent.txt",
              "SignatureServerAddress=127.0.0.1\n");
    ChildProcess agent(QUILLARY_AGENT_BINARY, {"--headless"}, run.environment(),
                       run.root / "stdout", run.root / "stderr");
    // Getting as far as an update shows that the unreadable defaults did not stop the agent from
    // starting.
    ASSERT_TRUE(eventually([&] {
        return readFile(run.logFile).find("Update signatures started") != std::string::npos;
    }));
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait(10s), 0);
    auto messages = run.messages();
    EXPECT_NE(
        std::find_if(messages.begin(), messages.end(),
                     [](const std::string& m) { return m.starts_with("Warning: user defaults "); }),
        messages.end());
    // The rest of the copy's name is not fixed here, so the files beside the defaults are searched
    // by prefix. Both name and content must match in one file; |= keeps a hit whatever the order
    // of the entries.
    bool copyKept = false;
    for (const auto& entry : std::filesystem::directory_iterator(preferences.parent_path()))
        copyKept |= entry.path().filename().string().starts_with(
                        "com.corvane.quillary.agent.plist.unreadable-") &&
                    readFile(entry.path()) == "\x01\x02 definitely not a property list";
    EXPECT_TRUE(copyKept);
}

// A signal that ends --once before its update has ended is no success.
TEST(HeadlessAgent, OnceEndedByASignalBeforeItsUpdateEndedExitsWithFailure) {
    // Reading the request lets the agent finish sending; holding the connection open afterwards
    // keeps its update from ending by an answer or a closed connection.
    testing::LoopbackServer server([](testing::LoopbackServer& self, int fd) {
        self.readRequest(fd);
        self.holdUntilStopped(fd);  // the answer never comes
    });
    AgentRun run;
    writeFile(run.home / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                  "Corvane Quillary Agent.txt",
              "SignatureServerAddress=127.0.0.1\nSignatureServerPort=" +
                  std::to_string(server.port()) + "\nUserEmailAddress=alice@example.com\n");
    ChildProcess agent(QUILLARY_AGENT_BINARY, {"--headless", "--once"}, run.environment(),
                       run.root / "stdout", run.root / "stderr");
    // Signalled in the pause between sending the request and reading the answer.
    ASSERT_TRUE(eventually([&] {
        return readFile(run.logFile).find("Successfully sent query to: 127.0.0.1") !=
               std::string::npos;
    })) << readFile(run.root / "stderr");
    agent.signal(SIGTERM);
    // Without --once the same signal gives 0, as the first test shows; here the exit code stands
    // for the update, which did not end.
    EXPECT_EQ(agent.wait(2s), 1);
    EXPECT_EQ(run.messages().back(), "Exiting");
}

// Each block ends its ChildProcess before the next one starts, so the three runs can use the same
// out and err files in turn.
TEST(HeadlessAgent, HelpVersionAndUnknownOptions) {
    TempDir dir;
    {
        ChildProcess agent(QUILLARY_AGENT_BINARY, {"--version"}, {}, dir / "out", dir / "err");
        EXPECT_EQ(agent.wait(10s), 0);
        EXPECT_EQ(readFile(dir / "out"),
                  "Quillary Agent " QUILLARY_SHORT_VERSION "." QUILLARY_BUILD_NUMBER "\n")
            << "the one version string, as the man page and the package carry it";
    }
    {
        ChildProcess agent(QUILLARY_AGENT_BINARY, {"--help"}, {}, dir / "out", dir / "err");
        EXPECT_EQ(agent.wait(10s), 0);
        EXPECT_NE(readFile(dir / "out").find("--headless"), std::string::npos);
    }
    {
        ChildProcess agent(QUILLARY_AGENT_BINARY, {"--bogus"}, {}, dir / "out", dir / "err");
        // 64 lies apart from the codes 0 to 3 that OnceTest expects of updates, so a caller can
        // tell a mistyped option from a failed update.
        EXPECT_EQ(agent.wait(10s), 64);
        EXPECT_NE(readFile(dir / "err").find("unknown option --bogus"), std::string::npos);
    }
}

}  // namespace
}  // namespace quillary
