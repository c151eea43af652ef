#pragma once

#include <chrono>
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
/// The processes are started by the launcher the control is given; the library never makes one.
///
/// Choices where the job model leaves things open:
/// - A label or file name names one file in the LaunchAgents folder: one with a "/" (or ".",
///   "..", an empty one) fails with a `name` error instead of leading elsewhere.
/// - `readNamed`, `readAt` and `locate` read regular files only: a FIFO, device or folder that
///   carries a job file's name is refused (skipped by `locate`) and never blocks them.
/// - `write` replaces the file atomically (temporary file, then rename): a failed write keeps
///   the old job file and launchd never reads a half-written one. Over a symbolic link it
///   replaces the link's target and keeps the link. The folder is not created.
/// - `status` runs "launchctl list | grep -e PATTERN | cut -f1", where PATTERN matches a line
///   whose third tab-separated field is exactly the label (the label with its regular-expression
///   characters escaped, between the second tab and the line end). The output (newlines trimmed
///   at both ends) "-" is loaded, empty or not UTF-8 is unloaded, one decimal number is running
///   with that pid. Anything else (several lines, a text that is not a process id, more than
///   64 KiB of it, or grep or cut failing) fails with a `listing` error quoting at most 64 bytes
///   of it; so does a label with a line break or NUL, which no listing line can match alone.
///   Before answering unloaded, "launchctl list | grep -c -E -e WORD" checks that the label
///   does not stand in the listing as a word of its own (between white space or line ends;
///   a carriage return is white space): where it does (a listing without tabs, with CRLF line
///   ends, or with the label in another field), the answer is a `listing` error, not a
///   confident unloaded. A longer label that merely contains it is another job's. The
///   whole query has a time limit (10 s unless set), after which its processes are killed and a
///   `process` error is returned; when one tool cannot start, the ones already started are killed.
/// - When a tool cannot be started, `status`, `load`, `unload`, `start` and `stop` fail with a
///   `process` error carrying the platform's text; launchctl's own failures (exit status,
///   messages) are not detected, as it runs detached with the agent's output and error.
/// - `load` and `unload` pass the file's absolute path, so no file name reads as an option.
///   An argument holding a NUL (which would reach launchctl cut short) is a `process` error.
/// - `locate` walks the folder's entries sorted by name; the last match in that order wins.
class LaunchControl {
  public:
    using Seconds = platform::ProcessLauncher::Seconds;

    /// Where the three tools live; replaceable for tests and for systems that keep them elsewhere.
    struct ToolPaths {
        std::filesystem::path launchctl = "/bin/launchctl";
        std::filesystem::path grep = "/usr/bin/grep";
        std::filesystem::path cut = "/usr/bin/cut";
    };

    /// A control that starts the tools at their usual paths through `launcher`; without a
    /// launcher every launchctl operation fails with a process error. Never fails.
    explicit LaunchControl(std::shared_ptr<platform::ProcessLauncher> launcher);
    /// A control that starts the tools at `tools` through `launcher`. Never fails.
    LaunchControl(std::shared_ptr<platform::ProcessLauncher> launcher, ToolPaths tools);
    LaunchControl(const LaunchControl&) = delete;
    LaunchControl& operator=(const LaunchControl&) = delete;
    virtual ~LaunchControl() = default;

    /// The process-wide instance, created once on first use (thread-safe) without a launcher:
    /// whoever sets the process up gives it one with `setLauncher`.
    static LaunchControl& shared();

    /// Replaces the launcher (null: none); not synchronised, so set it before operations run.
    void setLauncher(std::shared_ptr<platform::ProcessLauncher> launcher) {
        launcher_ = std::move(launcher);
    }

    /// The tool paths in use. Never fails.
    const ToolPaths& toolPaths() const { return tools_; }
    /// Replaces the tool paths; not synchronised, so set them before the operations run.
    void setToolPaths(ToolPaths tools) { tools_ = std::move(tools); }

    /// How long `status` and `unloadAndWait` may take. Never fails.
    Seconds timeLimit() const { return timeLimit_; }
    /// Replaces that time limit; not synchronised, so set it before the operations run.
    void setTimeLimit(Seconds limit) { timeLimit_ = limit; }

    /// The user's Library + "/LaunchAgents" (follows HOME); nothing is examined or created.
    virtual std::filesystem::path launchAgentsDirectory() const;

    /// Reads the file `fileName` (taken unchanged, no extension added) in the LaunchAgents
    /// folder. Fails with a name error when it is not one path component, else like `readAt`.
    virtual std::expected<LaunchAgent, LaunchError> readNamed(std::string_view fileName) const;
    /// Reads a job record from `location` and sets its url to it. Fails with a fileSystem error
    /// when it is not a regular file or cannot be read, a decoding error (its text prefixed by
    /// the file) when it is not a valid job record.
    virtual std::expected<LaunchAgent, LaunchError> readAt(
        const std::filesystem::path& location) const;

    /// Writes `agent` to label + ".plist" in the LaunchAgents folder. Fails with a name error
    /// when that is not one path component, else like `writeAt`.
    virtual std::expected<void, LaunchError> write(LaunchAgent& agent) const;
    /// Writes `agent` to `fileName` (taken unchanged) in the LaunchAgents folder. Fails with a
    /// name error when it is not one path component, else like `writeAt`.
    virtual std::expected<void, LaunchError> writeNamed(LaunchAgent& agent,
                                                        std::string_view fileName) const;
    /// Writes `agent` as an XML property list to `location`, with ".plist" appended unless its
    /// extension is exactly "plist", and then sets the record's url to that file. Fails with an
    /// encoding error (text XML cannot carry) or a fileSystem error (the folder must exist),
    /// leaving the record and any old file unchanged.
    virtual std::expected<void, LaunchError> writeAt(LaunchAgent& agent,
                                                     const std::filesystem::path& location) const;

    /// Sets `agent`'s url to the last non-hidden regular file of the LaunchAgents folder (by
    /// name) whose job label equals its label; entries that cannot be read or decoded are
    /// skipped, and with no match the url is unchanged. Fails with a fileSystem error when the
    /// folder cannot be listed.
    virtual std::expected<void, LaunchError> locate(LaunchAgent& agent) const;

    /// Starts "launchctl load PATH" for the record's file without waiting. Fails with urlNotSet
    /// when the url is absent (nothing started), or a process error when launchctl cannot start.
    std::expected<void, LaunchError> load(const LaunchAgent& agent) const;
    /// Starts "launchctl unload PATH" likewise; fails like `load`.
    std::expected<void, LaunchError> unload(const LaunchAgent& agent) const;
    /// Runs "launchctl unload PATH" and waits until it has ended, for at most the time limit.
    /// Fails like `load`, or with a process error when it runs longer (it is then killed).
    std::expected<void, LaunchError> unloadAndWait(const LaunchAgent& agent) const;
    /// Starts "launchctl start LABEL" without waiting; fails only when launchctl cannot start.
    std::expected<void, LaunchError> start(const LaunchAgent& agent) const;
    /// Starts "launchctl stop LABEL" without waiting; fails only when launchctl cannot start.
    std::expected<void, LaunchError> stop(const LaunchAgent& agent) const;
    /// Asks launchd for the job's status through the three-tool pipeline. Fails with a process
    /// error when a tool cannot start or the time limit passes, a listing error when the
    /// output is not one status or a filter fails (see the class comment).
    std::expected<AgentStatus, LaunchError> status(const LaunchAgent& agent) const;

    /// The grep pattern that matches the launchctl list line of the job `label` alone. Never
    /// fails.
    static std::string statusPattern(std::string_view label);
    /// The grep -E pattern that matches a line holding `label` as a word of its own. Never
    /// fails.
    static std::string wordPattern(std::string_view label);
    /// The status that the pipeline's output `output` stands for; fails as `status` does.
    static std::expected<AgentStatus, LaunchError> statusFromListing(std::string_view output);

  private:
    // The status when no line of the tab form names `label`: unloaded, or a listing error when
    // the label occurs in the listing all the same.
    std::expected<AgentStatus, LaunchError> unlistedStatus(const std::string& label) const;
    std::expected<void, LaunchError> launch(std::string_view verb, std::string argument) const;
    std::expected<std::string, LaunchError> jobPath(const LaunchAgent& agent) const;

    std::shared_ptr<platform::ProcessLauncher> launcher_;
    ToolPaths tools_;
    Seconds timeLimit_{10};
};

}  // namespace quillary::launchd
