// Agents that meet a server or a network that is not there yet: they update by themselves once
// it is, and the status names what went wrong meanwhile.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/e2e/RunningAgentFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/PrivateSystemBus.h"

namespace quillary {
namespace {

class FleetRecoveryTest : public RunningAgentTest {
  protected:
    // The development server on `port`, as startServer() starts it on a free one.
    void startServerOn(int port) {
        server = std::make_unique<ChildProcess>(
            QUILLARY_DEVSERVER_BINARY,
            std::vector<std::string>{"--port", std::to_string(port), "--data", data.string(),
                                     "--reports", reports.string()},
            std::map<std::string, std::string>{}, root / "server.out", root / "server.err");
    }
};

TEST_F(FleetRecoveryTest, AnAgentWhoseServerRefusesAtStartUpdatesOnceItIsUp) {
    const int port = testing::unusedLoopbackPort();
    settings(serverSettings(port));
    auto agent = start({"--headless"}, "running");
    ASSERT_TRUE(eventually([&] { return statusText().find("failure") != std::string::npos; }));
    // The status's reason is the refused connection, not what the mail client said before it.
    const Run status = command({"--status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("Failed to connect to host: 127.0.0.1 error: Connection refused"),
              std::string::npos)
        << status.out;
    EXPECT_EQ(countStarting("Error: cannot get"), 0u) << "the sandbox store answers for itself";
    // And what the agent waits for.
    const Run json = command({"--status", "--json"});
    EXPECT_NE(json.out.find("\"agentState\": \"waitingForRetry\""), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\"nextRetry\": null"), std::string::npos) << json.out;

    startServerOn(port);
    // The first retry comes 22.5 to 37.5 seconds after the failure; the timer only after an hour.
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 60s))
        << readFile(root / "running.err");
    EXPECT_EQ(countStarting("Update signatures: retry 1 after a failure that may pass: Failed to "
                            "connect to host: 127.0.0.1 error: Connection refused"),
              1u);
    ASSERT_TRUE(eventually([&] { return statusText().find("\"retry\"") != std::string::npos; }));
    EXPECT_EQ(command({"--status"}).status, 0);
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
}

TEST_F(FleetRecoveryTest, AnAgentStartedBeforeTheNetworkUpdatesWhenItComesUp) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    // Its own network namespace, whose loopback comes up two seconds after the agent started;
    // the server can listen only then. Port 5757 is free in a namespace nobody else uses.
    settings(serverSettings(5757));
    const auto pidFile = root / "agent.pid";
    const std::string script =
        "\"$AGENT\" --headless >\"$ROOT/running.out\" 2>\"$ROOT/running.err\" &\n"
        "echo $! >\"$ROOT/agent.pid\"\n"
        "sleep 2\n"
        "ip link set lo up\n"
        "exec \"$SERVER\" --port 5757 --data \"$ROOT/data\" --reports \"$ROOT/reports\"\n";
    auto environment = this->environment();
    environment["AGENT"] = QUILLARY_AGENT_BINARY;
    environment["SERVER"] = QUILLARY_DEVSERVER_BINARY;
    environment["ROOT"] = root.path().string();
    environment["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
    ChildProcess namespaceShell("/usr/bin/unshare", {"-n", "--", "/bin/sh", "-c", script},
                                environment, root / "netns.out", root / "netns.err");
    // The agent is the shell's child, not this test's: it is ended on every way out.
    struct EndAgent {
        std::filesystem::path pidFile;
        ~EndAgent() {
            const auto agent = static_cast<pid_t>(std::atol(readFile(pidFile).c_str()));
            if (agent > 0) ::kill(agent, SIGTERM);
        }
    } endAgent{pidFile};
    ASSERT_TRUE(eventually([&] { return !readFile(pidFile).empty(); }));
    ASSERT_TRUE(eventually([&] { return statusText().find("failure") != std::string::npos; }))
        << readFile(root / "netns.err");
    // The retry would come half a minute later; the network coming up brings it within seconds.
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 15s))
        << readFile(root / "netns.err") << readFile(root / "running.err");
    EXPECT_EQ(countStarting("Update signatures: the network came up"), 1u);
    EXPECT_NE(statusText().find("\"network\""), std::string::npos) << statusText();
    const auto agent = static_cast<pid_t>(std::atol(readFile(pidFile).c_str()));
    ASSERT_GT(agent, 0);
    ::kill(agent, SIGTERM);
    EXPECT_TRUE(eventually([&] { return messages().back() == "Exiting"; }));
}

TEST_F(FleetRecoveryTest, AnAgentUpdatesSoonAfterLogindSaysTheMachineWokeWhenAnUpdateIsDue) {
    testing::PrivateSystemBus system(root / "bus");
    ASSERT_FALSE(system.address().empty()) << readFile(root / "bus" / "daemon.err");
    extraEnvironment["DBUS_SYSTEM_BUS_ADDRESS"] = system.address();
    const int port = testing::unusedLoopbackPort();
    settings(serverSettings(port));
    auto agent = start({"--headless"}, "running");
    ASSERT_TRUE(eventually([&] { return statusText().find("failure") != std::string::npos; }));
    const auto failed = std::chrono::steady_clock::now();
    startServerOn(port);
    // The agent subscribes on a thread of its own as it starts: a wake told before that is lost,
    // so it is told until the agent has heard it (it asks once however often it hears it).
    const std::string woke = "Update signatures: the machine woke up (logind); updating in ";
    ASSERT_TRUE(eventually(
        [&] {
            system.sendAsLogind(false);
            std::this_thread::sleep_for(200ms);
            return countStarting(woke) == 1;
        },
        10s))
        << readFile(root / "running.err");
    // The retry after the failure would come 22.5 s after it at the earliest.
    ASSERT_TRUE(eventually([&] { return storedReports().size() == 1; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - failed, 20s);
    EXPECT_EQ(countStarting(woke), 1u);

    // Now the last update succeeded and is fresh: a wake changes nothing.
    ASSERT_TRUE(system.sendAsLogind(false));
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(countStarting(woke), 1u);
    EXPECT_EQ(storedReports().size(), 1u);

    // A bus that goes away leaves the agent as it was.
    system.stop();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(command({"--status"}).status, 0);
    agent->signal(SIGTERM);
    EXPECT_EQ(agent->wait(10s), 0);
    EXPECT_EQ(messages().back(), "Exiting");
}

}  // namespace
}  // namespace quillary
