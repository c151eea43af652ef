#include "platform/linux/EventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
        timers_.addOnce(MainQueueTimers::Clock::now(), Seconds(0), std::move(task));
    }
    wake();
}

MainQueue::TimerId EventLoop::postAfter(Seconds delay, Task task) {
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = timers_.addOnce(MainQueueTimers::Clock::now(), delay, std::move(task));
    }
    wake();  // the new task may be due before the wait in progress ends
    return id;
}

MainQueue::TimerId EventLoop::scheduleRepeating(Seconds interval, Task task) {
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = timers_.addRepeating(MainQueueTimers::Clock::now(), interval, std::move(task));
    }
    wake();
    return id;
}

void EventLoop::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.cancel(id);
}

void EventLoop::quit() {
    quit_ = true;
    wake();
}

void EventLoop::handleTerminationSignals() {
    terminationRequested = 0;
    signalWakeFd.store(wakeWrite_);
    handleTerminationSignalsWith(onTerminationSignal);
    watchTermination_ = true;
}

bool EventLoop::stopping() const { return quit_ || (watchTermination_ && terminationRequested); }

int EventLoop::pollTimeoutMilliseconds() {
    std::lock_guard lock(mutex_);
    const auto next = timers_.nextDue();
    if (!next) return -1;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*next - MainQueueTimers::Clock::now()).count();
    if (wait <= 0) return 0;
    return wait > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                  : static_cast<int>(wait);
}

void EventLoop::run() {
    while (!stopping()) {
        for (;;) {
            std::optional<Task> task;
            {
                std::lock_guard lock(mutex_);
                task = timers_.takeDue(MainQueueTimers::Clock::now());
            }
            if (!task) break;
            (*task)();
            if (stopping()) return;
        }
        const int timeout = pollTimeoutMilliseconds();
        if (timeout == 0) continue;
        pollfd fd{wakeRead_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0) drainWakePipe();
    }
}

}  // namespace quillary::platform
