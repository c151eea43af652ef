// The built agent against the built development server in a temporary HOME: the status file each
// update leaves, and --update-now reaching a running headless agent.

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "admin/UpdateStatus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace quillary::admin {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const std::filesystem::path kExamples = QUILLARY_EXAMPLES_DIR;

// Gives each test its own folder tree and development server. agent() runs a command to its end;
// tests that need an agent to stay up start a ChildProcess themselves with the same environment(),
// so that both see the same home and settings.
class AgentStatusTest : public ::testing::Test {
  protected:
    struct Run {
        // The exit status, or -1 when wait() gave none within its 60 seconds.
        int status;
        std::string out;
        std::string err;
    };

    // Points home, machine settings and mail store below root, so that a run works on this test's
    // folders and not on those of the user running the tests.
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.string()},
                {"QUILLARY_MACHINE_LIBRARY", (root / "machine").string()},
                {"QUILLARY_MAILSTORE", (root / "MailStore").string()}};
    }
    Run agent(const std::vector<std::string>& arguments) {
        // Numbers the output files, so that a later run does not write over an earlier one's. Only
        // the first of the two names increments: the first run gets agent1.out and agent1.err.
        static int count = 0;
        const auto out = root / ("agent" + std::to_string(++count) + ".out");
        const auto err = root / ("agent" + std::to_string(count) + ".err");
        ChildProcess process(QUILLARY_AGENT_BINARY, arguments, environment(), out, err);
        // The values in a braced list are evaluated from left to right, so the process is waited
        // for before its output files are read.
        return {process.wait(60s).value_or(-1), readFile(out), readFile(err)};
    }
    void settings(int port, const std::string& address) {
        writeFile(root / "machine" / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.txt",
                  "SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
                      "\nUserEmailAddress=" + address + "\n");
    }
    // Empty while the status file does not parse, which lets eventually() poll it before the first
    // update has finished.
    std::optional<UpdateStatus> lastStatus() const {
        const std::string text =
            readFile(home / "Library" / "Logs" / "Corvane Quillary Agent.status.json");
        auto status = parseUpdateStatus(text);
        if (!status) return std::nullopt;
        return *status;
    }
    // Counts the finished reports in the folder given to the server. The tests use the count as
    // the number of updates that have reported.
    std::size_t reports() const {
        std::size_t count = 0;
        // A report being written has another extension until it is renamed.
        for (const auto& entry : std::filesystem::directory_iterator(root / "reports"))
            count += entry.path().extension() == ".xml" ? 1 : 0;
        return count;
    }

    // Must stay the first member: home and server are initialised from it, and members are
    // destroyed in reverse order, so the server goes before the folder it works in.
    TempDir root;
    std::filesystem::path home = root / "home";
    testing::DevServerProcess server{QUILLARY_DEVSERVER_BINARY, kExamples, root / "reports",
                                     root.path()};
};

// All runs share one home, and their order matters: a success comes first so that the failures
// after it have a lastSuccess to keep, and the final success meets what the first one wrote.
TEST_F(AgentStatusTest, EachUpdateLeavesItsStatusForStatusToShow) {
    // Before the first update: a document all the same, and a status of its own.
    const Run before = agent({"--status", "--json"});
    EXPECT_EQ(before.status, 6) << before.err;
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing, and the
    // is_object() check then fails with the output shown.
    const auto first = nlohmann::json::parse(before.out, nullptr, false);
    ASSERT_TRUE(first.is_object()) << before.out;
    EXPECT_EQ(first["result"], "none");

    // Nothing listens on this port, so the second case gets its connection refused.
    const int closedPort = testing::unusedLoopbackPort();
    struct Case {
        int port;
        std::string address;
        std::string result;
        int exitStatus;
        std::size_t created;
        std::string error;  // what the alert said
    };
    // Each row gives port, address, expected result, exit status, number of signatures created and
    // alert text.
    const Case cases[] = {
        {server.port(), "alice@example.com", "success", 0, 4, ""},
        {closedPort, "alice@example.com", "failure", 1, 0, "Fetching signature failed"},
        {server.port(), "nobody@example.com", "nothingAssigned", 2, 0,
         "No Outlook signatures are assigned to your email address nobody@example.com."},
    };
    // Set by the success row only. The two rows after it must still report that time as
    // lastSuccess, although their own updates did not succeed.
    std::string succeededAt;
    for (const auto& c : cases) {
        settings(c.port, c.address);
        const Run once = agent({"--headless", "--once"});
        EXPECT_EQ(once.status, c.exitStatus) << c.result << ": " << once.err;

        const auto status = lastStatus();
        ASSERT_TRUE(status) << c.result;
        EXPECT_EQ(status->result, c.result);
        EXPECT_EQ(status->exitStatus, c.exitStatus);
        // A run with --once counts as "start"; an update asked for by --update-now is recorded as
        // "trigger", as the next test shows.
        EXPECT_EQ(status->trigger, "start");
        EXPECT_EQ(status->address, c.address);
        EXPECT_EQ(status->server, "127.0.0.1");
        EXPECT_EQ(status->port, c.port);
        EXPECT_EQ(status->created.size(), c.created) << c.result;
        EXPECT_GT(status->durationSeconds, 0.0);
        EXPECT_EQ(status->error, c.error);
        EXPECT_EQ(status->agentVersion, QUILLARY_VERSION);
        if (c.result == "success") succeededAt = status->time;
        EXPECT_EQ(status->lastSuccess, succeededAt) << c.result << ": kept across failures";
        if (c.result == "failure") {
            // The first cause: the refused connection, as its entry says it.
            EXPECT_TRUE(
                status->errorEntry.starts_with("Failed to connect to host: 127.0.0.1 "
                                               "error: Connection refused"))
                << status->errorEntry;
            const Run json = agent({"--status", "--json"});
            const auto document = nlohmann::json::parse(json.out, nullptr, false);
            ASSERT_TRUE(document.is_object()) << json.out;
            EXPECT_EQ(document["error"], c.error);
            EXPECT_EQ(document["agentRunning"], false) << "the --once agent has ended";
        }

        // Plain --status ends with the exit status of the last update, not one of its own: 1 after
        // the failed row, 2 after the one with nothing assigned.
        const Run shown = agent({"--status"});
        EXPECT_EQ(shown.status, c.exitStatus) << c.result;
        EXPECT_EQ(shown.out, updateStatusLine(*status) + "\n");
    }
    // The first update wrote all four, so the next success finds the defaults as they are.
    settings(server.port(), "alice@example.com");
    ASSERT_EQ(agent({"--headless", "--once"}).status, 0);
    const auto again = lastStatus();
    ASSERT_TRUE(again);
    // The two unchanged defaults and the two signatures created again add up to the 4 that the
    // first success counted as created.
    EXPECT_EQ(again->unchanged,
              (std::vector<std::string>{"Default New Email Signature",
                                        "Default Reply Forward Email Signature"}));
    EXPECT_EQ(again->created, (std::vector<std::string>{"Alice Banner", "Alice Sales"}));
}

TEST_F(AgentStatusTest, UpdateNowReachesTheRunningAgent) {
    settings(server.port(), "alice@example.com");
    EXPECT_EQ(agent({"--update-now"}).status, 4) << "no agent runs yet";

    // Without --once the agent stays up after its first update, so it is held here; agent() would
    // wait for it to end.
    ChildProcess running(QUILLARY_AGENT_BINARY, {"--headless"}, environment(), root / "run.out",
                         root / "run.err");
    // Waits until the first update has left both its status and its report. From a settled count
    // of 1, the later count of 2 can only come from another update.
    ASSERT_TRUE(eventually([&] { return lastStatus() && reports() == 1; }, 30s))
        << readFile(root / "run.err");
    EXPECT_EQ(lastStatus()->trigger, "start");
    // A second, short-lived process answers this from the same home, and must name the process
    // started above.
    const auto shown = nlohmann::json::parse(agent({"--status", "--json"}).out, nullptr, false);
    ASSERT_TRUE(shown.is_object());
    EXPECT_EQ(shown["agentRunning"], true);
    EXPECT_EQ(shown["agentPid"], running.pid());

    const Run request = agent({"--update-now"});
    EXPECT_EQ(request.status, 0) << request.err;
    EXPECT_NE(request.out.find("(pid " + std::to_string(running.pid()) + ")"), std::string::npos)
        << request.out;
    ASSERT_TRUE(eventually([&] { return reports() == 2; }, 30s)) << "a second update ran";
    // The second report can arrive while the status file still describes the first update, so the
    // new trigger needs a wait of its own.
    ASSERT_TRUE(eventually([&] { return lastStatus()->trigger == "trigger"; }, 10s));
    EXPECT_EQ(lastStatus()->result, "success");

    running.signal(SIGTERM);
    // The agent must be gone before the next request, or that request could still reach it.
    ASSERT_EQ(running.wait(10s), 0);
    const Run after = agent({"--update-now"});
    EXPECT_EQ(after.status, 4) << after.out;
    EXPECT_NE(after.err.find("no agent runs for this user"), std::string::npos) << after.err;
    // The refused request started no third update.
    EXPECT_EQ(reports(), 2u);
}

// Something else in the socket's place: the agent runs but cannot listen, and --update-now says
// so instead of claiming that no agent runs.
TEST_F(AgentStatusTest, UpdateNowTellsAnAgentThatDoesNotListenFromNone) {
    settings(server.port(), "alice@example.com");
    // The file has to be in place before the agent starts, so that the agent finds the path taken
    // when it tries to listen.
    const auto socket =
        home / "Library" / "Application Support" / "Corvane" / "Corvane Quillary Agent.socket";
    writeFile(socket, "not a socket");
    ChildProcess running(QUILLARY_AGENT_BINARY, {"--headless"}, environment(), root / "run.out",
                         root / "run.err");
    // The first update still finishes and reports, though the agent could not open its socket.
    ASSERT_TRUE(eventually([&] { return lastStatus() && reports() == 1; }, 30s))
        << readFile(root / "run.err");
    const Run request = agent({"--update-now"});
    // Status 1 sets this apart from 4, which means that no agent runs.
    EXPECT_EQ(request.status, 1);
    EXPECT_NE(request.err.find("an agent runs for this user (pid " + std::to_string(running.pid()) +
                               ") but does not listen for update requests"),
              std::string::npos)
        << request.err;
    // The agent must leave a file alone that is not its own socket.
    EXPECT_EQ(readFile(socket), "not a socket");
    running.signal(SIGTERM);
    EXPECT_EQ(running.wait(10s), 0);
}

}  // namespace
}  // namespace quillary::admin
