// The shared timer cases on the Qt shell's main queue.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include "desktop/qt/QtMainQueue.h"
#include "tests/platform/MainQueueCases.h"

namespace quillary::platform::testing {
namespace {

// Runs each shared case, picked by its index, against a new QtMainQueue. The case sets up its work
// through a QueueScript, a nested event loop then turns until the script's callback or the time
// limit quits it, and the recorded runs are compared with what the case expects.
class QtMainQueueCase : public ::testing::TestWithParam<std::size_t> {};

TEST_P(QtMainQueueCase, OnQtsEventLoop) {
    const QueueCase& c = mainQueueCases().at(GetParam());
    desktop::QtMainQueue queue;
    QEventLoop loop;
    QueueScript script(queue, secondsFromNow(), [&loop] { loop.quit(); });
    QTimer::singleShot(static_cast<int>(kCaseLimitSeconds * 1000), &loop, &QEventLoop::quit);
    c.arrange(script);
    loop.exec();
    expectRuns(c, script, false);
}

// Ranges over the indexes of the shared list, so a case added there runs here as well, under its
// own name.
INSTANTIATE_TEST_SUITE_P(Shared, QtMainQueueCase,
                         ::testing::Range<std::size_t>(0, mainQueueCases().size()),
                         [](const auto& info) { return mainQueueCases().at(info.param).name; });

}  // namespace
}  // namespace quillary::platform::testing
