/*
 * Runs queued tasks on the thread inside run() and sleeps in poll() between them. Posting and
 * scheduling add an entry to timers_ under mutex_, then write a byte to a pipe whose read end
 * poll() watches, so a sleeping loop works out its time-out afresh. Each pass of run() first takes
 * the due tasks one by one, then waits for the pipe, the termination descriptor or the next due
 * time.
 */
#include "platform/linux/EventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/Termination.h"

namespace quillary::platform {

EventLoop::EventLoop() {
    int fds[2];
    // Non-blocking at both ends: drainWakePipe() reads until the pipe is empty and would hang
    // there otherwise, and a full pipe must not block the thread that posts.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

EventLoop::~EventLoop() {
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void EventLoop::wake() {
    if (wakeWrite_ < 0) return;
    const char byte = 'w';
    // A write refused by a full pipe loses nothing, as the bytes already in it make poll() return.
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
    // Set before the wake, so that the woken loop finds it in stopping().
    quit_ = true;
    wake();
}

void EventLoop::handleTerminationSignals() {
    installTerminationHandlers();
    watchTermination_ = true;
}

bool EventLoop::stopping() const { return quit_ || (watchTermination_ && terminationRequested()); }

int EventLoop::pollTimeoutMilliseconds() {
    std::lock_guard lock(mutex_);
    const auto next = timers_.nextDue();
    if (!next) return -1;
    // Rounded up: a task due in 0.4 ms gives a wait of 1 ms, where 0 would make run() spin until
    // it is due.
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
                // Only the taking is locked. The task runs after the lock is released, so it can
                // itself post or cancel without deadlock.
                task = timers_.takeDue(MainQueueTimers::Clock::now());
            }
            if (!task) break;
            (*task)();
            if (stopping()) return;
        }
        const int timeout = pollTimeoutMilliseconds();
        if (timeout == 0) continue;
        // The termination descriptor stays readable once a request came: stopping() then holds.
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {terminationWaitFd(), POLLIN, 0}};
        const nfds_t count = watchTermination_ && fds[1].fd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) drainWakePipe();
    }
}

}  // namespace quillary::platform
