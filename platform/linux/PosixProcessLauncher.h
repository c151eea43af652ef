#pragma once

#include "platform/Processes.h"

namespace quillary::platform {

/// Processes on POSIX with posix_spawn; running one and exchanging with a channel also end on a
/// termination request. Constructing one makes the process ignore SIGPIPE, so a child that stops
/// reading cannot kill the agent; children get the default disposition back.
class PosixProcessLauncher final : public ProcessLauncher {
  public:
    /// How long a channel's process may take to end once the channel is closed, before it is
    /// killed (it is waited for in the background).
    static constexpr std::chrono::seconds kChannelEndGrace{5};

    explicit PosixProcessLauncher(Seconds channelEndGrace = kChannelEndGrace);

    Result<void> startDetached(const Command& command) override;
    Result<PipelineResult> runPipeline(const std::vector<Command>& commands, Seconds timeout,
                                       std::size_t outputLimit) override;
    Result<ProcessResult> run(const Command& command, std::string_view input,
                              Seconds timeout) override;
    Result<std::unique_ptr<ProcessChannel>> startChannel(const Command& command,
                                                         const Framer& framer) override;

  private:
    Seconds channelEndGrace_;
};

}  // namespace quillary::platform
