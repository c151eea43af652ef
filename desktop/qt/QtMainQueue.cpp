/*
 * Runs posted, delayed and repeating tasks on Qt's event loop with a single timer. Each change to
 * the timer list is made under the mutex and followed by rearm(), which sets the timer for the
 * earliest due task; on timeout fire() runs what is due and arms it again. The lock is released
 * before arming, because arm() takes the same non-recursive mutex.
 */
#include "desktop/qt/QtMainQueue.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <limits>

namespace quillary::desktop {

namespace {
using Clock = platform::MainQueueTimers::Clock;
}  // namespace

QtMainQueue::QtMainQueue() : context_(std::make_unique<QObject>()) {
    timer_ = new QTimer(context_.get());
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { fire(); });
}

QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        timers_.addOnce(Clock::now(), Seconds(0), std::move(task));
    }
    rearm();
}

platform::MainQueue::TimerId QtMainQueue::postAfter(Seconds delay, Task task) {
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = timers_.addOnce(Clock::now(), delay, std::move(task));
    }
    rearm();
    return id;
}

platform::MainQueue::TimerId QtMainQueue::scheduleRepeating(Seconds interval, Task task) {
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = timers_.addRepeating(Clock::now(), interval, std::move(task));
    }
    rearm();
    return id;
}

void QtMainQueue::cancel(TimerId id) {
    {
        std::lock_guard lock(mutex_);
        timers_.cancel(id);
    }
    rearm();
}

std::size_t QtMainQueue::armedTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

void QtMainQueue::rearm() {
    // A QTimer is started only on its own thread; other threads ask that thread to do it.
    if (QThread::currentThread() == context_->thread()) {
        arm();
    } else {
        // The queued call is bound to context_, so Qt drops it if the queue is destroyed first.
        QMetaObject::invokeMethod(
            context_.get(), [this] { arm(); }, Qt::QueuedConnection);
    }
}

void QtMainQueue::arm() {
    std::optional<Clock::time_point> next;
    {
        std::lock_guard lock(mutex_);
        next = timers_.nextDue();
    }
    if (!next) {
        timer_->stop();
        return;
    }
    // QTimer counts in int milliseconds (about 24 days); a longer wait is armed in steps.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    // Overdue work gives a negative wait and is due at once. Otherwise the wait was rounded up,
    // 0.3 ms to 1 ms, so the timer is not set to expire too early.
    if (wait < 0) wait = 0;
    constexpr auto kMaxStep = static_cast<long long>(std::numeric_limits<int>::max());
    timer_->start(static_cast<int>(wait > kMaxStep ? kMaxStep : wait));
}

void QtMainQueue::fire() {
    // One time serves the whole pass: work that falls due later waits for the next timeout, which
    // gives other events a turn.
    const auto now = Clock::now();
    for (;;) {
        std::optional<Task> task;
        {
            std::lock_guard lock(mutex_);
            task = timers_.takeDue(now);
        }
        // The lock is already released here, so a task may itself post or cancel.
        if (!task) break;
        (*task)();
    }
    arm();
}

}  // namespace quillary::desktop
