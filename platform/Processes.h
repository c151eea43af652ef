#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quillary::platform {

/// One program and its arguments. No shell is ever involved: each argument reaches the program
/// exactly as given.
struct Command {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

/// The outcome of a process that was waited for.
struct ProcessResult {
    int exitStatus = -1;           // the exit code; -1 when killed by a signal
    bool timedOut = false;         // killed because it ran over its time
    bool outputTruncated = false;  // killed because its output passed the limit
    std::string output;            // everything it wrote to standard output
};

/// The outcome of a pipeline that was waited for.
struct PipelineResult {
    std::vector<int> exitStatuses;  // one per command, in order; -1 when killed by a signal
    bool timedOut = false;          // all were killed because the pipeline ran over its time
    bool outputTruncated = false;   // all were killed because the last output passed the limit
    std::string output;             // what the last command wrote, at most the limit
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
    /// reaps them all. Fails when one cannot be started (those already started are reaped).
    virtual Result<std::string> runPipeline(const std::vector<Command>& commands) = 0;

    /// Runs the commands joined by pipes like runPipeline, within bounds: when the whole run
    /// passes `timeout`, or the last output passes `outputLimit` bytes, every process is killed
    /// (result with timedOut or outputTruncated set). Fails when one cannot be started; those
    /// already started are then killed and reaped. The base class cannot bound processes and
    /// always fails (ENOSYS).
    virtual Result<PipelineResult> runBoundedPipeline(const std::vector<Command>& commands,
                                                      Seconds timeout, std::size_t outputLimit);

    /// Runs `command`, writes `input` to its standard input (then closes it), collects its
    /// standard output, and waits for it. A process still running after `timeout` is killed
    /// (result with timedOut set), and so is one whose output passes 256 MiB (outputTruncated).
    /// Fails only when it cannot be started.
    virtual Result<ProcessResult> run(const Command& command, std::string_view input,
                                      Seconds timeout) = 0;
};

inline Result<PipelineResult> ProcessLauncher::runBoundedPipeline(const std::vector<Command>&,
                                                                  Seconds, std::size_t) {
    return std::unexpected(Error{ENOSYS, "pipeline", "this launcher cannot bound a pipeline"});
}

}  // namespace quillary::platform
