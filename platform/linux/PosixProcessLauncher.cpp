#include "platform/linux/PosixProcessLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/FileDescriptor.h"
#include "platform/Termination.h"

extern char** environ;

namespace quillary::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kOutputLimit = std::size_t{256} << 20;
// Standard error is for a few lines of explanation; a flood beyond this is read and dropped.
constexpr std::size_t kErrorOutputLimit = std::size_t{1} << 20;
// How long a channel's process may take to end after it closed its output by itself.
constexpr auto kChannelEndGrace = std::chrono::seconds(1);

using Fd = FileDescriptor;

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

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

Clock::time_point deadlineAfter(ProcessLauncher::Seconds timeout) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(std::max(0.0, timeout.count())));
}

// The poll() time-out until `deadline`, at most a minute; 0 once it has passed.
int pollTimeout(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// Kills the process group `leader` leads: the process and whatever it started, which would
// otherwise outlive it holding the agent's pipes. Harmless once they have all ended.
void killGroup(pid_t leader) { ::kill(-leader, SIGKILL); }

// Waits for `pid` (the leader of its own process group) until `deadline` or a termination
// request, then kills its group; what it left running in its group is killed once it has ended.
// Returns its exit code, -1 when it was killed. Waits on a process descriptor where the kernel has
// them, so the wait costs no wake-ups; else it polls, briefly at first.
int reapBy(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    auto pause = std::chrono::microseconds(20);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (Clock::now() >= deadline || terminationRequested()) {
            killGroup(pid);
            waitFor(pid, &status);
            status = -1;
            break;
        }
        if (process >= 0) {
            pollfd fds[2] = {{process, POLLIN, 0}, {terminationWaitFd(), POLLIN, 0}};
            ::poll(fds, 2, pollTimeout(deadline));
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(1));
        }
    }
    if (process >= 0) ::close(process);
    killGroup(pid);
    return status == -1 ? -1 : exitCode(status);
}

// The process group a bounded process starts in: a new one it leads, or the group of an earlier
// process of the same pipeline; none for a detached process, which keeps the agent's.
constexpr pid_t kNoGroup = -1;
constexpr pid_t kNewGroup = 0;

// Spawns `command` with the given descriptors as its standard input, output and error
// (-1: inherit), in `group`.
Result<pid_t> spawn(const Command& command, int input, int output, int error = -1,
                    pid_t group = kNewGroup) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    if (error >= 0) posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (group != kNoGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, group);
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::string program = command.program.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> arguments = command.arguments;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The agent's environment with the command's variables put in place of any of the same name.
    std::vector<std::string> variables;
    for (const auto& [name, value] : command.environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (!command.environment.contains(std::string(name))) envp.push_back(*entry);
    }
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                             command.environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return std::unexpected(Error{failed, "start " + program, std::strerror(failed)});
    return pid;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A pollfd slot for the termination request, or one that poll() ignores before the handlers
// are installed.
pollfd terminationSlot() { return {terminationWaitFd(), POLLIN, 0}; }

// Reads what `fd` has into `into` (up to `limit`, dropping the rest); false at its end or on an
// error other than "nothing now".
bool readSome(int fd, std::string& into, std::size_t limit) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const auto keep = std::min<std::size_t>(static_cast<std::size_t>(n),
                                                    limit - std::min(limit, into.size()));
            into.append(buffer, keep);
            if (static_cast<std::size_t>(n) < sizeof buffer) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

class PosixProcessChannel final : public ProcessChannel {
  public:
    PosixProcessChannel(pid_t pid, Fd input, Fd output, Fd errors, const Framer& framer,
                        ProcessLauncher::Seconds endGrace)
        : framer_(framer),
          pid_(pid),
          input_(std::move(input)),
          output_(std::move(output)),
          errors_(std::move(errors)),
          endGrace_(endGrace) {
        setNonBlocking(input_.get());
        setNonBlocking(output_.get());
        setNonBlocking(errors_.get());
    }

    ~PosixProcessChannel() override {
        if (pid_ < 0) return;
        // Its end of input: a well-behaved process finishes its work and ends, which the caller
        // need not wait for. While the agent ends it is killed at once instead.
        input_.reset();
        output_.reset();
        errors_.reset();
        if (terminationRequested()) {
            reapBy(pid_, Clock::now());
            return;
        }
        std::thread([pid = pid_, deadline = deadlineAfter(endGrace_)] {
            reapBy(pid, deadline);
        }).detach();
    }

    bool running() override {
        int status = 0;
        if (pid_ >= 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            input_.reset();
            output_.reset();
            errors_.reset();
            pid_ = -1;
        }
        return pid_ >= 0;
    }

    Result<ChannelReply> exchange(std::span<const std::string_view> request,
                                  Seconds timeout) override {
        if (pid_ < 0)
            return std::unexpected(Error{ECHILD, "", "the process of this channel has ended"});
        const auto deadline = deadlineAfter(timeout);
        ChannelReply result;
        std::size_t piece = 0;
        std::size_t offset = 0;
        auto skipEmpty = [&] {
            while (piece < request.size() && offset == request[piece].size()) {
                ++piece;
                offset = 0;
            }
        };
        skipEmpty();
        std::string head;  // the reply's first bytes, until the framer finds its head whole
        std::optional<std::size_t> length;
        while (true) {
            if (length && result.reply.size() == *length) break;
            const bool writing = piece < request.size() && input_.get() >= 0;
            pollfd fds[4] = {{output_.get(), POLLIN, 0},
                             {errors_.get(), POLLIN, 0},
                             terminationSlot(),
                             {writing ? input_.get() : -1, POLLOUT, 0}};
            const int ready = ::poll(fds, 4, pollTimeout(deadline));
            if (ready < 0 && errno != EINTR)
                return close(std::move(result), ChannelOutcome::ended, false);
            if (fds[2].revents != 0)
                return close(std::move(result), ChannelOutcome::interrupted, true);
            if (ready == 0 && Clock::now() >= deadline)
                return close(std::move(result), ChannelOutcome::timedOut, true);
            if (fds[3].revents != 0) {
                iovec pieces[16];
                int count = 0;
                for (std::size_t i = piece; i < request.size() && count < 16; ++i, ++count) {
                    const std::size_t skip = i == piece ? offset : 0;
                    pieces[count] = {const_cast<char*>(request[i].data() + skip),
                                     request[i].size() - skip};
                }
                ssize_t n = ::writev(input_.get(), pieces, count);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    input_.reset();  // it stopped reading; its output says the rest
                } else {
                    for (std::size_t left = n > 0 ? static_cast<std::size_t>(n) : 0; left > 0;) {
                        const std::size_t take = std::min(left, request[piece].size() - offset);
                        offset += take;
                        left -= take;
                        skipEmpty();
                    }
                    skipEmpty();
                }
            }
            if (fds[1].revents != 0 &&
                !readSome(errors_.get(), result.errorOutput, kErrorOutputLimit))
                errors_.reset();
            if (fds[0].revents != 0) {
                std::string& into = length ? result.reply : head;
                const bool open = readSome(output_.get(), into, kReplyLimit + 32);
                if (!length) {
                    const Framer::Head found = framer_.readHead(head);
                    if (found.state == Framer::Head::State::broken ||
                        (found.state == Framer::Head::State::complete &&
                         (found.bodySize > kReplyLimit || found.headSize > head.size())))
                        return close(std::move(result), ChannelOutcome::malformed, true);
                    if (found.state == Framer::Head::State::complete) {
                        length = found.bodySize;
                        result.reply.reserve(found.bodySize);
                        result.reply.append(head, found.headSize);
                        head.clear();
                    }
                }
                if (length && result.reply.size() > *length)
                    return close(std::move(result), ChannelOutcome::malformed, true);
                if (!open && !(length && result.reply.size() == *length))
                    return close(std::move(result), ChannelOutcome::ended, false);
            }
        }
        // What it wrote to standard error before its reply is in the pipe already.
        if (errors_.get() >= 0) readSome(errors_.get(), result.errorOutput, kErrorOutputLimit);
        result.outcome = ChannelOutcome::replied;
        return result;
    }

  private:
    // Ends the exchange: collects what the process said on standard error and reaps it, killing
    // it first when `kill` is set (or when it does not end in a moment).
    ChannelReply close(ChannelReply result, ChannelOutcome outcome, bool kill) {
        if (kill) killGroup(pid_);
        if (errors_.get() >= 0) readSome(errors_.get(), result.errorOutput, kErrorOutputLimit);
        input_.reset();
        output_.reset();
        errors_.reset();
        const int status = reapBy(pid_, Clock::now() + kChannelEndGrace);
        pid_ = -1;
        result.outcome = outcome;
        result.exitStatus = kill ? -1 : status;
        result.reply.clear();
        return result;
    }

    const Framer& framer_;
    pid_t pid_;
    Fd input_;
    Fd output_;
    Fd errors_;
    ProcessLauncher::Seconds endGrace_;
};

}  // namespace

PosixProcessLauncher::PosixProcessLauncher(Seconds channelEndGrace)
    : channelEndGrace_(channelEndGrace) {
    ::signal(SIGPIPE, SIG_IGN);
}

Result<void> PosixProcessLauncher::startDetached(const Command& command) {
    auto pid = spawn(command, -1, -1, -1, kNoGroup);
    if (!pid) return std::unexpected(pid.error());
    // Reap in the background so the child never stays a zombie and the caller never waits.
    std::thread([child = *pid] { waitFor(child); }).detach();
    return {};
}

Result<PipelineResult> PosixProcessLauncher::runPipeline(const std::vector<Command>& commands,
                                                         Seconds timeout, std::size_t outputLimit) {
    PipelineResult result;
    const auto deadline = deadlineAfter(timeout);
    std::vector<pid_t> started;
    std::vector<bool> reaped;
    // The whole pipeline is one process group, the first command's.
    auto killAndReapTheRest = [&] {
        if (!started.empty()) killGroup(started.front());
        for (std::size_t i = 0; i < started.size(); ++i) {
            if (reaped[i]) continue;
            int status = 0;
            waitFor(started[i], &status);
            result.exitStatuses[i] = exitCode(status);
        }
    };
    Fd previousRead;  // the standard input of the next command; -1 for the first
    for (const Command& command : commands) {
        auto pipe = makePipe();
        auto pid = pipe ? spawn(command, previousRead.get(), pipe->write.get(), -1,
                                started.empty() ? kNewGroup : started.front())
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
    char buffer[65536];
    while (lastRead.get() >= 0) {
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            break;
        }
        pollfd fd{lastRead.get(), POLLIN, 0};
        if (::poll(&fd, 1, pollTimeout(deadline)) <= 0) continue;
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
                result.exitStatuses[i] = exitCode(status);
            } else {
                running = true;
            }
        }
        if (!running) break;
        if (Clock::now() >= deadline) {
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
    const auto deadline = deadlineAfter(timeout);
    std::size_t written = 0;
    char buffer[65536];
    while (out->read.get() >= 0) {
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            break;
        }
        pollfd fds[3] = {
            {out->read.get(), POLLIN, 0}, terminationSlot(), {in->write.get(), POLLOUT, 0}};
        int ready = ::poll(fds, 3, pollTimeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            result.interrupted = true;
            break;
        }
        if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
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
    if (!result.timedOut && !result.outputTruncated && !result.interrupted) {
        // The output has ended; the process normally exits at once, but it may not.
        result.exitStatus = reapBy(*pid, deadline);
        result.interrupted = result.exitStatus == -1 && terminationRequested();
        result.timedOut =
            result.exitStatus == -1 && !result.interrupted && Clock::now() >= deadline;
        return result;
    }
    killGroup(*pid);
    int status = 0;
    waitFor(*pid, &status);
    result.exitStatus = exitCode(status);
    return result;
}

Result<std::unique_ptr<ProcessChannel>> PosixProcessLauncher::startChannel(const Command& command,
                                                                           const Framer& framer) {
    auto in = makePipe();
    if (!in) return std::unexpected(in.error());
    auto out = makePipe();
    if (!out) return std::unexpected(out.error());
    auto err = makePipe();
    if (!err) return std::unexpected(err.error());
    auto pid = spawn(command, in->read.get(), out->write.get(), err->write.get());
    if (!pid) return std::unexpected(pid.error());
    return std::make_unique<PosixProcessChannel>(*pid, std::move(in->write), std::move(out->read),
                                                 std::move(err->read), framer, channelEndGrace_);
}

}  // namespace quillary::platform
