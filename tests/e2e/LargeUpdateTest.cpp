// Large updates of the built agent against the built development server, with the Linux script
// object keeping a sandbox mail store: stopped in the middle by kill -9 and by SIGTERM, and the
// memory the agent keeps once one has ended.

#include <csignal>
#include <random>
#include <set>
#include <thread>

#include "tests/e2e/OnceFixture.h"

namespace quillary {
namespace {

class LargeUpdateTest : public OnceTest {
  protected:
    // `count` templates named "Signature NNNN" of about `size` bytes of `fill` each, no defaults.
    void assignTemplates(int count, std::size_t size, char fill = 'x') {
        std::string xml =
            "<Assignment><Identifier>many-1</Identifier><DeploymentData><DefaultSignature>-1"
            "</DefaultSignature><ReplyForwardSignature>-1</ReplyForwardSignature>"
            "<RemoveOtherSignatures>UseGlobalSettings</RemoveOtherSignatures><Templates>";
        for (int i = 0; i < count; ++i)
            xml += "<Template><Id>" + std::to_string(100 + i) + "</Id><Name>" + name(i) +
                   "</Name><HTML>&lt;p&gt;" + std::string(size, fill) +
                   "&lt;/p&gt;</HTML></Template>";
        writeFile(data / "alice@example.com" / "assignment.xml",
                  xml + "</Templates></DeploymentData></Assignment>");
    }
    static std::string name(int i) {
        std::string digits = std::to_string(10000 + i).substr(1);
        return "Signature " + digits;
    }
    std::unique_ptr<ChildProcess> startAgent(bool once = true) {
        std::vector<std::string> arguments{"--headless"};
        if (once) arguments.push_back("--once");
        return std::make_unique<ChildProcess>(
            QUILLARY_AGENT_BINARY, arguments,
            std::map<std::string, std::string>{
                {"HOME", home.string()},
                {"QUILLARY_MACHINE_LIBRARY", (root / "MachineLibrary").string()},
                {"QUILLARY_MAILSTORE", mailStore.string()}},
            root / "agent.out", root / "agent.err");
    }
    std::size_t countOf(std::string_view prefix) const {
        const auto all = messages();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
    }
    void useServer(int port) {
        settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
                 "\nSuppressErrorMessages=1\n");
    }
};

TEST_F(LargeUpdateTest, KillsInTheMiddleLeaveNothingALaterUpdateDoesNotRemove) {
    useServer(startServer());
    std::random_device seed;
    const unsigned seedValue = seed();
    SCOPED_TRACE("seed " + std::to_string(seedValue));
    std::mt19937 random(seedValue);
    // How long the creations take after the answer here and now (they follow it at once, in
    // batches whose entries come after each), so that the kills fall within them on a fast
    // machine and on a loaded one.
    assignTemplates(200, 20000, 'Z');
    const std::size_t parsedFirst = countOf("Parsed signature successfully for ");
    auto timed = startAgent();
    ASSERT_TRUE(eventually(
        [&] { return countOf("Parsed signature successfully for ") > parsedFirst; }, 30s))
        << readFile(root / "agent.err");
    const auto parsedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(timed->wait(30s));
    const auto creations = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - parsedAt);
    SCOPED_TRACE("creations took " + std::to_string(creations.count()) + " ms");
    // Milliseconds into the creations at the most.
    long most = std::max<long>(2, creations.count() * 6 / 10);
    int midway = 0;  // kills that came while signatures were still to be created
    for (int kill = 0; kill < 20; ++kill) {
        // New content every time, so that no creation is skipped as already held.
        assignTemplates(200, 20000, static_cast<char>('a' + kill));
        const std::size_t createdBefore = countOf("Created signature ");
        const std::size_t parsedBefore = countOf("Parsed signature successfully for ");
        auto agent = startAgent();
        // The creations follow the answer at once (in batches, whose entries come after each).
        ASSERT_TRUE(eventually(
            [&] { return countOf("Parsed signature successfully for ") > parsedBefore; }, 30s))
            << readFile(root / "agent.err");
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<long>(0, most)(random)));
        agent->signal(SIGKILL);
        ASSERT_TRUE(agent->wait(10s));
        const bool inTheMiddle = countOf("Created signature ") - createdBefore < 200;
        midway += inTheMiddle;
        // Too late: the creations run faster now than when they were timed (the first made the
        // store too), so the next kills come sooner.
        if (!inTheMiddle) most /= 2;
    }
    EXPECT_GE(midway, 10) << "most kills must come in the middle of the creations";
    // A complete update to a smaller assignment removes every other name.
    assignTemplates(20, 2000);
    ASSERT_EQ(runOnce(), 0) << readFile(root / "agent.err");
    std::set<std::string> expected{"Private"};
    for (int i = 0; i < 20; ++i) expected.insert(name(i));
    std::set<std::string> held;
    for (const auto& [signature, content] : signatures()) held.insert(signature);
    EXPECT_EQ(held, expected);
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(home / "Library" / "Preferences"))
        beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"com.corvane.quillary.agent.plist",
                                                "com.corvane.quillary.agent.plist.lock"}))
        << "no temporary file beside the user defaults";
}

TEST_F(LargeUpdateTest, TerminationStopsTheUpdateWithOneEntry) {
    useServer(startServer());
    // Three batches' worth: the signal comes while the second is under way.
    assignTemplates(1500, 30000);
    auto agent = startAgent();
    ASSERT_TRUE(eventually([&] { return countOf("Created signature ") >= 20; }, 30s))
        << readFile(root / "agent.err");
    agent->signal(SIGTERM);
    const auto status = agent->wait(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1) << "the update did not succeed";
    const auto all = messages();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "Exiting");
    EXPECT_EQ(countOf("Error: Update signatures stopped because the agent is terminating"), 1u);
    // At most the call under way when the signal came fails; no template after it is tried.
    EXPECT_LE(countOf("Error: failed to create signature "), 1u);
    EXPECT_LT(countOf("Creating signature "), 1500u);
    EXPECT_EQ(countOf("Creating signature "),
              countOf("Created signature ") + countOf("Error: failed to create signature "));
}

// The resident memory of process `pid` in KiB, from /proc.
long residentKiB(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

TEST_F(LargeUpdateTest, AnIdleAgentGivesBackTheMemoryOfTheLastAnswer) {
    useServer(startServer());
    assignTemplates(60, 300'000);  // 18 MB of signatures
    auto agent = startAgent(false);
    // Once at start-up, once when the update has ended.
    ASSERT_TRUE(eventually([&] { return countOf("Loading in progress: false") >= 2; }, 30s))
        << readFile(root / "agent.err");
    ASSERT_EQ(countOf("Created signature "), 60u);
    std::this_thread::sleep_for(1s);  // the end comes in a task of its own
    const long kept = residentKiB(agent->pid());
    ASSERT_GT(kept, 0);
#ifndef __SANITIZE_ADDRESS__  // its shadow memory and quarantine are no measure of the agent's
    EXPECT_LT(kept, 12 * 1024) << "KiB resident while idle after the update";
#endif
    agent->signal(SIGTERM);
    EXPECT_TRUE(agent->wait(10s));
}

}  // namespace
}  // namespace quillary
