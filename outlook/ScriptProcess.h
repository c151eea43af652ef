#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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

    /// Like send(), but logs nothing: for the agent's own questions (kSignatureDigests), whose
    /// failure only means that the answer is not known. Fails as send() does.
    platform::Result<std::string> ask(const std::filesystem::path& program,
                                      std::string_view selector,
                                      std::span<const std::string_view> arguments);

  private:
    platform::Result<std::string> call(const std::filesystem::path& program,
                                       std::string_view selector,
                                       std::span<const std::string_view> arguments, bool logs);

    platform::ProcessLauncher& launcher_;
    platform::ProcessLauncher::Seconds timeout_;
    std::map<std::string, std::string> environment_;
    std::filesystem::path program_;
    std::unique_ptr<platform::ProcessChannel> channel_;
};

}  // namespace quillary
