#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "admin/UpdateRequestChannel.h"

namespace quillary::admin {

/// `--check-config [--strict] [--json]`: reports on the settings of this user and machine (see
/// checkConfig) to `out`. Writes nothing to the log or elsewhere and contacts nothing. Returns
/// the exit status: 0 when an update could run, 3 when it could not; with `strict`, 5 when it
/// could but the settings hold unknown keys, ignored values or warnings.
int runCheckConfig(bool json, bool strict, std::FILE* out);

/// What `--status` is asked for.
struct StatusRequest {
    bool json = false;
    std::optional<std::chrono::seconds> maxAge;  // `--max-age`: fail when the update is older
    std::string user;  // `--user`: whose status (their HOME from the password database); empty:
                       // this process's user, under $HOME
};

/// The exit statuses of `--status` beyond an update's own (0 to 3, and 1 for a status file that
/// cannot be read).
inline constexpr int kStatusNoUpdateYet = 6;   // no status file: no update has run yet
inline constexpr int kStatusTooOld = 7;        // it succeeded, but longer ago than `--max-age`
inline constexpr int kStatusUnknownUser = 64;  // `--user` names no user

/// A duration as `--max-age` takes it: a positive whole number and a unit, "s", "m", "h" or "d"
/// ("90m", "2h", "1d"); nothing for anything else.
std::optional<std::chrono::seconds> parseMaxAge(std::string_view text);

/// `--status [--json] [--max-age D] [--user NAME]`: prints the status file of the user's last
/// update to `out` (for NAME read with NAME's rights when root asks, never through a link, and
/// only when NAME owns it), one line or (with `json`) one JSON document in every case (the status
/// file's fields, whether an agent runs now, and the outcome of this check), and says on `err` what
/// keeps it from reporting a success. Returns 0 when the last update succeeded (within
/// `maxAge`), else that update's exit status; 1 when the status file cannot be read,
/// kStatusNoUpdateYet, kStatusTooOld or kStatusUnknownUser.
int runStatus(const StatusRequest& request, std::FILE* out, std::FILE* err);

/// `--update-now`, `--restart`, `--quit` [`--user NAME`]: asks the agent running for this user,
/// or for NAME (their HOME from the password database, reached with their rights when root asks),
/// through the holder of the single-instance lock's updateRequestSocketPath(), for an update as
/// a timer tick would run it, a restart or its end. Returns 0 when the agent took the request, 4
/// when no agent runs, 1 when the agent refused it (an update still waits) or did not take it
/// (also when one runs but does not listen on the socket), kStatusUnknownUser for an unknown
/// NAME; says which on `out` or `err`.
int runAgentRequest(AgentRequest request, const std::string& user, std::FILE* out, std::FILE* err);

}  // namespace quillary::admin
