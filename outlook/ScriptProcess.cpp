/*
 * Keeps one script program running behind a channel and exchanges framed requests with it. send
 * and ask both go through call, which launches the program if needed, makes the exchange, sorts
 * out its outcome and decodes the reply; send logs what goes wrong, ask stays quiet and hands the
 * notes back with a successful answer. The channel is reused from call to call while it runs the
 * same program, and is dropped after a failed exchange or an undecodable reply so that the next
 * call starts afresh. The error code tells callers whether the request may have taken effect.
 */
#include "outlook/ScriptProcess.h"

#include <algorithm>
#include <utility>

#include "mailclient/ScriptObjectWire.h"
#include "outlook/AppleScriptProtocol.h"
#include "platform/Termination.h"
#include "settings/Log.h"

namespace quillary {

namespace {

// Logs each line of a script's standard error (when `logs` is set, else keeps it in `kept`);
// returns how many there were.
std::size_t logLines(std::string_view text, bool logs, std::vector<std::string>& kept) {
    // Counts only lines with text, because call takes a count above zero to mean that the script
    // has explained its failure. "a\r\n\r\nb" counts 2: the middle line is empty once its carriage
    // return is gone, and "b" needs no line feed.
    std::size_t count = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) {
            if (logs)
                ScriptProcess::logNote(line);
            else
                kept.emplace_back(line);
            ++count;
        }
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return count;
}

// A failed call: logs why unless the script object's own lines have, or the call is quiet.
// `code` tells whether the call may have reached the mail client (AppleScriptProtocol).
std::unexpected<platform::Error> failed(std::string_view selector, std::string message,
                                        bool explained,
                                        int code = AppleScriptProtocol::kNotReached) {
    // The message travels in the error even when it is not logged, so a quiet caller can still
    // report it.
    if (!explained) log("Error: " + message);
    return std::unexpected(platform::Error{code, std::string(selector), std::move(message)});
}

}  // namespace

// A line marked as a warning keeps its own prefix; any other line becomes an error entry.
void ScriptProcess::logNote(std::string_view line) {
    if (line.starts_with("Warning: "))
        log(line);
    else
        log("Error: " + std::string(line));
}

ScriptProcess::ScriptProcess(platform::ProcessLauncher& launcher,
                             platform::ProcessLauncher::Seconds timeout,
                             std::map<std::string, std::string> environment)
    : launcher_(launcher), timeout_(timeout), environment_(std::move(environment)) {}

// The notes can be dropped here because call has logged them already.
platform::Result<std::string> ScriptProcess::send(const std::filesystem::path& program,
                                                  std::string_view selector,
                                                  std::span<const std::string_view> arguments) {
    auto answer = call(program, selector, arguments, true, timeout_);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return std::move(answer->result);
}

// The caller's timeout can shorten the wait but not extend it: with a timeout_ of 30 seconds,
// asking for 60 waits 30 and asking for 10 waits 10.
platform::Result<ScriptProcess::Answer> ScriptProcess::ask(
    const std::filesystem::path& program, std::string_view selector,
    std::span<const std::string_view> arguments, platform::ProcessLauncher::Seconds timeout) {
    return call(program, selector, arguments, false, std::min(timeout, timeout_));
}

// Launches ahead of the first request. A failure is ignored here because the next call launches
// again and reports its own error.
void ScriptProcess::start(const std::filesystem::path& program) {
    if (!platform::terminationRequested()) (void)launch(program);
}

platform::Result<void> ScriptProcess::launch(const std::filesystem::path& program) {
    // A program that has ended, or a different path, needs a new channel.
    if (channel_ && channel_->running() && program == program_) return {};
    // Cleared before the new start, so a failed launch leaves channel_ null and the next call
    // tries again instead of using the old program.
    channel_.reset();
    auto started = launcher_.startChannel(
        {program, {std::string(scriptwire::kServeOption)}, environment_}, scriptwire::framer());
    if (!started) return std::unexpected(std::move(started.error()));
    channel_ = std::move(*started);
    program_ = program;
    return {};
}

platform::Result<ScriptProcess::Answer> ScriptProcess::call(
    const std::filesystem::path& program, std::string_view selector,
    std::span<const std::string_view> arguments, bool logs,
    platform::ProcessLauncher::Seconds timeout) {
    const std::string name(selector);
    // A quiet call's failure counts as explained: nothing is logged for it.
    const bool quiet = !logs;
    // Tested before launch, so an exiting agent starts no new program. This failure and a failed
    // launch both carry kNotReached: nothing was sent.
    if (platform::terminationRequested())
        return failed(selector,
                      "the script object was not started for " + name + ": the agent is exiting",
                      quiet);
    if (auto started = launch(program); !started)
        return failed(
            selector,
            "cannot run the script object for " + name + ": " + started.error().describe(), quiet);
    std::string frames;
    const auto request = scriptwire::frameRequest(selector, arguments, frames);
    auto exchanged = channel_->exchange(request, timeout);
    if (!exchanged) {
        // The exchange itself failed, so the channel is given up and the next call launches a new
        // one.
        channel_.reset();
        return failed(
            selector,
            "cannot reach the script object for " + name + ": " + exchanged.error().describe(),
            quiet);
    }
    Answer answer;
    // logLines has to stay on the left of the `||`: with `quiet` first, a quiet call would skip it
    // and lose the lines meant for answer.notes.
    const bool explained = logLines(exchanged->errorOutput, logs, answer.notes) > 0 || quiet;
    // From here on the request was on its way: a failure without an answer leaves open what the
    // script object did with it.
    constexpr int unknown = AppleScriptProtocol::kOutcomeUnknown;
    using enum platform::ChannelOutcome;
    // Only `replied` goes on to the decoding. A time-out, an interruption and a malformed answer
    // are logged even when the script wrote lines of its own; only `ended` lets those lines stand
    // as the explanation.
    switch (exchanged->outcome) {
        case replied:
            break;
        // Has its own code, apart from `unknown`, so that a caller can tell slowness from the
        // other failures, as createSignatures does for its warning.
        case timedOut:
            return failed(selector,
                          "the script object did not finish " + name + " in time and was stopped",
                          quiet, AppleScriptProtocol::kTimedOut);
        case interrupted:
            return failed(selector,
                          "the script object was stopped during " + name + ": the agent is exiting",
                          quiet, unknown);
        case malformed:
            return failed(selector,
                          "the script object's answer to " + name + " was not framed correctly",
                          quiet, unknown);
        // Exit status 0 is a failure here too, since the program ended without a reply; a negative
        // status is reported as killed.
        case ended:
            return failed(selector,
                          exchanged->exitStatus >= 0
                              ? "the script object ended during " + name + " with exit status " +
                                    std::to_string(exchanged->exitStatus)
                              : "the script object was killed during " + name,
                          explained, unknown);
    }
    auto reply = scriptwire::decodeReply(exchanged->reply);
    if (!reply) {
        // The exchange counted as replied, so the program may still be running; without the reset,
        // launch would reuse this channel.
        channel_.reset();
        return failed(selector,
                      "the script object's answer to " + name + " was not framed correctly", quiet,
                      unknown);
    }
    // Notes are logged before success is looked at, so a failure does not log them twice. With the
    // notes "Warning: x" then "store full", the error message is "store full"; in the reverse
    // order the last note is a warning and the general message is used. Either way the code is
    // kNotReached, as the script object itself said that it failed.
    for (std::string_view note : reply->notes) {
        if (logs)
            logNote(note);
        else
            answer.notes.emplace_back(note);
    }
    // The store's own reason comes last among the notes of a failure.
    if (!reply->success)
        return reply->notes.empty() || reply->notes.back().starts_with("Warning: ")
                   ? failed(selector, "the script object could not do " + name,
                            explained || !reply->notes.empty())
                   : failed(selector, std::string(reply->notes.back()), true);
    // Reached only on success; in a logging call answer.notes is still empty here.
    answer.result = std::string(reply->result);
    return answer;
}

}  // namespace quillary
