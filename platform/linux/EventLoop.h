#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/MainQueue.h"

namespace quillary::platform {

/// The headless backend's main loop: a poll() loop that sleeps until the next timer is due or a
/// task or termination signal arrives (it never wakes up just to look). post() may be called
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

    /// Runs until quit() is called. Returns at once if quit() was already called.
    void run();

    /// Makes run() return after the task in progress. Safe from any thread and from a signal
    /// handler installed by handleTerminationSignals.
    void quit();

    /// Turns SIGTERM and SIGINT into quit() for the loop in progress (one loop per process).
    void handleTerminationSignals();

  private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Clock::time_point due;
        Clock::duration interval{};  // zero: runs once
        Task task;
    };

    void wake();
    void drainWakePipe();
    void runDueTimers();
    int pollTimeoutMilliseconds() const;

    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::mutex mutex_;
    std::vector<Task> posted_;
    bool quit_ = false;
    TimerId nextId_ = 1;
    std::map<TimerId, Timer> timers_;
};

}  // namespace quillary::platform
