/*
 * Holds a table of timer scenarios and the means to record and judge how a queue runs them. A
 * case's `arrange` only queues tasks on the script's queue; the caller then drives that queue.
 * Tasks record their label with the clock's time, and the last one expected calls `finish`, which
 * closes the record and runs the caller's callback. `expectRuns` compares the record with the
 * table, labels first and times after. The tasks hold the script by reference, so it has to
 * outlive the driving of the queue.
 */
#include "tests/platform/MainQueueCases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

namespace quillary::platform::testing {

namespace {
using Seconds = MainQueue::Seconds;
// NaN compares false with every number, so a test such as `delay < 0` does not catch it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}  // namespace

// The script keeps a reference to the caller's queue and does not own it.
QueueScript::QueueScript(MainQueue& queue, std::function<double()> clock,
                         std::function<void()> onFinish)
    : queue(queue), clock_(std::move(clock)), onFinish_(std::move(onFinish)) {}

void QueueScript::record(std::string label) {
    if (!finished_) runs_.push_back({std::move(label), clock_()});
}

void QueueScript::finish() {
    // The flag is set before the callback runs, so the callback runs once at most, even if it
    // leads back here.
    if (finished_) return;
    finished_ = true;
    onFinish_();
}

// The start is captured now and copied along with the function, so copies of one clock agree. The
// steady clock ignores changes to the system time.
std::function<double()> secondsFromNow() {
    return [start = std::chrono::steady_clock::now()] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
}

const std::vector<QueueCase>& mainQueueCases() {
    // Built at the first call and kept to the end of the program, so references to it stay valid
    // and callers do not depend on the order of static initialisation.
    static const std::vector<QueueCase> cases = {
        {"PostedThenDueInOrderCancelledAndFarOnesNever",
         [](QueueScript& s) {
             auto& q = s.queue;
             q.post([&s] { s.record("first"); });
             // The inner task is queued only when "second" runs. The negative and NaN delays are
             // already waiting by then, so it comes after both.
             q.post([&s] {
                 s.record("second");
                 s.queue.post([&s] { s.record("posted by a task"); });
             });
             q.postAfter(Seconds(-5), [&s] { s.record("negative delay"); });
             q.postAfter(Seconds(kNaN), [&s] { s.record("nan delay"); });
             q.postAfter(Seconds(0.06), [&s] {
                 s.record("late");
                 s.finish();
             });
             // Due before "early", so if the cancel failed its label would show up in the compared
             // record.
             auto cancelled = q.postAfter(Seconds(0.02), [&s] { s.record("cancelled"); });
             // Queued after "late" but due before it: the due time decides first, the queueing
             // order only between equals.
             q.postAfter(Seconds(0.03), [&s] { s.record("early"); });
             // Far beyond any int of milliseconds: they wait, they do not wrap round to now.
             q.postAfter(Seconds(1e9), [&s] { s.record("in 1e9 s"); });
             q.postAfter(Seconds(kInfinity), [&s] { s.record("never"); });
             q.scheduleRepeating(Seconds(kInfinity), [&s] { s.record("every century"); });
             q.cancel(cancelled);
             // This id comes from none of the calls above; cancelling it must leave the expected
             // runs as they are.
             q.cancel(999'999);
         },
         {{"first", 0},
          {"second", 0},
          {"negative delay", 0},
          {"nan delay", 0},
          {"posted by a task", 0},
          {"early", 0.03},
          {"late", 0.06}}},
        {"TasksDueTogetherRunInQueueOrderAndOneCancelledByAnEarlierNever",
         [](QueueScript& s) {
             auto& q = s.queue;
             // "a" is queued before the id of "c" exists. The shared holder lets it read the id
             // when it runs.
             auto third = std::make_shared<MainQueue::TimerId>();
             q.postAfter(Seconds(0.02), [&s, third] {
                 s.record("a");
                 s.queue.cancel(*third);
             });
             q.postAfter(Seconds(0.02), [&s] { s.record("b"); });
             *third = q.postAfter(Seconds(0.02), [&s] { s.record("c"); });
             q.postAfter(Seconds(0.02), [&s] {
                 s.record("d");
                 s.finish();
             });
         },
         {{"a", 0.02}, {"b", 0.02}, {"d", 0.02}}},
        {"RepeatingTimerTicksEachIntervalUntilItCancelsItself",
         [](QueueScript& s) {
             // The id is returned only after the callback has been handed over, so the callback
             // reaches it through a shared holder.
             auto id = std::make_shared<MainQueue::TimerId>();
             auto ticks = std::make_shared<int>(0);
             *id = s.queue.scheduleRepeating(Seconds(0.02), [&s, id, ticks] {
                 s.record("tick");
                 if (++*ticks < 3) return;
                 s.queue.cancel(*id);
                 // The pause spans two more intervals, at 0.08 and 0.10, where a timer that
                 // survived its cancel would tick before "end" at 0.06 + 0.05 = 0.11.
                 s.queue.postAfter(Seconds(0.05), [&s] {
                     s.record("end");
                     s.finish();
                 });
             });
         },
         {{"tick", 0.02}, {"tick", 0.04}, {"tick", 0.06}, {"end", 0.11}}},
        {"IntervalsOfZeroBelowZeroAndNaNRepeatEverySecond",
         [](QueueScript& s) {
             // Counts the timers still ticking. Each cancels itself at its second tick, and the
             // last of the three ends the case at 2 s.
             auto left = std::make_shared<int>(3);
             for (auto [label, interval] :
                  {std::pair{"zero", 0.0}, std::pair{"negative", -5.0}, std::pair{"nan", kNaN}}) {
                 auto id = std::make_shared<MainQueue::TimerId>();
                 auto ticks = std::make_shared<int>(0);
                 *id = s.queue.scheduleRepeating(Seconds(interval),
                                                 [&s, label = std::string(label), id, ticks, left] {
                                                     s.record(label);
                                                     if (++*ticks < 2) return;
                                                     s.queue.cancel(*id);
                                                     if (--*left == 0) s.finish();
                                                 });
             }
         },
         {{"zero", 1}, {"negative", 1}, {"nan", 1}, {"zero", 2}, {"negative", 2}, {"nan", 2}}},
    };
    return cases;
}

void expectRuns(const QueueCase& c, const QueueScript& script, bool exact) {
    EXPECT_TRUE(script.finished()) << "the case did not finish";
    std::vector<std::string> labels, expectedLabels;
    for (const auto& run : script.runs()) labels.push_back(run.label);
    for (const auto& run : c.expected) expectedLabels.push_back(run.label);
    // Stops here on a mismatch, which also guarantees that the loop below can index both lists
    // alike.
    ASSERT_EQ(labels, expectedLabels);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const double at = script.runs()[i].seconds;
        const double earliest = c.expected[i].seconds;
        // The tolerance covers rounding in sums of doubles. A real loop may run late on a busy
        // machine, so there only running early is an error.
        if (exact) {
            EXPECT_NEAR(at, earliest, 1e-9) << "run " << i << " (" << labels[i] << ")";
        } else {
            EXPECT_GE(at, earliest) << "run " << i << " (" << labels[i] << ") came early";
        }
    }
}

}  // namespace quillary::platform::testing
