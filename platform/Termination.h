#pragma once

namespace quillary::platform {

/// The request to end the process that SIGTERM, SIGINT and SIGHUP make once the handlers are
/// installed. Every wait that blocks the main thread (the main loop, connects, sends and reads,
/// directory lookups, script-object calls) also waits on terminationWaitFd() and gives up as
/// soon as it is readable, so the agent ends within moments wherever it is.

/// Installs the handlers (restarting interrupted calls). Idempotent; never fails.
void installTerminationHandlers();

/// Gives the three signals their default action back.
void restoreTerminationSignals();

/// Whether termination has been requested since the handlers were installed.
bool terminationRequested();

/// A descriptor that becomes readable once termination is requested and stays readable (never
/// read it); -1 until the handlers are installed. Safe to poll from any thread.
int terminationWaitFd();

/// Requests termination the way a signal does; safe from a signal handler.
void requestTermination();

/// Forgets a request, so a test that raised one in-process leaves the next test a process that
/// can wait again. For tests only: the running agent never takes a request back.
void resetTerminationForTesting();

}  // namespace quillary::platform
