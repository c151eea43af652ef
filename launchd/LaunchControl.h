#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "launchd/AgentStatus.h"
#include "launchd/LaunchAgent.h"
#include "launchd/LaunchError.h"
#include "platform/Processes.h"

namespace quillary::launchd {

/// Stores job records as XML property lists in the user's LaunchAgents folder, reads them back,
/// finds a record's file, and drives launchd through launchctl. Errors go back to the caller;
/// nothing is logged. No shell is involved: labels and paths reach the tools as single arguments.
///
/// Choices where the job model leaves things open:
/// - `status` runs "launchctl list | grep -e LABEL | cut -f1". The "-e" keeps a label that begins
///   with "-" a search pattern instead of an option of grep. The output (newlines trimmed at
///   both ends) "-" is loaded, empty or not UTF-8 is unloaded, one decimal number is running
///   with that pid. Anything else, notably several lines because the label as a pattern also
///   matched other jobs, or a text that is not a process id, fails with a `listing` error that
///   carries the text: guessing which line is the job's would give wrong answers.
/// - When a tool cannot be started, `status`, `load`, `unload`, `start` and `stop` fail with a
///   `process` error carrying the platform's text; launchctl's own failures (exit status,
///   messages) are not detected, as it runs detached with the agent's output and error.
/// - `load` and `unload` pass the file's absolute path, so no file name reads as an option.
/// - `write` replaces the file atomically (temporary file, then rename): a failed write keeps
///   the old job file and launchd never reads a half-written one. The folder is not created.
/// - `locate` walks the folder's entries sorted by name; the last match in that order wins.
class LaunchControl {
  public:
    /// Where the three tools live; replaceable for tests and for systems that keep them elsewhere.
    struct ToolPaths {
        std::filesystem::path launchctl = "/bin/launchctl";
        std::filesystem::path grep = "/usr/bin/grep";
        std::filesystem::path cut = "/usr/bin/cut";
    };

    /// A control that starts the tools at their usual paths through `launcher` (not null).
    /// Never fails.
    explicit LaunchControl(std::shared_ptr<platform::ProcessLauncher> launcher);
    /// A control that starts the tools at `tools` through `launcher` (not null). Never fails.
    LaunchControl(std::shared_ptr<platform::ProcessLauncher> launcher, ToolPaths tools);
    LaunchControl(const LaunchControl&) = delete;
    LaunchControl& operator=(const LaunchControl&) = delete;
    virtual ~LaunchControl() = default;

    /// The process-wide instance on the POSIX launcher, created once on first use (thread-safe).
    static LaunchControl& shared();

    /// The tool paths in use. Never fails.
    const ToolPaths& toolPaths() const { return tools_; }
    /// Replaces the tool paths; not synchronised, so set them before the operations run.
    void setToolPaths(ToolPaths tools) { tools_ = std::move(tools); }

    /// The user's Library + "/LaunchAgents" (follows HOME); nothing is examined or created.
    virtual std::filesystem::path launchAgentsDirectory() const;

    /// Reads the file `fileName` (taken unchanged, no extension added) in the LaunchAgents
    /// folder; fails like `read` by location.
    virtual std::expected<std::shared_ptr<LaunchAgent>, LaunchError> read(
        const std::string& fileName) const;
    /// Reads a job record from `location` and sets its url to it. Fails with a fileSystem error
    /// when the file cannot be read, a decoding error when it is not a valid job record.
    virtual std::expected<std::shared_ptr<LaunchAgent>, LaunchError> read(
        const std::filesystem::path& location) const;
    /// A file name given as a literal; same as `read(std::string)`.
    std::expected<std::shared_ptr<LaunchAgent>, LaunchError> read(const char* fileName) const {
        return read(std::string(fileName));
    }

    /// Writes `agent` to label + ".plist" in the LaunchAgents folder; fails like `write` to a
    /// location.
    virtual std::expected<void, LaunchError> write(LaunchAgent& agent) const;
    /// Writes `agent` to `fileName` (taken unchanged) in the LaunchAgents folder; fails like
    /// `write` to a location.
    virtual std::expected<void, LaunchError> write(LaunchAgent& agent,
                                                   const std::string& fileName) const;
    /// Writes `agent` as an XML property list to `location`, with ".plist" appended unless its
    /// extension is exactly "plist", and then sets the record's url to that file. Fails with an
    /// encoding or fileSystem error (the folder must exist), leaving the record and any old
    /// file unchanged.
    virtual std::expected<void, LaunchError> write(LaunchAgent& agent,
                                                   const std::filesystem::path& location) const;
    /// A file name given as a literal; same as `write(agent, std::string)`.
    std::expected<void, LaunchError> write(LaunchAgent& agent, const char* fileName) const {
        return write(agent, std::string(fileName));
    }

    /// Sets `agent`'s url to the last non-hidden file of the LaunchAgents folder (by name) whose
    /// job label equals its label; files that cannot be read or decoded are skipped, and with no
    /// match the url is unchanged. Fails with a fileSystem error when the folder cannot be listed.
    virtual std::expected<void, LaunchError> locate(LaunchAgent& agent) const;

    /// Starts "launchctl load PATH" for the record's file without waiting. Fails with urlNotSet
    /// when the url is absent (nothing started), or a process error when launchctl cannot start.
    std::expected<void, LaunchError> load(const LaunchAgent& agent) const;
    /// Starts "launchctl unload PATH" likewise; fails like `load`.
    std::expected<void, LaunchError> unload(const LaunchAgent& agent) const;
    /// Starts "launchctl start LABEL" without waiting; fails only when launchctl cannot start.
    std::expected<void, LaunchError> start(const LaunchAgent& agent) const;
    /// Starts "launchctl stop LABEL" without waiting; fails only when launchctl cannot start.
    std::expected<void, LaunchError> stop(const LaunchAgent& agent) const;
    /// Asks launchd for the job's status through the three-tool pipeline (blocks until its
    /// output ends). Fails with a process error when a tool cannot start, or a listing error
    /// when the output is not one status (see the class comment).
    std::expected<AgentStatus, LaunchError> status(const LaunchAgent& agent) const;

    /// The status that the pipeline's output `output` stands for; fails as `status` does.
    static std::expected<AgentStatus, LaunchError> statusFromListing(std::string_view output);

  private:
    std::expected<void, LaunchError> launch(std::string_view verb, std::string argument) const;

    std::shared_ptr<platform::ProcessLauncher> launcher_;
    ToolPaths tools_;
};

}  // namespace quillary::launchd
