#pragma once

#include "platform/Processes.h"

namespace quillary::platform {

/// Processes on POSIX with posix_spawn. Constructing one makes the process ignore SIGPIPE, so a
/// child that stops reading cannot kill the agent; children get the default disposition back.
class PosixProcessLauncher final : public ProcessLauncher {
  public:
    PosixProcessLauncher();

    Result<void> startDetached(const Command& command) override;
    Result<std::string> runPipeline(const std::vector<Command>& commands) override;
    Result<PipelineResult> runBoundedPipeline(const std::vector<Command>& commands, Seconds timeout,
                                              std::size_t outputLimit) override;
    Result<ProcessResult> run(const Command& command, std::string_view input,
                              Seconds timeout) override;
};

}  // namespace quillary::platform
