/*
 * Runs real commands such as /bin/cat, /bin/sh and /bin/sleep through `PosixProcessLauncher` and
 * checks what comes back. The tests cover four ways to start a process: a bounded `run`, a
 * pipeline, a detached process, and a channel that exchanges framed requests with one process.
 * Shell scripts play the partner's part, and steady-clock bounds tell a prompt return from one
 * that waited for the process. Several tests look at all children of the test process, or at a pid
 * left in a file, so they depend on no earlier test leaving a child behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

#include "mailclient/ScriptObjectWire.h"
#include "platform/Termination.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using namespace std::chrono_literals;

// `cat` writes while it is still being fed, and 8 MiB is far more than a pipe holds. A launcher
// that wrote all the input before reading any output would block for good, with `cat` blocked on
// the other side.
TEST(PosixProcessLauncher, RunPassesLargeInputAndAwkwardArgumentsIntact) {
    PosixProcessLauncher launcher;
    std::string input(8 << 20, '\0');
    // Since 7 is odd, 256 successive indexes give all 256 byte values, NUL and newline among them:
    // index 0 gives 3 and index 1 gives 10, a newline.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + 3);
    auto copied = launcher.run({"/bin/cat", {}}, input, ProcessLauncher::Seconds(30));
    ASSERT_TRUE(copied) << copied.error().describe();
    EXPECT_EQ(copied->exitStatus, 0);
    EXPECT_FALSE(copied->timedOut);
    // Compared inside `EXPECT_TRUE`, so that a failure does not print both 8 MiB strings.
    EXPECT_TRUE(copied->output == input);

    // A shell would expand or split this text. It comes back unchanged only if it reaches the
    // program as one argument with no shell between.
    const std::string awkward = "quote \" ' $(rm -rf /) ; \n line \xF0\x9F\x98\x80";
    auto echoed =
        launcher.run({"/usr/bin/printf", {"%s", awkward}}, "", ProcessLauncher::Seconds(10));
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->output, awkward);
}

// Running out of time is a result with `timedOut` set, not an error. The 5 s bound lies far below
// the 30 s sleep, so only a kill can meet it, and leaves room for a slow machine.
TEST(PosixProcessLauncher, RunKillsAProcessThatOutstaysItsTime) {
    PosixProcessLauncher launcher;
    const auto start = std::chrono::steady_clock::now();
    auto result = launcher.run({"/bin/sleep", {"30"}}, "", ProcessLauncher::Seconds(0.2));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A program that cannot start is an error and not a result with some exit status. In the pipeline
// the first program exists, yet the missing second one fails the whole call.
TEST(PosixProcessLauncher, ReportsAProgramThatCannotStart) {
    PosixProcessLauncher launcher;
    EXPECT_FALSE(launcher.run({"/nonexistent/tool", {}}, "", ProcessLauncher::Seconds(1)));
    EXPECT_FALSE(launcher.startDetached({"/nonexistent/tool", {}}));
    EXPECT_FALSE(launcher.runPipeline({{"/bin/echo", {"x"}}, {"/nonexistent/tool", {}}},
                                      ProcessLauncher::Seconds(10), 1 << 20));
}

TEST(PosixProcessLauncher, GivesACommandItsVariablesOnTopOfTheAgentsEnvironment) {
    quillary::testing::ScopedEnv replaced("QUILLARY_TEST_REPLACED", "the agent's");
    quillary::testing::ScopedEnv kept("QUILLARY_TEST_KEPT", "kept");
    PosixProcessLauncher launcher;
    // The added value holds spaces, an equals sign and a two-byte character, so the name must end
    // at the first equals sign and the rest must pass untouched. The script prints the added, the
    // replaced and the kept variable in that order.
    const Command command{
        "/bin/sh",
        {"-c",
         "printf '%s|%s|%s' \"$QUILLARY_TEST_ADDED\" "
         "\"$QUILLARY_TEST_REPLACED\" \"$QUILLARY_TEST_KEPT\""},
        {{"QUILLARY_TEST_ADDED", "a = b \xC3\xA9"}, {"QUILLARY_TEST_REPLACED", "the command's"}}};
    auto result = launcher.run(command, "", ProcessLauncher::Seconds(10));
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(result->output, "a = b \xC3\xA9|the command's|kept");
    // The same script without variables of its own: the added one expands to nothing, so the
    // output starts with the bar. It also shows that the first run left the agent's own
    // environment as it was.
    auto plain =
        launcher.run({command.program, command.arguments}, "", ProcessLauncher::Seconds(10));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->output, "|the agent's|kept");
}

TEST(PosixProcessLauncher, PipelineFeedsEachOutputIntoTheNext) {
    PosixProcessLauncher launcher;
    // Two lines leave `printf`; `grep` keeps the one with job.a, and `cut` takes its first
    // tab-separated field, 12. The C++ literal already holds real tabs and newlines.
    auto output = launcher.runPipeline({{"/usr/bin/printf", {"12\tjob.a\n-\tjob.b\n"}},
                                        {"/bin/grep", {"job.a"}},
                                        {"/usr/bin/cut", {"-f1"}}},
                                       ProcessLauncher::Seconds(10), 1 << 20);
    ASSERT_TRUE(output) << output.error().describe();
    EXPECT_EQ(output->output, "12\n");
}

TEST(PosixProcessLauncher, DetachedProcessIsReapedWithoutTheCallerWaiting) {
    PosixProcessLauncher launcher;
    quillary::testing::TempDir dir;
    const auto marker = dir / "done";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        launcher.startDetached({"/bin/sh", {"-c", "sleep 0.2; : > \"$0\"", marker.string()}}));
    // The script sleeps 200 ms before it makes the marker, so a call that waited for it could not
    // return within 150 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms) << "the caller does not wait";
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(marker));
    // Once reaped, no child of ours is left to wait for.
    for (int i = 0; i < 200; ++i) {
        // With -1 the call asks about any child: it returns 0 while one still runs, and fails with
        // ECHILD once there is none.
        if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) break;
        std::this_thread::sleep_for(10ms);
    }
    // Cleared so that the ECHILD checked below comes from the next call and not from the loop.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Answers every framed request with the same bytes, framed alike, after saying on standard error
// how many it has answered.
const Command kEcho{"/bin/sh",
                    {"-c",
                     "i=0; while read -r n; do i=$((i+1)); echo \"answering $i\" >&2; "
                     "printf '%s\\n' \"$n\"; head -c \"$n\"; done"}};

// Returns null when the channel did not start, having recorded the failure. `ASSERT_TRUE` cannot
// stand here because it returns without a value, so callers check the pointer before they use it.
std::unique_ptr<ProcessChannel> started(PosixProcessLauncher& launcher, const Command& command) {
    auto channel = launcher.startChannel(command, scriptwire::framer());
    EXPECT_TRUE(channel) << channel.error().describe();
    return channel ? std::move(*channel) : nullptr;
}

TEST(PosixProcessChannel, ExchangesRequestAfterRequestWithOneProcess) {
    PosixProcessLauncher launcher;
    auto channel = started(launcher, kEcho);
    ASSERT_NE(channel, nullptr);
    // Large enough that the process answers while the request is still being written.
    std::string big(8 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + 1);
    // The pieces of a request, joined, form one frame: the length in decimal, a newline, then that
    // many bytes. The cuts fall in awkward places on purpose: the last request joins to "3\nabc",
    // with the newline in the second piece, and others hold empty pieces.
    const std::vector<std::vector<std::string>> requests{
        {"5\nhello"},
        {"", "0\n", ""},
        {std::to_string(big.size() + 4) + "\n", "", big, "tail"},
        {"3", "\nab", "c"},
    };
    // The replies come without their length line. The script's counter must reach 4 on the last
    // request, which it can only do if one process answers them all.
    const std::vector<std::string> replies{"hello", "", big + "tail", "abc"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::string_view> pieces(requests[i].begin(), requests[i].end());
        auto reply = channel->exchange(pieces, ProcessChannel::Seconds(30));
        ASSERT_TRUE(reply) << reply.error().describe();
        EXPECT_EQ(reply->outcome, ChannelOutcome::replied);
        EXPECT_TRUE(reply->reply == replies[i]);
        // What it said before its reply comes with that reply.
        EXPECT_EQ(reply->errorOutput, "answering " + std::to_string(i + 1) + "\n");
        EXPECT_TRUE(channel->running());
    }
}

// Each script breaks the exchange in its own way, and afterwards the process must be gone. The
// exchange still returns a value, whose outcome says what happened; only a further exchange on the
// dead channel is an error.
TEST(PosixProcessChannel, EndsTheProcessWhenAnExchangeGoesWrong) {
    struct Case {
        const char* what;
        const char* script;
        ChannelOutcome outcome;
        // The script's own exit status, or -1 where a signal ended it: 7 for the script that exits
        // by itself, -1 for the one that kills itself and for those the channel ends.
        int exitStatus;
        std::string errorOutput;
    };
    const std::vector<Case> cases{
        {"no reply in time", "sleep 30", ChannelOutcome::timedOut, -1, ""},
        {"a broken length", "read -r n; echo 'not a length'; sleep 30", ChannelOutcome::malformed,
         -1, ""},
        // The script object's own reader refuses this spelling, so the channel does too.
        {"a length with a leading zero", "read -r n; printf '01\\nx'; sleep 30",
         ChannelOutcome::malformed, -1, ""},
        {"a length line that never ends", "read -r n; printf '12345678901234567890'; sleep 30",
         ChannelOutcome::malformed, -1, ""},
        {"more than it announced", "read -r n; printf '1\\nxy'; sleep 30",
         ChannelOutcome::malformed, -1, ""},
        {"an end before the reply", "read -r n; printf '5\\nab'; echo gone >&2; exit 7",
         ChannelOutcome::ended, 7, "gone\n"},
        {"killed", "kill -9 $$", ChannelOutcome::ended, -1, ""},
    };
    PosixProcessLauncher launcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new channel for each case, because the exchange leaves the process ended.
        auto channel = started(launcher, {"/bin/sh", {"-c", c.script}});
        ASSERT_NE(channel, nullptr);
        const std::string_view request[] = {"1\nx"};
        const auto start = std::chrono::steady_clock::now();
        auto reply = channel->exchange(request, ProcessChannel::Seconds(0.5));
        // The scripts that hang sleep for 30 s, so a return within 5 s shows that the channel did
        // not wait for them.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->outcome, c.outcome);
        EXPECT_EQ(reply->exitStatus, c.exitStatus);
        EXPECT_EQ(reply->errorOutput, c.errorOutput);
        EXPECT_FALSE(channel->running());
        EXPECT_FALSE(channel->exchange(request, ProcessChannel::Seconds(1)));
    }
    EXPECT_FALSE(launcher.startChannel({"/nonexistent/tool", {}}, scriptwire::framer()));
}

// Whether the process `pid` has ended: gone, or a zombie that its new parent has yet to reap.
bool ended(pid_t pid) {
    const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold a closing one, so the search runs from the end. In
    // "1234 (sleep) Z 1" the three characters from there are ") Z", a zombie.
    const auto state = stat.rfind(')');
    return stat.empty() || (state != std::string::npos && stat.compare(state, 3, ") Z") == 0);
}

// What a bounded process starts in the background (a script object that forks) ends with it,
// however the run ends, so no process outlives the agent's wait for it.
TEST(PosixProcessLauncher, WhatABoundedProcessStartedEndsWithIt) {
    struct Case {
        const char* what;
        // Runs `script`, whose $0 is the file the background child's pid goes into.
        std::function<void(PosixProcessLauncher&, const Command&)> run;
        const char* script;
    };
    // The child leaves the pipes alone, so that only the kill of its group can end it.
    const char* quiet = "sleep 30 </dev/null >/dev/null 2>&1 & echo $! > \"$0\"";
    // With `hanging` the shell outlives the time limit; with `leaving` it exits at once while its
    // background child still sleeps. The cases keep pointers into both strings, so these must
    // outlive the table.
    const std::string hanging = std::string(quiet) + "; sleep 30";
    const std::string leaving = std::string(quiet) + "; exit 0";
    const std::string_view request[] = {"1\nx"};
    const std::vector<Case> cases{
        {"a run that times out",
         [](PosixProcessLauncher& l, const Command& c) { (void)l.run(c, "", 0.3s); },
         hanging.c_str()},
        {"a run that ends",
         [](PosixProcessLauncher& l, const Command& c) { (void)l.run(c, "", 5s); },
         leaving.c_str()},
        {"a pipeline that times out",
         [](PosixProcessLauncher& l, const Command& c) {
             (void)l.runPipeline({c, {"/bin/cat", {}}}, 0.3s, 1024);
         },
         hanging.c_str()},
        {"a channel that times out",
         [&](PosixProcessLauncher& l, const Command& c) {
             // The channel is destroyed when the lambda returns, so the case covers both the
             // timeout and the closing.
             auto channel = started(l, c);
             if (channel) (void)channel->exchange(request, ProcessChannel::Seconds(0.3));
         },
         hanging.c_str()},
        {"a channel closed after its process ended",
         [&](PosixProcessLauncher& l, const Command& c) {
             auto channel = started(l, c);
             if (channel) (void)channel->exchange(request, ProcessChannel::Seconds(5));
         },
         leaving.c_str()},
    };
    PosixProcessLauncher launcher(ProcessLauncher::Seconds(0.3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that no pid of an earlier case can be read.
        testing::TempDir dir;
        const auto pidFile = dir / "child.pid";
        c.run(launcher, {"/bin/sh", {"-c", c.script, pidFile.string()}});
        // The redirection creates the file before `echo` fills it; the newline at the end shows
        // that the whole pid is there.
        ASSERT_TRUE(
            testing::eventually([&] { return testing::readFile(pidFile).ends_with("\n"); }));
        const pid_t child = std::stoi(testing::readFile(pidFile));
        // The child belongs to the shell, not to this process, so it cannot be waited for here and
        // its state is read from /proc.
        EXPECT_TRUE(testing::eventually([&] { return ended(child); }, 5s)) << child;
        if (!ended(child)) ::kill(child, SIGKILL);
    }
}

// Whether no child of this process is left, ended or running (none is reaped by asking).
bool noChildLeft() {
    siginfo_t info{};
    // `waitid` returns 0 while children exist but none has ended, so only -1 with ECHILD means
    // that none is left. WNOWAIT leaves an ended child for the launcher to reap.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

TEST(PosixProcessChannel, ClosingReturnsAtOnceAndTheProcessEndsInTheBackground) {
    PosixProcessLauncher launcher(ProcessLauncher::Seconds(0.3));
    quillary::testing::TempDir dir;
    const auto marker = dir / "finished";
    // One that finishes its work after its input ends, and one that ignores its input's end.
    const std::vector<std::string> scripts{"cat > /dev/null; sleep 0.2; : > \"$0\"",
                                           "exec sleep 30"};
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        auto channel = started(launcher, {"/bin/sh", {"-c", script, marker.string()}});
        ASSERT_NE(channel, nullptr);
        const auto start = std::chrono::steady_clock::now();
        channel.reset();
        // The first script needs 200 ms after its input ends and the second sleeps for 30 s, so a
        // close that waited for either would exceed 100 ms.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
        // The second script would run for 30 s, so its end within 5 s has to come from the
        // launcher. For the first, this wait also makes sure that the marker is written before it
        // is checked.
        EXPECT_TRUE(quillary::testing::eventually(noChildLeft, 5s));
    }
    EXPECT_TRUE(std::filesystem::exists(marker)) << "the first one finished its work";
}

// The signal must interrupt the run under way, and the exchange begun afterwards must end early
// too, since the request stays. Both findings leave the child process as its exit status, 0 only
// if both hold.
TEST(PosixProcessLauncher, TerminationEndsEveryWaitForAProcessAtOnce) {
    // The termination request stays for the rest of a process: make it in a child of its own.
    EXPECT_EXIT(
        {
            installTerminationHandlers();
            PosixProcessLauncher launcher;
            std::thread signal([] {
                // Gives `run` time to be waiting for its process when the signal arrives.
                std::this_thread::sleep_for(200ms);
                ::kill(::getpid(), SIGTERM);
            });
            auto start = std::chrono::steady_clock::now();
            auto result = launcher.run({"/bin/sleep", {"30"}}, "", ProcessLauncher::Seconds(30));
            const bool runEnded = result && result->interrupted && !result->timedOut &&
                                  std::chrono::steady_clock::now() - start < 2s;
            signal.join();
            auto channel = launcher.startChannel({"/bin/sleep", {"30"}}, scriptwire::framer());
            const std::string_view request[] = {"1\nx"};
            start = std::chrono::steady_clock::now();
            auto reply = channel ? (*channel)->exchange(request, ProcessChannel::Seconds(30))
                                 : Result<ChannelReply>();
            const bool exchangeEnded = reply && reply->outcome == ChannelOutcome::interrupted &&
                                       std::chrono::steady_clock::now() - start < 2s;
            std::exit(runEnded && exchangeEnded ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillary::platform
