#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/SignatureUpdate.h"
#include "platform/Error.h"

namespace quillary::admin {

/// How the agent's last update went, as the status file keeps it for device management and
/// monitoring. The file is JSON; docs/admin.md documents its fields.
struct UpdateStatus {
    std::string time;     // when the update ended: local time, ISO 8601 with the UTC offset
    std::string trigger;  // "start", "timer", "menu", "trigger", "retry" or "network"
    std::string result;   // "success", "failure", "nothingAssigned" or "unusableConfiguration"
    int exitStatus = 1;   // what `--once` exits with for this result
    std::string server;   // the host asked; empty when no request was made
    int port = 0;         // its port; 0 when no request was made
    std::string address;  // the e-mail address asked for; empty when there was none
    std::vector<std::string> created;    // signatures written
    std::vector<std::string> unchanged;  // default signatures that already held their content
    std::vector<std::string> removed;    // signatures deleted by name
    bool removedAll = false;             // every signature was removed first
    double durationSeconds = 0;
    // What a failed update told the user: the alert's message (also when SuppressErrorMessages
    // kept it from showing), else the update's first "Error" log entry; empty after a success.
    std::string error;
    std::string errorEntry;    // the update's first "Error" log entry; empty when there was none
    std::string agentVersion;  // the version of the agent that ran the update, agentVersion()
    std::string lastSuccess;   // when the last successful update ended (this one or an earlier
                               // one, kept across failures); empty when none has succeeded

    bool operator==(const UpdateStatus&) const = default;
};

/// The agent's version, the one string of `--version`, the man page and the package's upstream
/// version: "1.0.0.1" (major, minor, patch, build number).
std::string agentVersion();

/// The status file's name for `outcome`: "success", "failure", "nothingAssigned",
/// "unusableConfiguration" (and "refused", which the file never holds).
std::string outcomeName(UpdateOutcome outcome);

/// The status of the update that ended at `end` with `result`; `previous` is the status file's
/// document before it (nothing when there was none), whose last success a failure keeps.
UpdateStatus updateStatusOf(const UpdateResult& result, std::chrono::system_clock::time_point end,
                            const std::optional<UpdateStatus>& previous = std::nullopt);

/// Writes the status of an update that has just ended to updateStatusPath(), keeping the last
/// success of the file it replaces; a refused update writes nothing. A file that cannot be
/// written gets a "Warning: " log entry.
void recordUpdateStatus(const UpdateResult& result);

/// $HOME/Library/Logs/Corvane Quillary Agent.status.json, beside the log.
std::filesystem::path updateStatusPath();

/// `time` as the status file writes it, "2024-06-03T14:05:09+02:00" in the local time zone.
std::string statusTime(std::chrono::system_clock::time_point time);

/// The status as its JSON document (one object, a line feed at the end). Never fails.
std::string updateStatusJson(const UpdateStatus& status);

/// A time as statusTime() writes it ("2024-06-03T14:05:09+02:00", also with "Z"); nothing when
/// `text` is not one.
std::optional<std::chrono::system_clock::time_point> parseStatusTime(std::string_view text);

/// The status in a JSON document (the fields `error`, `errorEntry`, `agentVersion` and
/// `lastSuccess` may be missing, as in the files of earlier agents); fails with what is wrong when
/// it is not one, or when "exitStatus" is not an integer from 0 to 255 or "port" not one from 0 to
/// 65535.
platform::Result<UpdateStatus> parseUpdateStatus(std::string_view json);

/// Replaces the status file atomically (a reader sees the old or the new one), creating its
/// folder. Fails with the file and the reason; the old file is then removed, so that no reader
/// takes an earlier result for this update's.
platform::Result<void> writeUpdateStatus(const std::filesystem::path& file,
                                         const UpdateStatus& status);

/// The status as one line for an extension attribute or a monitoring check, such as
/// "success 2024-06-03T14:05:09+02:00 timer: 3 created, 1 unchanged, 0 removed
/// (alice@example.com via signatures.example.com:5757, 0.8 s)"; after a failure followed by
/// ": " and the error, "; " and the first error entry when it says more, and "; last success "
/// with its time when there was one.
std::string updateStatusLine(const UpdateStatus& status);

}  // namespace quillary::admin
