// The shared timer cases on the headless loop and on the virtual clock of the tests.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "platform/linux/EventLoop.h"
#include "platform/testing/VirtualClockQueue.h"
#include "tests/platform/MainQueueCases.h"

namespace quillary::platform::testing {
namespace {

// The parameter is an index into the shared table, so a new row there becomes a test on both
// queues here.
class MainQueueCase : public ::testing::TestWithParam<std::size_t> {
  protected:
    const QueueCase& queueCase() const { return mainQueueCases().at(GetParam()); }
};

TEST_P(MainQueueCase, OnTheHeadlessLoop) {
    EventLoop loop;
    QueueScript script(loop, secondsFromNow(), [&loop] { loop.quit(); });
    queueCase().arrange(script);
    // Without this a case that never calls `finish` would keep the loop running; with it,
    // `expectRuns` reports the case as unfinished.
    loop.postAfter(MainQueue::Seconds(kCaseLimitSeconds), [&loop] { loop.quit(); });
    loop.run();
    expectRuns(queueCase(), script, false);
}

TEST_P(MainQueueCase, OnTheVirtualClock) {
    VirtualClockQueue queue;
    QueueScript script(
        queue, [&queue] { return queue.now(); }, [] {});
    queueCase().arrange(script);
    // The finish callback can be empty because `advance` returns by itself. Whatever runs after
    // the finish is not recorded.
    queue.advance(kCaseLimitSeconds);
    expectRuns(queueCase(), script, true);
}

TEST(MainQueueTimers, DelaysAndIntervalsAreClampedAlike) {
    using std::chrono::nanoseconds;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // 3,153,600,000 s, too many for a 32-bit int, hence the LL. As about 3.15e18 ns it still fits
    // a signed 64-bit count.
    constexpr auto kCentury = std::chrono::seconds(100LL * 365 * 24 * 3600);
    struct Case {
        double seconds;
        nanoseconds delay;
        nanoseconds interval;
    };
    const Case cases[] = {
        {0.5, std::chrono::milliseconds(500), std::chrono::milliseconds(500)},
        {0.49, std::chrono::milliseconds(490), std::chrono::milliseconds(490)},  // rounded
        {1e-12, nanoseconds(0), nanoseconds(1)},
        {0, nanoseconds(0), std::chrono::seconds(1)},
        {-3, nanoseconds(0), std::chrono::seconds(1)},
        {kNaN, nanoseconds(0), std::chrono::seconds(1)},
        {kInfinity, kCentury, kCentury},
        {1e300, kCentury, kCentury},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(clampDelay(MainQueue::Seconds(c.seconds)), c.delay);
        // A delay may round to zero, as 1e-12 s does, but a positive interval stays at least 1 ns.
        EXPECT_EQ(clampRepeatInterval(MainQueue::Seconds(c.seconds)), c.interval);
    }
}

TEST(MainQueueTimers, ALateTickIsNotMadeUp) {
    MainQueueTimers timers;
    const MainQueueTimers::TimePoint start{};
    int ticks = 0;
    timers.addRepeating(start, MainQueue::Seconds(1), [&] { ++ticks; });
    // The loop comes back 3.5 intervals late: one tick, and the next one a full interval later.
    const auto late = start + std::chrono::milliseconds(4500);
    while (auto task = timers.takeDue(late)) (*task)();
    EXPECT_EQ(ticks, 1);
    // Ticks due at 2, 3 and 4 s are dropped: the next is at 4.5 + 1 = 5.5 s.
    EXPECT_EQ(timers.nextDue(), late + std::chrono::seconds(1));
    // On time, the next tick counts from the due time, so the timer does not drift.
    const auto onTime = late + std::chrono::milliseconds(1200);
    while (auto task = timers.takeDue(onTime)) (*task)();
    EXPECT_EQ(ticks, 2);
    // Taken at 5.7 s but due at 5.5, so the next is at 6.5, not 6.7.
    EXPECT_EQ(timers.nextDue(), late + std::chrono::seconds(2));
}

// The case names become test names, so they have to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Shared, MainQueueCase,
                         ::testing::Range<std::size_t>(0, mainQueueCases().size()),
                         [](const auto& info) { return mainQueueCases().at(info.param).name; });

}  // namespace
}  // namespace quillary::platform::testing
