#pragma once

#include <atomic>
#include <mutex>

#include "platform/MainQueue.h"
#include "platform/MainQueueTimers.h"

namespace quillary::platform {

/// The headless backend's main loop: a poll() loop that sleeps until the next task is due or a
/// task or a termination request arrives (it never wakes up just to look). post() may be called
/// from any thread; everything runs on the thread that calls run().
class EventLoop final : public MainQueue {
  public:
    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    ~EventLoop() override;

    void post(Task task) override;
    TimerId postAfter(Seconds delay, Task task) override;
    TimerId scheduleRepeating(Seconds interval, Task task) override;
    void cancel(TimerId id) override;

    /// Runs until quit() is called or, once handleTerminationSignals() was called, until
    /// termination is requested. Returns at once if either has already happened.
    void run();

    /// Makes run() return after the task in progress. Safe from any thread.
    void quit();

    /// Installs the process's termination handlers (SIGTERM, SIGINT and SIGHUP, see
    /// Termination.h) and lets a termination request end run() after the task in progress, also
    /// in the middle of a wait for the next task.
    void handleTerminationSignals();

  private:
    void wake();
    void drainWakePipe();
    bool stopping() const;
    int pollTimeoutMilliseconds();

    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::mutex mutex_;  // guards timers_
    MainQueueTimers timers_;
    std::atomic<bool> quit_ = false;
    std::atomic<bool> watchTermination_ = false;
};

}  // namespace quillary::platform
