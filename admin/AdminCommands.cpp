#include "admin/AdminCommands.h"

#include <string>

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
    report.strict = strict;
    const std::string text = json ? configReportJson(report) : configReportText(report);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return report.exitStatus();
}

int runStatus(bool json, std::FILE* out, std::FILE* err) {
    const auto file = updateStatusPath();
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        std::fprintf(err, "quillary-agent: no update has run for this user yet (no %s)\n",
                     file.c_str());
        return 1;
    }
    auto text = platform::readWholeFile(file);
    auto status = text ? parseUpdateStatus(*text) : std::unexpected(text.error());
    if (!status) {
        std::fprintf(err, "quillary-agent: cannot read the status file %s: %s\n", file.c_str(),
                     status.error().describe().c_str());
        return 1;
    }
    // The address and the server's name must not drive the terminal that shows the line.
    const std::string printed = json ? updateStatusJson(*status)
                                     : platform::escapeControls(updateStatusLine(*status)) + "\n";
    std::fwrite(printed.data(), 1, printed.size(), out);
    std::fflush(out);
    return status->exitStatus;
}

int runAgentRequest(AgentRequest request, std::FILE* out, std::FILE* err) {
    constexpr int kNoAgent = 4;
    std::string problem;
    switch (requestAgent(updateRequestSocketPath(), request, std::chrono::seconds(10), &problem)) {
        case UpdateRequestResult::delivered: {
            const auto pid = platform::SingleInstanceLock::runningAgent();
            const char* asked = request == AgentRequest::update    ? "an update"
                                : request == AgentRequest::restart ? "a restart"
                                                                   : "the end";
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
        case UpdateRequestResult::failed:
            break;
    }
    std::fprintf(err, "quillary-agent: the request was not taken: %s\n", problem.c_str());
    return 1;
}

}  // namespace quillary::admin
