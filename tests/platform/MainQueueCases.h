#pragma once

// The timer cases every main queue must pass alike: the headless loop, the Qt queue and the
// virtual clock of the tests. Each queue's test binary runs the same table.

#include <functional>
#include <string>
#include <vector>

#include "platform/MainQueue.h"

namespace quillary::platform::testing {

/// One task's run: its label and when it ran, in seconds after the case was arranged.
struct QueueRun {
    std::string label;
    double seconds;
};

/// What a case works with: the queue under test, a record of runs, and the end of the case.
class QueueScript {
  public:
    QueueScript(MainQueue& queue, std::function<double()> clock, std::function<void()> onFinish);

    /// Records that the task `label` runs now; nothing once the case has finished.
    void record(std::string label);
    /// Ends the case: the queue's loop stops.
    void finish();
    bool finished() const { return finished_; }
    const std::vector<QueueRun>& runs() const { return runs_; }

    MainQueue& queue;

  private:
    std::function<double()> clock_;
    std::function<void()> onFinish_;
    std::vector<QueueRun> runs_;
    bool finished_ = false;
};

/// One case: what it queues, and the runs expected, in order, each with the earliest time it may
/// run at (a virtual clock runs it exactly then).
struct QueueCase {
    std::string name;
    std::function<void(QueueScript&)> arrange;
    std::vector<QueueRun> expected;
};

/// The table of cases.
const std::vector<QueueCase>& mainQueueCases();

/// Checks the runs of `script` against `c`: the same labels in the same order, none before its
/// time; with `exact` (a virtual clock) each at exactly its time.
void expectRuns(const QueueCase& c, const QueueScript& script, bool exact);

/// A clock for a real loop's script: seconds since this call, on the steady clock.
std::function<double()> secondsFromNow();

/// The longest a real loop may take to finish a case.
constexpr double kCaseLimitSeconds = 20.0;

}  // namespace quillary::platform::testing
