// The Qt desktop's own parts: main queue, termination, alerts, windows by identifier, icons.

#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "desktop/qt/QtDesktop.h"
#include "desktop/qt/QtMainQueue.h"
#include "desktop/qt/QtStatusItem.h"
#include "platform/Termination.h"
#include "tests/desktop/QtAgentFixture.h"

namespace quillary::testing {
namespace {

// How long a test waits for the event loop to reach what it waits for before it gives up.
constexpr int kLimitMilliseconds = 10000;

// Runs a nested event loop until `done` is called, or the limit passes (false then).
bool runUntilDone(const std::function<void(std::function<void()>)>& start) {
    // The loop runs nested inside the test body, so a test can wait for queued work without the
    // application's own loop.
    QEventLoop loop;
    bool finished = false;
    // Passing the loop as the timer's context drops a pending limit when this function returns, so
    // it cannot fire into a later wait. If the limit does pass, the loop quits with `finished`
    // still false.
    QTimer::singleShot(kLimitMilliseconds, &loop, &QEventLoop::quit);
    start([&] {
        finished = true;
        loop.quit();
    });
    // `start` may call its callback before the loop runs, and a quit() made then has no effect on
    // a later exec(). Without this check such a test would wait out the full ten seconds.
    if (!finished) loop.exec();
    return finished;
}

// "caller" is added while the tasks are being posted, before the loop turns, which shows that
// post() does not run a task on the spot. Then "a" runs and posts "c", which has to line up behind
// "b", already waiting.
TEST(QtMainQueueTest, PostedTasksRunInOrderAfterTheWorkInProgress) {
    desktop::QtMainQueue queue;
    std::vector<std::string> order;
    ASSERT_TRUE(runUntilDone([&](std::function<void()> done) {
        queue.post([&, done] {
            order.push_back("a");
            queue.post([&, done] {
                order.push_back("c");
                done();
            });
        });
        queue.post([&] { order.push_back("b"); });
        order.push_back("caller");
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"caller", "a", "b", "c"}));
}

// The order depends on the due times and not on the order of the calls: the delay that has already
// passed is posted last and runs first, then 0.03 s, then 0.06 s, which ends the wait.
TEST(QtMainQueueTest, DelayedTasksRunByTheirDueTimeAndCancelledOnesNever) {
    desktop::QtMainQueue queue;
    std::vector<std::string> order;
    bool farFuture = false;
    ASSERT_TRUE(runUntilDone([&](std::function<void()> done) {
        // Far beyond QTimer's int milliseconds: must wait, not overflow into "now".
        queue.postAfter(platform::MainQueue::Seconds(1e9), [&] { farFuture = true; });
        queue.postAfter(platform::MainQueue::Seconds(0.06), [&, done] {
            order.push_back("late");
            done();
        });
        // Due at 0.02 s, before "early", so if the cancel failed an "x" would stand between "now"
        // and "early".
        auto cancelled =
            queue.postAfter(platform::MainQueue::Seconds(0.02), [&] { order.push_back("x"); });
        queue.postAfter(platform::MainQueue::Seconds(0.03), [&] { order.push_back("early"); });
        // A negative delay counts as due at once, but the task still runs from the loop.
        queue.postAfter(platform::MainQueue::Seconds(-5), [&] { order.push_back("now"); });
        queue.cancel(cancelled);
        // No timer made here is expected to have this id; cancelling it must leave the others
        // alone.
        queue.cancel(9999);
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early", "late"}));
    EXPECT_FALSE(farFuture);
    // The one timer left is the far one. Those that ran, and the cancelled one, must no longer be
    // counted, even though "late" ended the loop from inside its own task.
    EXPECT_EQ(queue.armedTimers(), 1u);
}

TEST(QtMainQueueTest, RepeatingTimerTicksUntilItCancelsItself) {
    desktop::QtMainQueue queue;
    int ticks = 0;
    // Declared outside the task because the task needs its own id, which is known only when
    // scheduleRepeating() returns. That is early enough, since the first tick comes from the loop.
    platform::MainQueue::TimerId id = 0;
    ASSERT_TRUE(runUntilDone([&](std::function<void()> done) {
        id = queue.scheduleRepeating(platform::MainQueue::Seconds(0.01), [&, done] {
            if (++ticks == 3) {
                // The task cancels itself while it runs and still uses `queue` and `done` on the
                // next line, so the queue must keep a running task's captures alive until it
                // returns.
                queue.cancel(id);
                // Waits five more intervals of 10 ms before ending, so that a tick after the
                // cancel would show up as a count above 3.
                queue.postAfter(platform::MainQueue::Seconds(0.05), done);
            }
        });
    }));
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(queue.armedTimers(), 0u);
}

// The first desktop is ended by a real signal while its loop runs; the second is told to terminate
// before run() is called, and run() must then return instead of waiting. The inner scope destroys
// the first desktop before the second is made.
TEST(QtDesktopTest, TerminationSignalEndsTheLoopAndTerminateBeforeRunReturnsAtOnce) {
    Sandbox sandbox;
    auto bundle = makeTestBundle(sandbox);
    {
        desktop::QtDesktop desktop(bundle);
        desktop.handleTerminationSignals();
        bool timedOut = false;
        // Sent from a posted task, so the signal arrives once run() is turning the loop and not
        // before.
        desktop.mainQueue().post([] { ::kill(::getpid(), SIGTERM); });
        // If the signal were ignored, this would end the loop after 10 s, and `timedOut` would
        // tell the two endings apart.
        desktop.mainQueue().postAfter(platform::MainQueue::Seconds(kLimitMilliseconds / 1000.0),
                                      [&] {
                                          timedOut = true;
                                          desktop.terminate();
                                      });
        EXPECT_EQ(desktop.run(), 0);
        EXPECT_FALSE(timedOut);
    }
    desktop::QtDesktop desktop(bundle);
    desktop.terminate();
    EXPECT_EQ(desktop.run(), 0);
    // Termination is remembered outside the desktop object, so it has to be cleared or later tests
    // in this process would start out terminated.
    platform::resetTerminationForTesting();
}

// An alert runs its own nested loop, so a signal that ended only the main loop would leave it on
// the screen. Here run() has not even been called when the signal comes.
TEST(QtDesktopTest, TerminationSignalEndsAModalAlertShownBeforeTheLoopRuns) {
    Sandbox sandbox;
    auto bundle = makeTestBundle(sandbox);
    desktop::QtDesktop desktop(bundle);
    desktop.handleTerminationSignals();
    bool timedOut = false;
    // A zero timer fires only when a loop turns, which is the alert's own loop, so the signal
    // arrives while the alert is up.
    QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
    // A safety net, so that a fault fails the test instead of hanging it.
    QTimer rescue;
    rescue.setInterval(kLimitMilliseconds);
    // The timer repeats every 10 s, so it also covers the second alert below.
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        timedOut = true;
        if (auto* box = QApplication::activeModalWidget()) box->close();
    });
    rescue.start();
    desktop.runModalAlert({"Update signatures failed", "start-up alert", {"OK"}});
    EXPECT_FALSE(timedOut) << "the alert stayed up after SIGTERM";
    // Termination stays in force after the first alert, so this one returns 0 with nobody pressing
    // a button.
    EXPECT_EQ(desktop.runModalAlert({"Update signatures failed", "a later alert", {"OK"}}), 0)
        << "and a later one returns at once";
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(desktop.run(), 0);
    platform::resetTerminationForTesting();
}

// A display counts as available when any one of the three variables has a value; the last row
// shows that variables set to the empty string count as none.
TEST(QtDesktopTest, DisplayAvailability) {
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        bool available;
    };
    const Case cases[] = {{nullptr, nullptr, nullptr, false},
                          {"offscreen", nullptr, nullptr, true},
                          {nullptr, ":1", nullptr, true},
                          {nullptr, nullptr, "wayland-0", true},
                          {"", "", "", false}};
    for (const auto& c : cases) {
        // Keeps a null, meaning no value, apart from an empty string. All three variables are
        // overridden in each case, because the tests' main sets QT_QPA_PLATFORM for the whole
        // process.
        auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
        ScopedEnv platform("QT_QPA_PLATFORM", value(c.platform));
        ScopedEnv display("DISPLAY", value(c.display));
        ScopedEnv wayland("WAYLAND_DISPLAY", value(c.wayland));
        EXPECT_EQ(desktop::qtDisplayAvailable(), c.available)
            << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-") << " "
            << (c.wayland ? c.wayland : "-");
    }
}

// The result is the index of the pressed button in the alert's list: "Ignore" is second of three,
// so 1.
TEST_F(QtAgentTest, AlertShowsItsTextsAsPlainTextAndReturnsTheButtonPressed) {
    QString text, informative;
    Qt::TextFormat format = Qt::AutoText;
    // runModalAlert() blocks, so the inspection and the click are queued first and run inside the
    // alert's loop. The ASSERT leaves only this lambda, not the test.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        informative = box->informativeText();
        // informativeText() returns the string as it was given, whatever the format. Only the
        // format of the label inside the box shows whether the tags would be drawn as bold text,
        // so the label is looked up by Qt's object name for it.
        format =
            box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat();
        for (auto* button : box->buttons())
            if (button->text() == QStringLiteral("Ignore")) button->click();
    });
    const platform::Alert alert{
        "Update signatures failed", "<b>server</b> said no", {"Retry", "Ignore", "Cancel"}};
    EXPECT_EQ(desktop.runModalAlert(alert), 1);
    EXPECT_EQ(text, QStringLiteral("Update signatures failed"));
    EXPECT_EQ(informative, QStringLiteral("<b>server</b> said no"));
    EXPECT_EQ(format, Qt::PlainText);

    // Has to be arranged before the alert is shown, because the next call does not return until a
    // button is pressed.
    clickInNextModal(QStringLiteral("OK"));
    EXPECT_EQ(desktop.runModalAlert({"Update signatures failed", "", {}}), 0)
        << "an alert without buttons has OK";
}

// An unknown identifier and a known one with the wrong view controller both give null instead of a
// window.
TEST_F(QtAgentTest, WindowsExistOnlyForTheTwoIdentifiers) {
    launch();
    EXPECT_EQ(desktop.makeWindowController("PreferencesWindowController",
                                           agent->configurationViewController()),
              nullptr);
    EXPECT_EQ(desktop.makeWindowController("ConfigWindowController", agent->applyViewController()),
              nullptr)
        << "a window shows only its own kind of content";

    agent->openConfig();
    QDialog& dialog = configDialog();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.isModal());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Configure Quillary Agent"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The distance is the sum of the horizontal and vertical offsets, so being one pixel off in
    // both directions counts as 2.
    EXPECT_LE((dialog.frameGeometry().center() - screen.center()).manhattanLength(), 4)
        << "centred on the primary screen, give or take rounding";
}

// The two names fail in different ways: the first file exists but does not decode, the second is
// not there. In both cases the item keeps the name and shows an icon that is not null.
TEST(QtStatusItemTest, MissingImagesShowBlankAndTheItemStillWorks) {
    Sandbox sandbox;
    writeFile(sandbox.home() / "empty" / "menu_icon.png", "not an image");
    platform::Bundle bundle(sandbox.home() / "empty");
    desktop::QtStatusItem item(bundle);
    for (const char* name : {"menu_icon", "menu_icon_progress"}) {
        item.setImage(name);
        EXPECT_EQ(item.image(), name);
        EXPECT_FALSE(item.trayIcon().icon().isNull()) << name;
    }
    auto menu = std::make_shared<platform::Menu>();
    int runs = 0;
    menu->add(platform::MenuItem::item(
        "A & B", [&](platform::MenuItem&) { ++runs; }, "ab"));
    item.setMenu(menu);
    // The menu item's identifier, "ab", becomes the object name of its action, which is how the
    // tests find rows.
    auto* action = item.qmenu().findChild<QAction*>(QStringLiteral("ab"));
    ASSERT_NE(action, nullptr);
    // Qt takes a single & in an action's text as the mark of a shortcut letter; a doubled one is
    // drawn as a plain &.
    EXPECT_EQ(action->text(), QStringLiteral("A && B")) << "an ampersand is not a mnemonic";
    action->trigger();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quillary::testing
