#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quillary::admin {

/// What the running agent is waiting for, as `--status --json` shows it beside the last update:
/// kept in a small file beside the status file, written when it changes.
struct AgentState {
    /// "waitingForSettings" (`--autostart` with no settings file), "alert" (an update's failure
    /// alert waits to be dismissed), "waitingForRetry" (an automatic update failed for a cause
    /// that may pass; `nextRetry` says when it runs again) or "idle".
    std::string state;
    std::string nextRetry;  // statusTime() of the next retry; empty when none is armed
    long pid = 0;           // the agent that wrote it

    bool operator==(const AgentState&) const = default;
};

/// $HOME/Library/Logs/Corvane Quillary Agent.state.json, beside the status file.
std::filesystem::path agentStatePath();

/// Replaces the file with `state` for this process (a reader sees the old or the new one), the
/// user's own (0600); nothing is said when it cannot be written, as the status file says more.
void recordAgentState(const std::string& state,
                      std::optional<std::chrono::system_clock::time_point> nextRetry = {});

/// The state in `json`; nothing when it is not one.
std::optional<AgentState> parseAgentState(const std::string& json);

}  // namespace quillary::admin
