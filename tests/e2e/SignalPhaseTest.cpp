// A termination signal ends the built agent within 2 seconds wherever its update is: connecting,
// sending, in the pause before reading, reading a silent server, inside a directory lookup.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using testing::FullListener;
using testing::LoopbackServer;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The peers the phases need, all on loopback.
struct Peers {
    FullListener neverAccepting;
    LoopbackServer stopsReading{[](LoopbackServer& s, int fd) { s.stopReadingUntilStopped(fd); }};
    // Serves two phases: the pause before reading and the reading itself look the same to the peer
    // and differ only in how long the test waits before the signal.
    LoopbackServer readsThenSilent{[](LoopbackServer& s, int fd) {
        s.readRequest(fd);
        s.holdUntilStopped(fd);
    }};
    LoopbackServer silent{[](LoopbackServer& s, int fd) { s.holdUntilStopped(fd); }};
};

// One place in an update where the signal is to arrive. The settings are a function, not a string,
// because they contain ports that are known only once the Peers of that pass exist.
struct Phase {
    const char* name;
    int signal;
    std::function<std::string(Peers&)> settings;
    std::string reached;  // the log entry after which the agent is in the phase
    // How long to wait after that entry before signalling. It picks the spot where the log cannot:
    // 100ms and 1500ms after the same "sent query" entry fall into two different phases.
    std::chrono::milliseconds after;
};

// Settings text with a fixed email address, so the agent needs no mail store account to get one.
// Every line ends in a line break, so callers can append more.
std::string server(int port, const std::string& address = "a@example.com") {
    return "SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
           "\nUserEmailAddress=" + address + "\n";
}

TEST(SignalPhase, TheAgentEndsWithinTwoSecondsWithExitingLast) {
    const Phase phases[] = {
        {"connecting", SIGTERM, [](Peers& p) { return server(p.neverAccepting.port()); },
         "Using fixed email address: a@example.com", 300ms},
        // An address of 16 MB makes a request that the peer's buffers cannot take.
        {"sending", SIGINT,
         [](Peers& p) {
             // 16,000,000 characters plus the 12 of "@example.com"; the peer reads none of the
             // request, so sending stalls once the buffers are full.
             return server(p.stopsReading.port(), std::string(16'000'000, 'a') + "@example.com");
         },
         "Successfully connected to host: 127.0.0.1", 300ms},
        {"the pause before reading", SIGHUP,
         [](Peers& p) { return server(p.readsThenSilent.port()); },
         "Successfully sent query to: 127.0.0.1", 100ms},
        {"reading a silent server", SIGTERM,
         [](Peers& p) { return server(p.readsThenSilent.port()); },
         "Successfully sent query to: 127.0.0.1", 1500ms},
        {"a directory lookup", SIGHUP,
         [](Peers& p) {
             // The lookup goes to a peer that neither reads nor answers, so it stays open until
             // the signal.
             return server(1) + "SignatureServerAutodetect=1\nLDAPServer=ldap://127.0.0.1:" +
                    std::to_string(p.silent.port()) + "/\n";
         },
         "Using fixed email address: a@example.com", 300ms},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(std::string(phase.name) + ", " + ::strsignal(phase.signal));
        // New peers for each phase, so no connection of an earlier agent is left on them. They are
        // declared before the agent and so outlive it.
        Peers peers;
        TempDir root;
        const auto home = root / "home";
        const auto logFile = home / "Library" / "Logs" / "Corvane Quillary Agent.log";
        writeFile(home / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                      "Corvane Quillary Agent.txt",
                  phase.settings(peers));
        ChildProcess agent(QUILLARY_AGENT_BINARY, {"--headless"},
                           {{"HOME", home.string()},
                            {"QUILLARY_MACHINE_LIBRARY", (root / "MachineLibrary").string()},
                            {"QUILLARY_MAILSTORE", (root / "MailStore.sqlite").string()}},
                           root / "stdout", root / "stderr");
        // The two leading spaces tie the match to the place where a message starts in a log line.
        // The cut at 60 leaves the present entries whole, as the longest has 41 characters.
        const std::string reached = "  " + phase.reached.substr(0, 60);
        ASSERT_TRUE(eventually([&] {
            return readFile(logFile).find(reached) != std::string::npos;
        })) << readFile(logFile)
            << readFile(root / "stderr");
        // The entry is written just before the phase begins; this gives the agent time to get into
        // it.
        std::this_thread::sleep_for(phase.after);
        // Counted before the signal, so that the check at the end can find the entry that was last
        // at that moment.
        const std::size_t entriesBefore = testing::parseLogMessages(readFile(logFile)).size();
        agent.signal(phase.signal);
        EXPECT_TRUE(agent.wait(2s).has_value()) << "still running 2 seconds after the signal";
        // If the 2 seconds were not enough, this gives the agent longer to end, so that the log
        // checks below see its final entries.
        agent.wait(10s);
        const auto messages = testing::parseLogMessages(readFile(logFile));
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "Exiting");
        // Still in the phase when the signal came: nothing else had happened in between.
        ASSERT_GT(messages.size(), entriesBefore);
        // With 7 entries before the signal, messages[6] was the last of them and must be the one
        // that opened the phase. A later entry there would mean that the agent had already moved
        // on, and the signal had tested another place.
        EXPECT_EQ(messages[entriesBefore - 1].substr(0, phase.reached.size()), phase.reached);
    }
}

}  // namespace
}  // namespace quillary
