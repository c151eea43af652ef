#include "platform/linux/PosixProcessLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace quillary::platform {

namespace {

constexpr std::size_t kOutputLimit = std::size_t{256} << 20;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Result<Pipe> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(Error{errno, "pipe", std::strerror(errno)});
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

void waitFor(pid_t pid, int* status = nullptr) {
    int local = 0;
    while (::waitpid(pid, &local, 0) < 0 && errno == EINTR) {
    }
    if (status != nullptr) *status = local;
}

// Spawns `command` with the given descriptors as its standard input and output (-1: inherit).
Result<pid_t> spawn(const Command& command, int input, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = command.program.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> arguments = command.arguments;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::unexpected(Error{error, "start " + program, std::strerror(error)});
    return pid;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

PosixProcessLauncher::PosixProcessLauncher() { ::signal(SIGPIPE, SIG_IGN); }

Result<void> PosixProcessLauncher::startDetached(const Command& command) {
    auto pid = spawn(command, -1, -1);
    if (!pid) return std::unexpected(pid.error());
    // Reap in the background so the child never stays a zombie and the caller never waits.
    std::thread([child = *pid] { waitFor(child); }).detach();
    return {};
}

Result<std::string> PosixProcessLauncher::runPipeline(const std::vector<Command>& commands) {
    if (commands.empty()) return std::string();
    std::vector<pid_t> started;
    auto reapAll = [&] {
        for (pid_t pid : started) waitFor(pid);
    };
    Fd previousRead;  // the standard input of the next command; -1 for the first
    Fd lastRead;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        auto pipe = makePipe();
        if (!pipe) {
            previousRead.reset();
            reapAll();
            return std::unexpected(pipe.error());
        }
        auto pid = spawn(commands[i], previousRead.get(), pipe->write.get());
        previousRead.reset();
        pipe->write.reset();
        if (!pid) {
            pipe->read.reset();
            reapAll();
            return std::unexpected(pid.error());
        }
        started.push_back(*pid);
        previousRead = std::move(pipe->read);
    }
    lastRead = std::move(previousRead);
    std::string output;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(lastRead.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output.size() < kOutputLimit) output.append(buffer, static_cast<std::size_t>(n));
    }
    lastRead.reset();
    reapAll();
    return output;
}

Result<PipelineResult> PosixProcessLauncher::runBoundedPipeline(
    const std::vector<Command>& commands, Seconds timeout, std::size_t outputLimit) {
    PipelineResult result;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, timeout.count())));
    std::vector<pid_t> started;
    std::vector<bool> reaped;
    auto killAndReapTheRest = [&] {
        for (std::size_t i = 0; i < started.size(); ++i) {
            if (reaped[i]) continue;
            ::kill(started[i], SIGKILL);
            int status = 0;
            waitFor(started[i], &status);
            result.exitStatuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    };
    Fd previousRead;  // the standard input of the next command; -1 for the first
    for (const Command& command : commands) {
        auto pipe = makePipe();
        auto pid = pipe ? spawn(command, previousRead.get(), pipe->write.get())
                        : std::expected<pid_t, Error>(std::unexpected(pipe.error()));
        previousRead.reset();
        if (!pid) {
            result.exitStatuses.assign(started.size(), -1);
            killAndReapTheRest();
            return std::unexpected(pid.error());
        }
        pipe->write.reset();
        started.push_back(*pid);
        reaped.push_back(false);
        previousRead = std::move(pipe->read);
    }
    result.exitStatuses.assign(started.size(), -1);
    Fd lastRead = std::move(previousRead);
    if (lastRead.get() >= 0) setNonBlocking(lastRead.get());
    auto millisecondsLeft = [&] {
        return std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                            std::chrono::steady_clock::now())
            .count();
    };
    char buffer[65536];
    while (lastRead.get() >= 0) {
        const auto left = millisecondsLeft();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd fd{lastRead.get(), POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 60'000))) <= 0) continue;
        const ssize_t n = ::read(lastRead.get(), buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t room = outputLimit - result.output.size();
            result.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            if (static_cast<std::size_t>(n) > room) {
                result.outputTruncated = true;
                break;
            }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            lastRead.reset();
        }
    }
    lastRead.reset();
    // The output has ended; the processes normally exit at once, but they may not.
    auto pause = std::chrono::microseconds(20);
    while (!result.timedOut && !result.outputTruncated) {
        bool running = false;
        for (std::size_t i = 0; i < started.size(); ++i) {
            if (reaped[i]) continue;
            int status = 0;
            const pid_t done = ::waitpid(started[i], &status, WNOHANG);
            if (done == started[i] || (done < 0 && errno != EINTR)) {
                reaped[i] = true;
                result.exitStatuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            } else {
                running = true;
            }
        }
        if (!running) break;
        if (millisecondsLeft() <= 0) {
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
    }
    killAndReapTheRest();
    return result;
}

Result<ProcessResult> PosixProcessLauncher::run(const Command& command, std::string_view input,
                                                Seconds timeout) {
    auto in = makePipe();
    if (!in) return std::unexpected(in.error());
    auto out = makePipe();
    if (!out) return std::unexpected(out.error());
    auto pid = spawn(command, in->read.get(), out->write.get());
    in->read.reset();
    out->write.reset();
    if (!pid) return std::unexpected(pid.error());

    setNonBlocking(in->write.get());
    setNonBlocking(out->read.get());
    if (input.empty()) in->write.reset();

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, timeout.count())));
    std::size_t written = 0;
    char buffer[65536];
    while (out->read.get() >= 0) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd fds[2] = {{out->read.get(), POLLIN, 0}, {in->write.get(), POLLOUT, 0}};
        const nfds_t count = in->write.get() >= 0 ? 2 : 1;
        int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(in->write.get(), input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in->write.reset();  // all sent, or the child stopped reading
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            ssize_t n = ::read(out->read.get(), buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<std::size_t>(n));
                if (result.output.size() > kOutputLimit) {
                    result.outputTruncated = true;
                    break;
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                out->read.reset();
            }
        }
    }
    in->write.reset();
    out->read.reset();
    int status = 0;
    if (!result.timedOut && !result.outputTruncated) {
        // The output has ended; the process normally exits at once, but it may not. Poll
        // briefly first so that a short-lived child costs microseconds here, not a millisecond.
        auto pause = std::chrono::microseconds(20);
        for (;;) {
            pid_t done = ::waitpid(*pid, &status, WNOHANG);
            if (done == *pid) break;
            if (done < 0 && errno != EINTR) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
        }
        if (!result.timedOut) {
            result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
    }
    ::kill(*pid, SIGKILL);
    waitFor(*pid, &status);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace quillary::platform
