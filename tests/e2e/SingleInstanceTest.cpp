// One agent per user: the built agent started beside another one for the same HOME.

#include <gtest/gtest.h>

#include <csignal>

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

// Each test gets its own temporary HOME, and the agents started in that test share it, so they
// compete for the same user's single place and write to the same log.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void settings(const std::string& text) {
        writeFile(home / "Library" / "Application Support" / "Corvane" / "Quillary Agent" /
                      "Corvane Quillary Agent.txt",
                  text);
    }
    // Returns as soon as the process is launched, so a test must wait for its effects. The name
    // picks the .out and .err files, so two agents of one test need different names.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments, const std::string& name,
                                        bool qt = false) {
        std::map<std::string, std::string> environment{
            {"HOME", home.string()},
            {"QUILLARY_MACHINE_LIBRARY", (root / "MachineLibrary").string()}};
        // Qt's offscreen platform lets the windowed build start on a machine without a display.
        if (qt) environment["QT_QPA_PLATFORM"] = "offscreen";
        return std::make_unique<ChildProcess>(QUILLARY_AGENT_BINARY, arguments, environment,
                                              root / (name + ".out"), root / (name + ".err"));
    }
    std::string logText() const {
        return readFile(home / "Library" / "Logs" / "Corvane Quillary Agent.log");
    }
    // Compares whole messages, and counts over the entries of every agent of the test, since they
    // share one log.
    std::size_t count(const std::string& message) const {
        auto all = testing::parseLogMessages(logText());
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }
    // Built from the pid of the agent that runs, not of the one refused, so a match also proves
    // that the right process was named.
    static std::string warning(pid_t pid) {
        return "Warning: another Quillary Agent is already running for this user (pid " +
               std::to_string(pid) + ")";
    }

    TempDir root;
    // Must stay declared below root: members are initialized in declaration order, and this path
    // is built from root.
    std::filesystem::path home = root / "home";
};

TEST_F(SingleInstanceTest, ASecondAgentSaysWhoRunsAndLeaves) {
    settings(
        "SignatureServerAddress=127.0.0.1\nSignatureServerPort=1\nUserEmailAddress=a@example."
        "com\n");
    auto first = start({"--headless"}, "first");
    // Waiting for the failed fetch means the first agent is established and its update is already
    // logged. Starting the others earlier would leave open which agent gets refused.
    ASSERT_TRUE(eventually([&] {
        return logText().find("Error Update signatures: Fetching signature failed") !=
               std::string::npos;
    })) << readFile(root / "first.err");

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool qt;
        int status;
    };
    // A refused --once exits with 4, because the update asked for did not happen, while a refused
    // resident start exits with 0.
    const Case cases[] = {
        {"once", {"--headless", "--once"}, false, 4},
        {"headless", {"--headless"}, false, 0},
#ifdef QUILLARY_HAVE_QT
        {"qt-once", {"--once"}, true, 4},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto second = start(c.arguments, c.name, c.qt);
        EXPECT_EQ(second->wait(10s), c.status);
        EXPECT_NE(readFile(root / (std::string(c.name) + ".err")).find(warning(first->pid())),
                  std::string::npos);
    }
    // One warning per refused start: three with Qt, two without.
    EXPECT_EQ(count(warning(first->pid())), std::size(cases));
    EXPECT_EQ(count("Update signatures started"), 1u) << "only the first agent updated";

    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(10s), 0);
    EXPECT_EQ(testing::parseLogMessages(logText()).back(), "Exiting");
}

TEST_F(SingleInstanceTest, OfTwoStartedTogetherOneRunsAndAKilledOneBlocksNothing) {
    // A server that never answers keeps the running agent busy in its update.
    testing::LoopbackServer silent([](testing::LoopbackServer& s, int fd) {
        s.readRequest(fd);
        s.holdUntilStopped(fd);
    });
    settings(
        "UserEmailAddress=a@example.com\nSignatureServerAddress=127.0.0.1\nSignatureServerPort=" +
        std::to_string(silent.port()) + "\n");
    // Nothing is awaited between the two starts, so either may win and the test has to find out
    // which.
    std::unique_ptr<ChildProcess> agents[] = {start({"--headless", "--once"}, "a"),
                                              start({"--headless", "--once"}, "b")};
    // Set by the polling below. The ASSERT matters: left at -1, the index 1 - refused would be 2,
    // past the end of the array.
    int refused = -1;
    ASSERT_TRUE(eventually(
        [&] {
            // wait(0ms) polls without blocking, and the first agent found to have ended is the
            // refused one.
            for (int i = 0; i < 2; ++i)
                if (auto status = agents[i]->wait(0ms)) {
                    EXPECT_EQ(*status, 4);
                    refused = i;
                    return true;
                }
            return false;
        },
        10s));
    ChildProcess& running = *agents[1 - refused];
    EXPECT_EQ(running.wait(300ms), std::nullopt) << "the other one still runs";
    EXPECT_EQ(count(warning(running.pid())), 1u);

    // Killed, it cannot release anything itself: the kernel does, and the next agent runs.
    running.signal(SIGKILL);
    // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
    EXPECT_EQ(running.wait(10s), 128 + SIGKILL);
    // These settings name no server, so an agent that gets past the single-instance check stops
    // with 3. A lock left behind by the killed agent would give 4 instead.
    settings("UpdateFrequency=30m\n");
    auto next = start({"--headless", "--once"}, "next");
    EXPECT_EQ(next->wait(10s), 3) << "unusable configuration, not another agent";
    EXPECT_EQ(count(warning(running.pid())), 1u);
}

}  // namespace
}  // namespace quillary
