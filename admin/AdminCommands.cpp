#include "admin/AdminCommands.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "admin/ConfigCheck.h"
#include "admin/ConfigReportOutput.h"
#include "admin/UpdateRequestChannel.h"
#include "admin/UpdateStatus.h"
#include "platform/Bundle.h"
#include "platform/Files.h"
#include "platform/SingleInstanceLock.h"
#include "platform/Text.h"
#include "platform/UserDefaults.h"

namespace quillary::admin {

int runCheckConfig(bool json, bool strict, std::FILE* out) {
    const platform::Bundle bundle(platform::Bundle::locateMain());
    // No UserDefaults object: opening one may keep a copy of an unreadable file.
    ConfigReport report = checkConfig(ConfigSources::fromPlatform(bundle.name(), nullptr),
                                      platform::UserDefaults::standardPath(bundle));
    report.strict = strict;
    const std::string text = json ? configReportJson(report) : configReportText(report);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return report.exitStatus();
}

std::optional<std::chrono::seconds> parseMaxAge(std::string_view text) {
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
    if (count == 0) return std::nullopt;
    return std::chrono::seconds(count * unit);
}

namespace {

using Json = nlohmann::ordered_json;

// Whether an agent holds the user's single-instance lock: its pid, false, or null when the lock
// cannot be read (another user's, for anyone but root).
void addRunningAgent(Json& json) {
    const auto lock = platform::SingleInstanceLock::standardPath();
    const auto pid = platform::SingleInstanceLock::runningAgent(lock);
    if (pid) {
        json["agentRunning"] = true;
        json["agentPid"] = *pid;
        return;
    }
    const bool unknown = ::access(lock.c_str(), R_OK) != 0 && errno != ENOENT && errno != ENOTDIR;
    json["agentRunning"] = unknown ? Json(nullptr) : Json(false);
    json["agentPid"] = nullptr;
}

std::string agentLine() {
    const auto pid = platform::SingleInstanceLock::runningAgent();
    return pid ? "; an agent runs (pid " + std::to_string(*pid) + ")" : "; no agent runs";
}

}  // namespace

int runStatus(const StatusRequest& request, std::FILE* out, std::FILE* err) {
    std::string user = request.user;
    if (!user.empty()) {
        // Every per-user path (the status file, the lock) follows HOME, as in the agent itself.
        const passwd* entry = ::getpwnam(user.c_str());
        if (entry == nullptr || entry->pw_dir == nullptr) {
            const std::string problem = "--user " + user + ": no such user";
            if (request.json) {
                const Json json{{"format", 1},          {"result", "unknownUser"},
                                {"problem", problem},   {"user", user},
                                {"statusExitStatus", kStatusUnknownUser}};
                const std::string printed =
                    json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
                std::fwrite(printed.data(), 1, printed.size(), out);
                std::fflush(out);
            }
            std::fprintf(err, "quillary-agent: %s\n", platform::escapeControls(problem).c_str());
            return kStatusUnknownUser;
        }
        ::setenv("HOME", entry->pw_dir, 1);
    } else if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr) {
        user = entry->pw_name;
    }
    const auto file = updateStatusPath();

    std::optional<UpdateStatus> status;
    std::string problem;
    int exit = 1;
    struct stat info{};
    if (::stat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        problem = "no update has run for this user yet (no " + file.string() + ")";
        exit = kStatusNoUpdateYet;
    } else {
        auto text = platform::readWholeFile(file);
        auto parsed = text ? parseUpdateStatus(*text) : std::unexpected(text.error());
        if (parsed) {
            status = std::move(*parsed);
            exit = status->exitStatus;
        } else {
            problem = "cannot read the status file " + file.string() + ": " +
                      parsed.error().describe();
            if (parsed.error().code == EACCES)
                problem += " (it is the user's own, mode 0600: only root or the user can read it)";
        }
    }
    bool stale = false;
    if (status && exit == 0 && request.maxAge) {
        const auto ended = parseStatusTime(status->time);
        const auto age = ended ? std::chrono::system_clock::now() - *ended
                               : std::chrono::system_clock::duration::max();
        stale = age > *request.maxAge;
        if (stale) {
            exit = kStatusTooOld;
            problem = "the last update ended " +
                      (ended ? "more than " + std::to_string(request.maxAge->count()) +
                                   " seconds ago (--max-age)"
                             : std::string("at a time that cannot be read: ") + status->time);
        }
    }

    std::string printed;
    if (request.json) {
        Json json = status ? Json::parse(updateStatusJson(*status)) : Json::object();
        if (!status) {
            json["format"] = 1;
            json["result"] = exit == kStatusNoUpdateYet ? "none" : "unreadable";
        }
        json["problem"] = problem.empty() ? Json(nullptr) : Json(problem);
        json["user"] = user;
        json["statusFile"] = file.string();
        addRunningAgent(json);
        json["maxAgeSeconds"] = request.maxAge ? Json(request.maxAge->count()) : Json(nullptr);
        json["stale"] = stale;
        json["statusExitStatus"] = exit;
        printed = json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    } else if (status) {
        // The address and the server's name must not drive the terminal that shows the line.
        printed = platform::escapeControls(updateStatusLine(*status)) + "\n";
    }
    std::fwrite(printed.data(), 1, printed.size(), out);
    std::fflush(out);
    if (!problem.empty())
        std::fprintf(err, "quillary-agent: %s%s\n", platform::escapeControls(problem).c_str(),
                     agentLine().c_str());
    return exit;
}

int runUpdateNow(std::FILE* out, std::FILE* err) {
    constexpr int kNoAgent = 4;
    std::string problem;
    switch (requestUpdate(updateRequestSocketPath(), std::chrono::seconds(10), &problem)) {
        case UpdateRequestResult::delivered: {
            const auto pid = platform::SingleInstanceLock::runningAgent();
            std::fprintf(out, "quillary-agent: the running agent%s starts an update\n",
                         pid ? (" (pid " + std::to_string(*pid) + ")").c_str() : "");
            return 0;
        }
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
        case UpdateRequestResult::failed:
            break;
    }
    std::fprintf(err, "quillary-agent: the update request was not taken: %s\n", problem.c_str());
    return 1;
}

}  // namespace quillary::admin
