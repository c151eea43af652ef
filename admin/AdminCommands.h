#pragma once

#include <cstdio>

#include "admin/UpdateRequestChannel.h"

namespace quillary::admin {

/// `--check-config [--strict] [--json]`: reports on the settings of this user and machine (see
/// checkConfig) to `out`. Writes nothing to the log or elsewhere and contacts nothing. Returns
/// the exit status: 0 when an update could run, 3 when it could not; with `strict`, 5 when it
/// could but the settings hold unknown keys, ignored values or warnings.
int runCheckConfig(bool json, bool strict, std::FILE* out);

/// `--status [--json]`: prints the status file of this user's last update to `out` (the
/// document itself with `json`, else one line) or, when there is none or it cannot be read,
/// says so on `err`. Returns 0 when the last update succeeded, else that update's exit status;
/// 1 without a readable status.
int runStatus(bool json, std::FILE* out, std::FILE* err);

/// `--update-now`, `--restart`, `--quit`: asks the agent running for this user (the holder of
/// the single-instance lock, through updateRequestSocketPath()) for an update as a timer tick
/// would run it, a restart or its end. Returns 0 when the agent took the request, 4 when no agent
/// runs, 1 when the agent refused it (an update still waits) or did not take it (also when one
/// runs but does not listen on the socket); says which on `out` or `err`.
int runAgentRequest(AgentRequest request, std::FILE* out, std::FILE* err);

}  // namespace quillary::admin
