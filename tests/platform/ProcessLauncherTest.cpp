#include <gtest/gtest.h>
#include <sys/wait.h>

#include <thread>

#include "platform/linux/PosixProcessLauncher.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using namespace std::chrono_literals;

TEST(PosixProcessLauncher, RunPassesLargeInputAndAwkwardArgumentsIntact) {
    PosixProcessLauncher launcher;
    std::string input(8 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + 3);
    auto copied = launcher.run({"/bin/cat", {}}, input, ProcessLauncher::Seconds(30));
    ASSERT_TRUE(copied) << copied.error().describe();
    EXPECT_EQ(copied->exitStatus, 0);
    EXPECT_FALSE(copied->timedOut);
    EXPECT_TRUE(copied->output == input);

    const std::string awkward = "quote \" ' $(rm -rf /) ; \n line \xF0\x9F\x98\x80";
    auto echoed =
        launcher.run({"/usr/bin/printf", {"%s", awkward}}, "", ProcessLauncher::Seconds(10));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->output, awkward);
}

TEST(PosixProcessLauncher, RunKillsAProcessThatOutstaysItsTime) {
    PosixProcessLauncher launcher;
    const auto start = std::chrono::steady_clock::now();
    auto result = launcher.run({"/bin/sleep", {"30"}}, "", ProcessLauncher::Seconds(0.2));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(PosixProcessLauncher, ReportsAProgramThatCannotStart) {
    PosixProcessLauncher launcher;
    EXPECT_FALSE(launcher.run({"/nonexistent/tool", {}}, "", ProcessLauncher::Seconds(1)));
    EXPECT_FALSE(launcher.startDetached({"/nonexistent/tool", {}}));
    EXPECT_FALSE(launcher.runPipeline({{"/bin/echo", {"x"}}, {"/nonexistent/tool", {}}}));
}

TEST(PosixProcessLauncher, PipelineFeedsEachOutputIntoTheNext) {
    PosixProcessLauncher launcher;
    auto output = launcher.runPipeline({{"/usr/bin/printf", {"12\tjob.a\n-\tjob.b\n"}},
                                        {"/bin/grep", {"job.a"}},
                                        {"/usr/bin/cut", {"-f1"}}});
    ASSERT_TRUE(output) << output.error().describe();
    EXPECT_EQ(*output, "12\n");
}

TEST(PosixProcessLauncher, DetachedProcessIsReapedWithoutTheCallerWaiting) {
    PosixProcessLauncher launcher;
    quillary::testing::TempDir dir;
    const auto marker = dir / "done";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        launcher.startDetached({"/bin/sh", {"-c", "sleep 0.2; : > \"$0\"", marker.string()}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms) << "the caller does not wait";
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(marker));
    // Once reaped, no child of ours is left to wait for.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
        std::this_thread::sleep_for(10ms);
    }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace quillary::platform
