#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>

#include "platform/MainQueue.h"

class QObject;
class QTimer;

namespace quillary::desktop {

/// The main queue on Qt's event loop: posted work is a queued call, delayed and repeating work
/// are precise QTimers. Nothing polls, so an idle agent does not wake up. post() may be called
/// from any thread; everything else and every task runs on the thread of the QApplication.
class QtMainQueue final : public platform::MainQueue {
  public:
    QtMainQueue();
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;
    /// Drops pending work: queued calls and timers die with the queue.
    ~QtMainQueue() override;

    void post(Task task) override;
    TimerId postAfter(Seconds delay, Task task) override;
    TimerId scheduleRepeating(Seconds interval, Task task) override;
    void cancel(TimerId id) override;

    /// How many delayed tasks and repeating timers are armed.
    std::size_t armedTimers() const { return timers_.size(); }

  private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        QTimer* timer = nullptr;  // owned by context_
        Clock::time_point due;
        Clock::duration interval{};  // zero: runs once
        Task task;
    };

    TimerId add(Clock::duration delay, Clock::duration interval, Task task);
    void arm(Timer& timer);
    void fire(TimerId id);

    std::unique_ptr<QObject> context_;
    std::map<TimerId, Timer> timers_;
    TimerId nextId_ = 1;
};

}  // namespace quillary::desktop
