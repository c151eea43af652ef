// Automatic updates that failed for a cause that may pass are tried again on a doubling
// schedule, never past the next timer tick; the network coming up or a resume runs one soon.

#include "tests/agent/AgentFixture.h"
#include "tests/support/LoopbackServer.h"

namespace quillary {
namespace {

class UpdateRetryTest : public testing::AgentFixture {
  protected:
    // An agent whose server refuses every connection, with its jitter fixed at `random`.
    void launchRefused(double random = 0.5, const std::string& extra = "") {
        settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" +
                 std::to_string(testing::unusedLoopbackPort()) +
                 "\nUserEmailAddress=alice@example.com\nSuppressErrorMessages=1\n" + extra);
        accessibility.trusted = true;
        agent = std::make_unique<AppDelegate>(platform, outlook,
                                              [this]() -> Config& { return lazyConfig.get(); });
        agent->random = [random] { return random; };
        agent->applicationDidFinishLaunching();
        queue.runUntilIdle();
    }
    std::size_t updates() const { return count("Update signatures started"); }
    std::size_t countStarting(std::string_view prefix) const {
        const auto messages = log();
        return static_cast<std::size_t>(
            std::count_if(messages.begin(), messages.end(),
                          [&](const std::string& m) { return m.starts_with(prefix); }));
    }
};

TEST_F(UpdateRetryTest, ARefusedConnectionIsTriedAgainOnADoublingScheduleUpToTheNextTick) {
    launchRefused();
    ASSERT_EQ(updates(), 1u);
    EXPECT_EQ(countStarting("Update signatures: retry 1 in 30.0 seconds after a failure that may "
                            "pass: Failed to connect to host: 127.0.0.1 error: Connection "
                            "refused"),
              1u);
    // 30 s, then 1, 2, 4, 8 and 16 minutes: 31.5 minutes in all; 32 more would pass the tick.
    std::size_t expected = 1;
    for (const double delay : {30.0, 60.0, 120.0, 240.0, 480.0, 960.0}) {
        queue.advance(delay - 0.1);
        EXPECT_EQ(updates(), expected) << "not before " << delay << " s";
        queue.advance(0.1);
        EXPECT_EQ(updates(), ++expected) << "after " << delay << " s";
    }
    EXPECT_EQ(countStarting("Update signatures: the next timer tick tries again after a failure "
                            "that may pass: "),
              1u);
    EXPECT_EQ(countStarting("Update signatures: retry 6 after a failure that may pass: "), 1u)
        << "each retry says why it runs";
    queue.advance(3600 - 1890 - 0.1);
    EXPECT_EQ(updates(), expected);
    queue.advance(0.1);
    EXPECT_EQ(updates(), expected + 1) << "the tick";
    EXPECT_TRUE(desktop.alerts.empty()) << "retries are as quiet as automatic updates";

    // A manual update ends the series: after it, nothing is armed.
    agent->updateSignatures(UpdateTrigger::menu);
    queue.runUntilIdle();
    const std::size_t afterManual = updates();
    queue.advance(3599);
    EXPECT_EQ(updates(), afterManual);
    EXPECT_FALSE(agent->nextRetry());
}

TEST_F(UpdateRetryTest, TheJitterStaysWithinAQuarter) {
    for (const auto& [random, first] : {std::pair{0.0, "22.5"}, std::pair{0.999999, "37.5"}}) {
        launchRefused(random);
        EXPECT_EQ(
            countStarting(std::string("Update signatures: retry 1 in ") + first + " seconds after"),
            1u)
            << random;
        agent.reset();
    }
}

TEST_F(UpdateRetryTest, ACauseThatDoesNotPassIsNotTriedAgain) {
    settings("UserEmailAddress=alice@example.com\nSuppressErrorMessages=1\n");  // no server
    accessibility.trusted = true;
    launch();
    queue.runUntilIdle();
    EXPECT_FALSE(agent->nextRetry());
    EXPECT_EQ(countStarting("Update signatures: retry"), 0u);
    queue.advance(3599);
    EXPECT_EQ(updates(), 1u) << "only the tick asks again";
}

TEST_F(UpdateRetryTest, TheNetworkComingUpRunsTheFailedUpdateWithinSeconds) {
    launchRefused();
    agent->connectivityRegained("the network came up (an address was added)");
    EXPECT_EQ(count("Update signatures: the network came up (an address was added); updating "
                    "in 3.0 seconds"),
              1u);
    // A burst of events asks once.
    agent->connectivityRegained("the network came up (a default route was added)");
    queue.advance(2.9);
    EXPECT_EQ(updates(), 1u);
    queue.advance(0.1);
    EXPECT_EQ(updates(), 2u);
    EXPECT_EQ(count("Update signatures: updating because the network came up (an address was "
                    "added)"),
              1u);
    // The series goes on from there, the earlier retry replaced.
    queue.advance(26.9);
    EXPECT_EQ(updates(), 2u);
}

}  // namespace
}  // namespace quillary
