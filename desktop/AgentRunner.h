#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

/// What runAgent returns when the agent is to start afresh: the program re-executes itself once
/// everything (the single-instance lock above all) is released. Never a process's exit status.
constexpr int kExitRestart = -2;

/// The environment variable that tells the program a restarting agent executes that it follows
/// one (its first update then waits a moment, see AppDelegate::firstUpdateDelay).
constexpr const char* kRestartedVariable = "QUILLARY_RESTARTED";

/// Runs the agent on `backend` until it terminates; with `once`, until the first update has
/// ended. Takes `--update-now`, `--restart` and `--quit` over the update-request socket; without
/// `once` it also restarts when a settings file it looked for appears, changes or goes, or its
/// program, private libraries or bundle are replaced. A restart or quit waits until no update runs
/// (an automatic update's failure alert is closed for it) and is logged ("Restarting: " or
/// "Quitting: " and why); a restart into a program that does not run yet is logged and tried
/// again later while this agent keeps running. Returns the process's exit status: for `once` 0
/// success, 1 failure (also when a signal ends it before the update has ended), 2 nothing
/// assigned, 3 unusable configuration; 70 when start-up stops with a fatal error; kExitRestart
/// for a restart.
int runAgent(AgentContext& context, Backend& backend, bool once);

/// `--autostart` before anything else runs: when none of the settings files exists, logs one
/// warning and waits (without polling, creating no folder) until one appears. Returns nothing to
/// go on with the start, or the exit status (0) when the agent was asked to terminate while it
/// waited ("Exiting" is then the last entry).
std::optional<int> waitForSettingsFile(const platform::Bundle& bundle);

/// Starts the agent afresh in this process: execv of the first of `programs` (the path it was
/// started as, then the file that ran) that can be executed, with `argv`, marked as restarted;
/// when none can, the image that runs now (/proc/self/exe), so the agent stays. Returns only
/// when even that fails, logging why, with the exit status 70.
int reexecute(const std::vector<std::string>& programs, char** argv);

/// Runs the agent with the headless backend.
int runHeadless(AgentContext& context, bool once);

/// `--dry-run [--json]` (see admin::runDryRun) on the headless backend's loop and processes,
/// as runHeadless composes them; prints to `out`. Returns the exit status `--once` would end with.
int runDryRun(bool json, std::FILE* out);

}  // namespace quillary::desktop
