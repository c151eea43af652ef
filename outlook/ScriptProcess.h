#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Processes.h"

namespace quillary {

/// The running script object that the calls of one bridge share: the program started once with
/// "--serve" (see ScriptObjectWire.h), started again for the next call after it failed or was
/// stopped, and ended with this object. Every call is bounded by its time limit and ends at once
/// when termination of the agent is requested.
class ScriptProcess {
  public:
    /// `launcher` must outlive the object; `timeout` bounds each call; the program gets
    /// `environment` on top of the agent's own.
    ScriptProcess(platform::ProcessLauncher& launcher, platform::ProcessLauncher::Seconds timeout,
                  std::map<std::string, std::string> environment = {});

    /// Sends `selector` with `arguments` to `program` and returns its result text. Every note the
    /// script gives (and every line on its standard error) goes into the log: a line that begins
    /// "Warning: " as it stands, any other as "Error: " + the line. Fails, with an "Error: " entry
    /// saying why unless the script's own lines do, when the script cannot be started, reports a
    /// failure, breaks the framing, ends, runs over its time or is stopped for termination.
    platform::Result<std::string> send(const std::filesystem::path& program,
                                       std::string_view selector,
                                       std::span<const std::string_view> arguments);

    /// Starts `program` now, so that the first call finds it running; nothing when it runs
    /// already. Logs nothing: a start that fails is tried again, and logged, by the first call.
    void start(const std::filesystem::path& program);

    /// The variables the program gets on top of the agent's own.
    const std::map<std::string, std::string>& environment() const { return environment_; }

    /// How long the agent's own questions may take: a script object that does not know one
    /// may read it and never answer.
    static constexpr std::chrono::seconds kQuestionTimeout{5};

    /// The answer to one of the agent's own questions: the result text and what the script
    /// object said beside it (the lines of its standard error, then its notes), not logged.
    struct Answer {
        std::string result;
        std::vector<std::string> notes;
    };

    /// Like send(), but logs nothing and waits at most `timeout`: for the agent's own questions
    /// (kSignatureDigests, kCreateSignatures), which a script object that does not know them
    /// answers with a failure. Fails as send() does; a question that ran over its time fails
    /// with AppleScriptProtocol::kTimedOut.
    platform::Result<Answer> ask(const std::filesystem::path& program, std::string_view selector,
                                 std::span<const std::string_view> arguments,
                                 platform::ProcessLauncher::Seconds timeout = kQuestionTimeout);

    /// Whether the script object has refused a kCreateSignatures batch in this bridge, so that
    /// no other is sent. Never fails.
    bool refusesBatches() const { return refusesBatches_; }
    /// Remembers that the script object takes no kCreateSignatures batch. Never fails.
    void refuseBatches() { refusesBatches_ = true; }

    /// Logs one line a script object gave: "Warning: " lines as they stand, any other as
    /// "Error: " + the line. Never fails.
    static void logNote(std::string_view line);

  private:
    // Starts `program` unless it runs already; fails when it cannot be started.
    platform::Result<void> launch(const std::filesystem::path& program);
    platform::Result<Answer> call(const std::filesystem::path& program, std::string_view selector,
                                  std::span<const std::string_view> arguments, bool logs,
                                  platform::ProcessLauncher::Seconds timeout);

    platform::ProcessLauncher& launcher_;
    platform::ProcessLauncher::Seconds timeout_;
    std::map<std::string, std::string> environment_;
    std::filesystem::path program_;
    std::unique_ptr<platform::ProcessChannel> channel_;
    bool refusesBatches_ = false;
};

}  // namespace quillary
