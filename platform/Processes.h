#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quillary::platform {

/// One program, its arguments and the environment variables it gets on top of the agent's own
/// (set, or replaced when the agent has them too). No shell is ever involved: each argument
/// reaches the program exactly as given.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment{};
};

/// The outcome of a process that was waited for.
struct ProcessResult {
    int exitStatus = -1;           // the exit code; -1 when killed by a signal
    bool timedOut = false;         // killed because it ran over its time
    bool outputTruncated = false;  // killed because its output passed the limit
    bool interrupted = false;      // killed because termination of the agent was requested
    std::string output;            // everything it wrote to standard output
};

/// The outcome of a pipeline that was waited for.
struct PipelineResult {
    std::vector<int> exitStatuses;  // one per command, in order; -1 when killed by a signal
    bool timedOut = false;          // all were killed because the pipeline ran over its time
    bool outputTruncated = false;   // all were killed because the last output passed the limit
    std::string output;             // what the last command wrote, at most the limit
};

/// How one exchange with a ProcessChannel ended.
enum class ChannelOutcome {
    replied,      // a whole reply arrived
    timedOut,     // no whole reply in time: the process was killed
    interrupted,  // termination of the agent was requested: the process was killed
    ended,        // the process closed its output or ended before a whole reply
    malformed,    // the reply broke its framing or passed the size limit: the process was killed
};

/// What one exchange with a ProcessChannel gave.
struct ChannelReply {
    ChannelOutcome outcome = ChannelOutcome::ended;
    std::string reply;        // the reply's body, without its head (when replied)
    std::string errorOutput;  // what the process wrote to standard error during the exchange
    int exitStatus = -1;      // when ended: the exit code; -1 when killed by a signal or unknown
};

/// Where one message ends in a byte stream: the format a ProcessChannel's user speaks, which the
/// channel itself does not know. A message is a head that gives the size of the body after it.
class Framer {
  public:
    /// What the bytes received so far say of a message's head.
    struct Head {
        enum class State {
            incomplete,  // more bytes are needed to tell
            complete,    // the head is whole: `headSize` bytes, then `bodySize` bytes of body
            broken,      // these bytes cannot begin a message
        };
        State state = State::incomplete;
        std::size_t headSize = 0;
        std::size_t bodySize = 0;
    };

    virtual ~Framer() = default;

    /// The head at the start of `received`, the first bytes of a message so far. Never fails:
    /// bytes that cannot begin one are State::broken.
    virtual Head readHead(std::string_view received) const = 0;
};

/// A process that stays running to answer a series of requests: each request is written to its
/// standard input, and each reply read from its standard output is one message as the channel's
/// Framer divides them (a head, then the body it announces). Its standard error is collected per
/// exchange. Destroying the channel closes its standard input and returns at once: the process
/// may finish its work and end, and is killed when it takes too long (at once while termination
/// is requested); it is reaped in the background and never lingers as a zombie.
class ProcessChannel {
  public:
    using Seconds = std::chrono::duration<double>;

    /// Replies larger than this kill the process (ChannelOutcome::malformed).
    static constexpr std::size_t kReplyLimit = std::size_t{1} << 30;

    virtual ~ProcessChannel() = default;

    /// Whether the process can take another request: false once it ended (it is then reaped)
    /// or was killed.
    virtual bool running() = 0;

    /// Writes the pieces of `request` one after another (without joining them first), then
    /// waits for one whole reply. A process that does not reply within `timeout`, or that is
    /// still busy when termination is requested, is killed. Fails only when the channel no
    /// longer runs.
    virtual Result<ChannelReply> exchange(std::span<const std::string_view> request,
                                          Seconds timeout) = 0;
};

/// Starts processes.
class ProcessLauncher {
  public:
    using Seconds = std::chrono::duration<double>;

    virtual ~ProcessLauncher() = default;

    /// Starts `command` without waiting for it; it inherits standard output and error and is
    /// reaped in the background, so it never lingers as a zombie. Fails when it cannot start.
    virtual Result<void> startDetached(const Command& command) = 0;

    /// Runs the commands joined by pipes (each one's standard output feeds the next one's
    /// standard input; standard error is inherited), reads the last one's output to its end and
    /// reaps them all, within bounds: when the whole run passes `timeout`, or the last output
    /// passes `outputLimit` bytes, every process is killed (result with timedOut or
    /// outputTruncated set). Fails when one cannot be started; those already started are then
    /// killed and reaped. The base class cannot bound processes and always fails (ENOSYS).
    virtual Result<PipelineResult> runPipeline(const std::vector<Command>& commands,
                                               Seconds timeout, std::size_t outputLimit);

    /// Runs `command`, writes `input` to its standard input (then closes it), collects its
    /// standard output, and waits for it. A process still running after `timeout` is killed
    /// (result with timedOut set), and so is one whose output passes 256 MiB (outputTruncated)
    /// and one still running when termination is requested (interrupted). Fails only when it
    /// cannot be started.
    virtual Result<ProcessResult> run(const Command& command, std::string_view input,
                                      Seconds timeout) = 0;

    /// Starts `command` as a ProcessChannel whose replies `framer` divides; `framer` must outlive
    /// the channel. Fails when it cannot be started; the base class keeps no process running and
    /// always fails (ENOSYS).
    virtual Result<std::unique_ptr<ProcessChannel>> startChannel(const Command& command,
                                                                 const Framer& framer);
};

inline Result<PipelineResult> ProcessLauncher::runPipeline(const std::vector<Command>&, Seconds,
                                                           std::size_t) {
    return std::unexpected(Error{ENOSYS, "pipeline", "this launcher cannot bound a pipeline"});
}

inline Result<std::unique_ptr<ProcessChannel>> ProcessLauncher::startChannel(const Command& command,
                                                                             const Framer&) {
    return std::unexpected(
        Error{ENOSYS, command.program.string(), "this launcher keeps no process running"});
}

}  // namespace quillary::platform
