#include "desktop/qt/QtMainQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <limits>

namespace quillary::desktop {

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Task task) {
    QMetaObject::invokeMethod(
        context_.get(), [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

platform::MainQueue::TimerId QtMainQueue::postAfter(Seconds delay, Task task) {
    return add(platform::clampDelay(delay), Clock::duration::zero(), std::move(task));
}

platform::MainQueue::TimerId QtMainQueue::scheduleRepeating(Seconds interval, Task task) {
    Clock::duration step = platform::clampDelay(interval);
    if (step <= Clock::duration::zero()) step = std::chrono::seconds(1);
    return add(step, step, std::move(task));
}

void QtMainQueue::cancel(TimerId id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    found->second.timer->stop();
    found->second.timer->deleteLater();  // it may be the timer whose signal is being delivered
    timers_.erase(found);
}

platform::MainQueue::TimerId QtMainQueue::add(Clock::duration delay, Clock::duration interval,
                                              Task task) {
    const TimerId id = nextId_++;
    auto* qtimer = new QTimer(context_.get());
    qtimer->setSingleShot(true);
    qtimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(qtimer, &QTimer::timeout, context_.get(), [this, id] { fire(id); });
    Timer& timer = timers_[id];
    timer.timer = qtimer;
    timer.due = Clock::now() + delay;
    timer.interval = interval;
    timer.task = std::move(task);
    arm(timer);
    return id;
}

void QtMainQueue::arm(Timer& timer) {
    // QTimer counts in int milliseconds (about 24 days); longer waits are re-armed in steps.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(timer.due - Clock::now()).count();
    if (wait < 0) wait = 0;
    constexpr auto kMaxStep = static_cast<long long>(std::numeric_limits<int>::max());
    timer.timer->start(static_cast<int>(wait > kMaxStep ? kMaxStep : wait));
}

void QtMainQueue::fire(TimerId id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    Timer& timer = found->second;
    const auto now = Clock::now();
    if (timer.due > now) {  // an intermediate step of a long wait
        arm(timer);
        return;
    }
    Task task;
    if (timer.interval == Clock::duration::zero()) {
        task = std::move(timer.task);
        timer.timer->deleteLater();
        timers_.erase(found);
    } else {
        // The next tick counts from the due time, so a repeating timer does not drift.
        timer.due += timer.interval;
        if (timer.due <= now) timer.due = now + timer.interval;
        arm(timer);
        task = timer.task;  // a copy: the task may cancel its own timer
    }
    task();
}

}  // namespace quillary::desktop
