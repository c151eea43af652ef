/*
 * Carries out the administration commands: checking the settings, showing how the last update
 * ended, and handing a request to the running agent. The last two first look up a named user in
 * the password database and take on their HOME and, for root, their rights; only then are the
 * per-user paths worked out. For the status, the file is judged into one StatusCheck that fixes
 * the exit status and the problem before anything is printed, and the lock is asked separately.
 * The changed HOME and effective ids are not put back, so these commands suit a process that ends
 * afterwards.
 */
#include "admin/AdminCommands.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "admin/AgentState.h"
#include "admin/ConfigCheck.h"
#include "admin/ConfigReportOutput.h"
#include "admin/UpdateRequestChannel.h"
#include "admin/UpdateStatus.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SingleInstanceLock.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"

namespace quillary::admin {

int runCheckConfig(bool json, bool strict, std::FILE* out) {
    const platform::Bundle bundle(platform::Bundle::locateMain());
    // No UserDefaults object: opening one may keep a copy of an unreadable file.
    ConfigReport report =
        checkConfig(ConfigSources::fromPlatform(bundle.name(), nullptr),
                    platform::UserDefaults::standardPath(bundle), platform::homeDirectory());
    // Must be set before the report is printed or its exit status taken: the renderers and
    // exitStatus() all read it, and checkConfig leaves it false.
    report.strict = strict;
    const std::string text = json ? configReportJson(report) : configReportText(report);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return report.exitStatus();
}

// The last character is the unit and all before it must be digits: "90m" gives a count of 90 and a
// unit of 60, so 5400 seconds. Signs, spaces and fractions fail the digit test.
std::optional<std::chrono::seconds> parseMaxAge(std::string_view text) {
    // Two characters are the least that hold a digit and a unit. Twelve leave at most 11 digits,
    // so the largest product, 99999999999 days in seconds, is about 8.6e15 and fits a long long;
    // the loop and the multiplication rely on this limit instead of checking for overflow.
    if (text.size() < 2 || text.size() > 12) return std::nullopt;
    long long count = 0;
    for (const char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + (c - '0');
    }
    long long unit = 0;
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            return std::nullopt;
    }
    // Refuses zero in each spelling, "0s" as well as "00d".
    if (count == 0) return std::nullopt;
    return std::chrono::seconds(count * unit);
}

namespace {

using Json = nlohmann::ordered_json;

// Bytes that are not valid UTF-8, which a path or a user name may hold, are replaced; by default
// dump() would throw on them.
std::string document(const Json& json) {
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Whether an agent holds the user's single-instance lock; `known` is false when the lock cannot
// be read (another user's, for anyone but root).
struct RunningAgent {
    bool known = true;
    std::optional<long> pid;

    static RunningAgent now() {
        const auto lock = platform::SingleInstanceLock::standardPath();
        RunningAgent agent;
        agent.pid = platform::SingleInstanceLock::runningAgent(lock);
        // Evaluated from left to right, so errno is looked at only after access() has failed. A
        // missing lock file is a definite "no agent", while a failure such as EACCES leaves
        // `known` false.
        agent.known =
            agent.pid || ::access(lock.c_str(), R_OK) == 0 || errno == ENOENT || errno == ENOTDIR;
        return agent;
    }
    std::string describe() const {
        if (pid) return "an agent runs (pid " + std::to_string(*pid) + ")";
        return known ? "no agent runs"
                     : "whether an agent runs cannot be told (the lock is not readable)";
    }
};

// Takes on `entry`'s user for the rest of the command: their HOME, and when root asks, their
// rights, so that a link under their home reaches nothing they could not read themselves. Fails
// with why the rights could not be taken.
platform::Result<void> actAsUser(const passwd& entry) {
    ::setenv("HOME", entry.pw_dir, 1);
    // Anyone but root keeps their own rights and changes only HOME; the system then decides
    // whether they may read the other user's files.
    if (::geteuid() != 0 || entry.pw_uid == 0) return {};
    // The user id goes last: once it is no longer root's, the groups could not be changed any
    // more. Clearing the supplementary groups drops root's, and the user's own are not added. The
    // chain stops at the first failure, so errno belongs to that call.
    if (::setgroups(0, nullptr) != 0 || ::setegid(entry.pw_gid) != 0 ||
        ::seteuid(entry.pw_uid) != 0)
        return std::unexpected(
            platform::Error::fromErrno(errno, entry.pw_name, "cannot take the user's rights"));
    return {};
}

// The status file's text: never through a link, only a file of this process's (effective)
// user, at most 1 MiB. Fails with why.
platform::Result<std::string> readOwnStatusFile(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a link only as the last part of the path; directories on the way may
    // still be links. O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(platform::Error::fromErrno(errno, file.string(), "cannot open"));
    struct stat info {};
    platform::Result<std::string> text;
    // The type and owner are taken from the descriptor, so they describe the file that was opened
    // even if the name is replaced meanwhile. The descriptor has to stay open until the read is
    // done, because the /proc/self/fd path exists only that long.
    if (::fstat(fd, &info) != 0)
        text = std::unexpected(platform::Error::fromErrno(errno, file.string(), "cannot inspect"));
    else if (!S_ISREG(info.st_mode))
        text = platform::readWholeFile(file);  // which refuses it, saying what it is
    else if (info.st_uid != ::geteuid())
        text = std::unexpected(platform::Error{EPERM, file.string(), "is not the user's own file"});
    else  // the file opened, not whatever the name may point to by now
        text = platform::readWholeFile("/proc/self/fd/" + std::to_string(fd), std::size_t{1} << 20);
    ::close(fd);
    return text;
}

// What the status file says, and what --status makes of it.
struct StatusCheck {
    // Set whenever the file could be parsed, also for an update that failed; runStatus tells "no
    // status" from "a bad one" by it.
    std::optional<UpdateStatus> status;
    std::string problem;  // what keeps it from reporting a success; empty for a success
    // Starts as the status for an unreadable file, so a return that sets nothing reports that.
    int exit = 1;
    bool stale = false;  // a success older than --max-age
};

// Sorts the file into missing, unreadable or parsed, and applies the age limit only to a parsed
// success.
StatusCheck checkStatus(const std::filesystem::path& file,
                        std::optional<std::chrono::seconds> maxAge) {
    StatusCheck check;
    struct stat info {};
    // Only a path that does not exist means that no update has run. Other failures, such as a
    // directory that may not be searched, go on to the read below, which reports the reason.
    if (::stat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        check.problem = "no update has run for this user yet (no " + file.string() + ")";
        check.exit = kStatusNoUpdateYet;
        return check;
    }
    auto text = readOwnStatusFile(file);
    // Carries a read error over into the parse result, so one branch handles both kinds of
    // failure.
    auto parsed = text ? parseUpdateStatus(*text) : std::unexpected(text.error());
    if (!parsed) {
        check.problem =
            "cannot read the status file " + file.string() + ": " + parsed.error().describe();
        if (parsed.error().code == EACCES)
            check.problem +=
                " (it is the user's own, mode 0600: only root or the user can read it)";
        return check;
    }
    check.status = std::move(*parsed);
    check.exit = check.status->exitStatus;
    // A failed update keeps its own exit status whatever its age; without a limit a success never
    // becomes stale.
    if (check.exit != 0 || !maxAge) return check;
    const auto ended = parseStatusTime(check.status->time);
    // A time that cannot be parsed counts as too old, and testing it first keeps the empty value
    // from being dereferenced. With a limit of 3600 seconds, an update that ended 3601 seconds ago
    // is stale.
    check.stale = !ended || std::chrono::system_clock::now() - *ended > *maxAge;
    if (check.stale) {
        check.exit = kStatusTooOld;
        check.problem =
            ended ? "the last update ended more than " + std::to_string(maxAge->count()) +
                        " seconds ago (--max-age)"
                  : "the last update ended at a time that cannot be read: " + check.status->time;
    }
    return check;
}

}  // namespace

// Takes on the user, judges the file, asks the lock, then prints. The exit status comes from the
// file's check alone; the agent's state adds information but does not change it.
int runStatus(const StatusRequest& request, std::FILE* out, std::FILE* err) {
    std::string user = request.user;
    if (!user.empty()) {
        // Every per-user path (the status file, the lock) follows HOME, as in the agent itself.
        const passwd* entry = ::getpwnam(user.c_str());
        if (entry == nullptr || entry->pw_dir == nullptr) {
            const std::string problem = "--user " + user + ": no such user";
            // A reader of the JSON gets a document here too, with `result` set to "unknownUser"
            // and without the status and agent fields.
            if (request.json) {
                const std::string printed = document({{"format", 1},
                                                      {"result", "unknownUser"},
                                                      {"problem", problem},
                                                      {"user", user},
                                                      {"statusExitStatus", kStatusUnknownUser}});
                std::fwrite(printed.data(), 1, printed.size(), out);
                std::fflush(out);
            }
            std::fprintf(err, "quillary-agent: %s\n", platform::escapeControls(problem).c_str());
            return kStatusUnknownUser;
        }
        // Has to come before the paths below are computed and opened, since they follow HOME and
        // are opened with the effective user's rights.
        if (auto acting = actAsUser(*entry); !acting) {
            std::fprintf(err, "quillary-agent: %s\n", acting.error().describe().c_str());
            return 1;
        }
    } else if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr) {
        // Only fills the `user` field of the JSON. An id without a password entry leaves it empty.
        user = entry->pw_name;
    }
    const auto file = updateStatusPath();
    const StatusCheck check = checkStatus(file, request.maxAge);
    const RunningAgent agent = RunningAgent::now();

    std::string printed;
    if (request.json) {
        // The status is turned into JSON and parsed back so that this command's fields can be
        // added to the same object; ordered_json keeps the update's own fields first.
        Json json = check.status ? Json::parse(updateStatusJson(*check.status)) : Json::object();
        if (!check.status) {
            json["format"] = 1;
            json["result"] = check.exit == kStatusNoUpdateYet ? "none" : "unreadable";
        }
        json["problem"] = check.problem.empty() ? Json(nullptr) : Json(check.problem);
        json["user"] = user;
        json["statusFile"] = file.string();
        // Null means that it cannot be told, which differs from false.
        json["agentRunning"] = agent.known ? Json(agent.pid.has_value()) : Json(nullptr);
        json["agentPid"] = agent.pid ? Json(*agent.pid) : Json(nullptr);
        json["maxAgeSeconds"] = request.maxAge ? Json(request.maxAge->count()) : Json(nullptr);
        json["stale"] = check.stale;
        json["statusExitStatus"] = check.exit;
        // What the running agent waits for; a file an earlier process left says nothing.
        std::optional<AgentState> state;
        // The state counts only when its pid is the lock holder's: with 310 in the file and 512 in
        // the lock, both fields below are null.
        if (agent.pid) {
            if (auto text = readOwnStatusFile(agentStatePath()))
                if (auto parsed = parseAgentState(*text); parsed && parsed->pid == *agent.pid)
                    state = std::move(parsed);
        }
        json["agentState"] = state ? Json(state->state) : Json(nullptr);
        json["nextRetry"] =
            state && !state->nextRetry.empty() ? Json(state->nextRetry) : Json(nullptr);
        printed = document(json);
    } else if (check.status) {
        // The address and the server's name must not drive the terminal that shows the line.
        printed = platform::escapeControls(updateStatusLine(*check.status)) + "\n";
    }
    // Without a status and without JSON the text is empty and nothing reaches `out`. Flushing
    // first keeps this output ahead of the message on `err` when both go to the same place.
    std::fwrite(printed.data(), 1, printed.size(), out);
    std::fflush(out);
    if (!check.problem.empty())
        std::fprintf(err, "quillary-agent: %s; %s\n",
                     platform::escapeControls(check.problem).c_str(), agent.describe().c_str());
    return check.exit;
}

int runAgentRequest(AgentRequest request, const std::string& user, std::FILE* out, std::FILE* err) {
    // Kept apart from 1 so that a script can tell "nothing to ask" from a request that failed.
    constexpr int kNoAgent = 4;
    // As in runStatus, the user must be taken on before the socket path is computed.
    if (!user.empty()) {
        const passwd* entry = ::getpwnam(user.c_str());
        if (entry == nullptr || entry->pw_dir == nullptr) {
            std::fprintf(err, "quillary-agent: --user %s: no such user\n",
                         platform::escapeControls(user).c_str());
            return kStatusUnknownUser;
        }
        if (auto acting = actAsUser(*entry); !acting) {
            std::fprintf(err, "quillary-agent: %s\n", acting.error().describe().c_str());
            return 1;
        }
    }
    std::string problem;
    switch (requestAgent(updateRequestSocketPath(), request, std::chrono::seconds(10), &problem)) {
        case UpdateRequestResult::delivered: {
            // Read after the request was delivered, so an agent that has already ended may be
            // missing from the lock; the message then leaves the pid out.
            const auto pid = platform::SingleInstanceLock::runningAgent();
            const char* asked = request == AgentRequest::update    ? "an update"
                                : request == AgentRequest::restart ? "a restart"
                                                                   : "the end";
            // The temporary string behind c_str() lives until the whole call is over, so the
            // pointer is valid while fprintf uses it.
            std::fprintf(out, "quillary-agent: %s of the running agent%s is requested\n", asked,
                         pid ? (" (pid " + std::to_string(*pid) + ")").c_str() : "");
            return 0;
        }
        case UpdateRequestResult::refused:
            std::fprintf(err, "quillary-agent: the running agent refused the request: %s\n",
                         problem.c_str());
            return 1;
        case UpdateRequestResult::noAgent:
            // The lock says whether an agent runs; the socket only whether it listens.
            if (const auto pid = platform::SingleInstanceLock::runningAgent()) {
                std::fprintf(err,
                             "quillary-agent: an agent runs for this user (pid %ld) but does not "
                             "listen for update requests (%s)\n",
                             *pid, problem.c_str());
                return 1;
            }
            std::fprintf(err, "quillary-agent: no agent runs for this user (%s)\n",
                         problem.c_str());
            return kNoAgent;
        // Leaves the switch for the message shared by any result not returned above.
        case UpdateRequestResult::failed:
            break;
    }
    std::fprintf(err, "quillary-agent: the request was not taken: %s\n", problem.c_str());
    return 1;
}

}  // namespace quillary::admin
