/*
 * Turns SIGTERM, SIGINT and SIGHUP into a flag that code can test and a pipe end that poll() can
 * wait on. The signal handler and direct callers both go through requestTermination(), which sets
 * the flag before it writes the pipe, so a waiter woken by the pipe finds the flag already set.
 */
#include "platform/Termination.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace quillary::platform {

namespace {
// A pipe that is written once per request and never read: it stays readable from the first
// request on, which is what poll()ing waits need.
std::atomic<int> waitRead{-1};
std::atomic<int> waitWrite{-1};
volatile std::sig_atomic_t requested = 0;

void onTerminationSignal(int) { requestTermination(); }

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
}  // namespace

void installTerminationHandlers() {
    if (waitRead.load() < 0) {
        int fds[2];
        // Non-blocking, so that a write to a full pipe returns at once even inside the signal
        // handler, and the draining loop ends when the pipe is empty.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            waitWrite.store(fds[1]);
            waitRead.store(fds[0]);
        }
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

void restoreTerminationSignals() {
    for (int signal : kSignals) ::signal(signal, SIG_DFL);
}

bool terminationRequested() { return requested != 0; }

int terminationWaitFd() { return waitRead.load(); }

void requestTermination() {
    requested = 1;
    const int fd = waitWrite.load();
    if (fd >= 0) {
        const char byte = 't';
        [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
    }
}

void resetTerminationForTesting() {
    requested = 0;
    const int fd = waitRead.load();
    char drained[64];
    while (fd >= 0 && ::read(fd, drained, sizeof drained) > 0) {
    }
}

}  // namespace quillary::platform
