#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/MainQueue.h"
#include "platform/MainQueueTimers.h"

class QObject;
class QTimer;

namespace quillary::desktop {

/// The main queue on Qt's event loop: one precise single-shot QTimer armed for the earliest due
/// task of the shared bookkeeping. Nothing polls, so an idle agent does not wake up. post() may
/// be called from any thread; everything else and every task runs on the thread of the
/// QApplication.
class QtMainQueue final : public platform::MainQueue {
  public:
    QtMainQueue();
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;
    /// Drops pending work: its tasks die with the queue.
    ~QtMainQueue() override;

    void post(Task task) override;
    TimerId postAfter(Seconds delay, Task task) override;
    TimerId scheduleRepeating(Seconds interval, Task task) override;
    void cancel(TimerId id) override;

    /// How many delayed tasks and repeating timers are armed.
    std::size_t armedTimers() const;

  private:
    void arm();
    void rearm();
    void fire();

    std::unique_ptr<QObject> context_;
    QTimer* timer_ = nullptr;   // owned by context_
    mutable std::mutex mutex_;  // guards timers_
    platform::MainQueueTimers timers_;
};

}  // namespace quillary::desktop
