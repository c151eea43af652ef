#include "platform/linux/EventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <limits>

#include "platform/linux/TerminationSignals.h"

namespace quillary::platform {

namespace {
// The loop a termination signal stops: its wake pipe, written from the signal handler.
std::atomic<int> signalWakeFd{-1};
volatile std::sig_atomic_t terminationRequested = 0;

void onTerminationSignal(int) {
    terminationRequested = 1;
    int fd = signalWakeFd.load();
    if (fd >= 0) {
        const char byte = 's';
        [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
    }
}

}  // namespace

EventLoop::EventLoop() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

EventLoop::~EventLoop() {
    int expected = wakeWrite_;
    signalWakeFd.compare_exchange_strong(expected, -1);
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void EventLoop::wake() {
    if (wakeWrite_ < 0) return;
    const char byte = 'w';
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &byte, 1);
}

void EventLoop::drainWakePipe() {
    char buffer[256];
    while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
    }
}

void EventLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    wake();
}

MainQueue::TimerId EventLoop::postAfter(Seconds delay, Task task) {
    std::lock_guard lock(mutex_);
    TimerId id = nextId_++;
    timers_.emplace(
        id, Timer{Clock::now() + clampDelay(delay), Clock::duration::zero(), std::move(task)});
    return id;
}

MainQueue::TimerId EventLoop::scheduleRepeating(Seconds interval, Task task) {
    std::lock_guard lock(mutex_);
    TimerId id = nextId_++;
    Clock::duration step = clampDelay(interval);
    if (step <= Clock::duration::zero()) step = std::chrono::seconds(1);
    timers_.emplace(id, Timer{Clock::now() + step, step, std::move(task)});
    return id;
}

void EventLoop::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

void EventLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake();
}

void EventLoop::handleTerminationSignals() {
    terminationRequested = 0;
    signalWakeFd.store(wakeWrite_);
    handleTerminationSignalsWith(onTerminationSignal);
}

int EventLoop::pollTimeoutMilliseconds() const {
    if (timers_.empty()) return -1;
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto& [id, timer] : timers_) earliest = std::min(earliest, timer.due);
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
    if (wait <= 0) return 0;
    return wait > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                  : static_cast<int>(wait);
}

void EventLoop::runDueTimers() {
    std::vector<TimerId> due;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (const auto& [id, timer] : timers_)
            if (timer.due <= now) due.push_back(id);
    }
    for (TimerId id : due) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            auto found = timers_.find(id);
            if (found == timers_.end()) continue;  // cancelled by an earlier task
            if (found->second.interval == Clock::duration::zero()) {
                task = std::move(found->second.task);
                timers_.erase(found);
            } else {
                // The next tick counts from the due time, so a repeating timer does not drift.
                found->second.due += found->second.interval;
                const auto now = Clock::now();
                if (found->second.due <= now) found->second.due = now + found->second.interval;
                task = found->second.task;
            }
        }
        task();
        if (quit_ || terminationRequested) return;
    }
}

void EventLoop::run() {
    for (;;) {
        std::vector<Task> tasks;
        int timeout = 0;
        {
            std::lock_guard lock(mutex_);
            if (quit_ || terminationRequested) return;
            tasks.swap(posted_);
            if (tasks.empty()) timeout = pollTimeoutMilliseconds();
        }
        if (!tasks.empty()) {
            for (auto& task : tasks) {
                task();
                std::lock_guard lock(mutex_);
                if (quit_ || terminationRequested) return;
            }
            runDueTimers();
            continue;
        }
        if (timeout != 0) {
            pollfd fd{wakeRead_, POLLIN, 0};
            int ready = ::poll(&fd, 1, timeout);
            if (ready < 0 && errno != EINTR) return;
            if (ready > 0) drainWakePipe();
        }
        runDueTimers();
    }
}

}  // namespace quillary::platform
