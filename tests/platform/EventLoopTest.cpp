/*
 * Runs real EventLoop objects to check task order, timer cancelling, idle cost and the ways a loop
 * ends. run() blocks until quit() or, after handleTerminationSignals(), a termination signal, so
 * each test arranges the end before calling it. The signal tests run in forked children.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <thread>

#include "platform/linux/EventLoop.h"

namespace quillary::platform {
namespace {

using namespace std::chrono_literals;

TEST(EventLoop, RunsPostedTasksInOrderThenDelayedOnesWhenDue) {
    EventLoop loop;
    std::vector<std::string> order;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration delayed{};
    // Scheduled first but due last: the tasks posted below run before it, even the one added while
    // the loop is running.
    loop.postAfter(MainQueue::Seconds(0.05), [&] {
        delayed = std::chrono::steady_clock::now() - start;
        order.push_back("delayed");
        loop.quit();
    });
    loop.post([&] { order.push_back("first"); });
    loop.post([&] {
        order.push_back("second");
        loop.post([&] { order.push_back("posted by a task"); });
    });
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "posted by a task", "delayed"}));
    EXPECT_GE(delayed, 50ms);
}

TEST(EventLoop, RepeatingTimerTicksUntilCancelledAndCancelledTasksNeverRun) {
    EventLoop loop;
    int ticks = 0;
    bool cancelledRan = false;
    auto cancelled = loop.postAfter(MainQueue::Seconds(0.01), [&] { cancelledRan = true; });
    loop.cancel(cancelled);
    MainQueue::TimerId timer = 0;
    // The callback captures timer by reference, so it sees the id assigned here once run() starts
    // ticking.
    timer = loop.scheduleRepeating(MainQueue::Seconds(0.01), [&] {
        if (++ticks == 3) {
            loop.cancel(timer);
            // Keeps the loop alive for three more periods, in which a tick after the cancel would
            // raise the count above 3.
            loop.postAfter(MainQueue::Seconds(0.03), [&] { loop.quit(); });
        }
    });
    loop.run();
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(cancelledRan);
}

TEST(EventLoop, IdleLoopSleepsInsteadOfSpinning) {
    EventLoop loop;
    loop.postAfter(MainQueue::Seconds(0.3), [&] { loop.quit(); });
    // RUSAGE_THREAD counts this thread only. The limit of 30,000 microseconds is a tenth of the
    // 0.3 s wait, which a spinning loop would exceed.
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    loop.run();
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    auto cpu = [](const rusage& r) {
        return r.ru_utime.tv_sec * 1e6 + r.ru_utime.tv_usec + r.ru_stime.tv_sec * 1e6 +
               r.ru_stime.tv_usec;
    };
    EXPECT_LT(cpu(after) - cpu(before), 30'000) << "microseconds of CPU while idle for 0.3 s";
}

// Runs `check` in a process of its own, as a termination request is for good: true when it
// ended normally and `check` held.
bool holdsInChildProcess(const std::function<bool()>& check) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    // _exit leaves out exit handlers and the flushing of output buffers copied from the parent.
    // Status 3 stands for a check that did not hold.
    if (child == 0) ::_exit(check() ? 0 : 3);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal instead of the loop";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(EventLoop, TerminationSignalAndQuitFromAnotherThreadEndTheLoop) {
    EXPECT_TRUE(holdsInChildProcess([] {
        EventLoop loop;
        loop.handleTerminationSignals();
        loop.post([] { std::raise(SIGTERM); });
        bool ranAfterSignal = false;
        loop.postAfter(MainQueue::Seconds(5), [&] { ranAfterSignal = true; });
        loop.run();
        return !ranAfterSignal;
    }));
    {
        EventLoop loop;
        std::thread other([&] {
            std::this_thread::sleep_for(20ms);
            loop.quit();
        });
        loop.run();
        // The thread uses the loop, so it has to be joined before the loop is destroyed.
        other.join();
    }
}

// Each signal, sent while the loop waits for a task due in 5 s, ends the loop at once.
TEST(EventLoop, EachTerminationSignalEndsAWaitingLoopWithinMoments) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        EXPECT_TRUE(holdsInChildProcess([sig] {
            EventLoop loop;
            loop.handleTerminationSignals();
            bool late = false;
            loop.postAfter(MainQueue::Seconds(5), [&] { late = true; });
            // From another thread, as a signal from outside comes while the loop sleeps.
            std::thread sender([sig] {
                std::this_thread::sleep_for(50ms);
                ::kill(::getpid(), sig);
            });
            const auto start = std::chrono::steady_clock::now();
            loop.run();
            // The signal comes after about 50 ms, so 2 s leaves room for a slow machine but stays
            // well below the 5 s of the waiting task.
            const bool quick = std::chrono::steady_clock::now() - start < 2s;
            sender.join();
            return !late && quick;
        })) << "late or slow";
    }
}

}  // namespace
}  // namespace quillary::platform
