#pragma once

#include <cstdio>
#include <functional>
#include <optional>

#include "platform/Bundle.h"
#include "platform/DesktopServices.h"
#include "platform/DesktopUi.h"
#include "platform/MainQueue.h"
#include "platform/SingleInstanceLock.h"
#include "platform/UserDefaults.h"

namespace quillary::desktop {

/// What a desktop backend hands the agent: its main queue, its user interface and services, and
/// its loop.
struct Backend {
    platform::MainQueue& queue;
    platform::DesktopUi& ui;
    platform::DesktopServices& services;
    std::function<void()> run;
};

/// The process's bundle and user defaults, made once by the program before any backend.
struct AgentContext {
    platform::Bundle bundle{platform::Bundle::locateMain()};
    platform::UserDefaults defaults;

    /// Finds the bundle, opens the user defaults (warnings go to the log) and points the shared
    /// settings at this process's folders.
    AgentContext();
};

/// The exit status of an agent that found another one running for the same user.
constexpr int kExitAnotherAgentRunning = 4;

/// One agent per user, given the lock this process tried to take (it must stay alive for the
/// whole run). When another agent holds it: logs "Warning: another Quillary Agent is already
/// running for this user (pid N)", says so on standard error and returns the exit status, 0, or
/// kExitAnotherAgentRunning with `once`. Nothing when this process may run, also when the lock
/// cannot be taken at all (a warning says so: an unusable Library does not stop the agent).
std::optional<int> refuseSecondAgent(const platform::SingleInstanceLock& lock, bool once);

/// Runs the agent on `backend` until it terminates; with `once`, until the first update has
/// ended. Returns the process's exit status: for `once` 0 success, 1 failure (also when a signal
/// ends it before the update has ended), 2 nothing assigned, 3 unusable configuration; 70 when
/// start-up stops with a fatal error.
int runAgent(AgentContext& context, Backend& backend, bool once);

/// Runs the agent with the headless backend.
int runHeadless(AgentContext& context, bool once);

/// `--dry-run [--json]` (see admin::runDryRun) on the headless backend's loop and processes,
/// as runHeadless composes them; prints to `out`. Returns the exit status `--once` would end with.
int runDryRun(bool json, std::FILE* out);

}  // namespace quillary::desktop
