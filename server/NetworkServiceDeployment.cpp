// The deployment log sent after an update.

#include "platform/Bundle.h"
#include "platform/MainQueue.h"
#include "platform/Thrown.h"
#include "platform/TimeFormat.h"
#include "server/NetworkService.h"
#include "settings/Log.h"

namespace quillary {

// One pass over "&", ">" and "<" gives the result of the three replacements in turn ("&" first,
// so the entities of ">" and "<" are not escaped again): that of all element text.
std::string escapeDeploymentLogText(std::string_view text) { return escapeXml(text); }

std::string formatDeploymentTime(std::chrono::system_clock::time_point instant, bool utc) {
    return platform::formatTime(instant, "%Y-%m-%dT%H:%M:%S",
                                utc ? platform::TimeZone::utc : platform::TimeZone::local);
}

std::string NetworkService::deploymentLogDocument(bool success, std::string_view logText,
                                                  std::chrono::system_clock::time_point now) const {
    const std::string escapedLog = escapeDeploymentLogText(logText);
    std::string document;
    document.reserve(escapedLog.size() + deployInformation.size() + 512);
    document += R"(<?xml version="1.0" encoding="utf-16"?>)"
                R"(<Request Type="SubmitDeploymentLog" Version="1.2.0" Source="DeploymentAgent">)";
    // The identifier came unescaped out of the XML reader: it must be escaped going back in.
    document += escapeXml(deployIdentifier);
    document += deployInformation;
    document += "<ExecutableFullFileName>" + bundle_.name() + "</ExecutableFullFileName>";
    document += "<ExecutableVersion>" + bundle_.shortVersion() + "." + bundle_.version() +
                "</ExecutableVersion>";
    document += std::string("<Result>") + (success ? "Success" : "Failure") + "</Result>";
    document += "<DeploymentLog>";
    document += escapedLog;
    document += "</DeploymentLog>";
    document += "<DateTimeUtc>" + formatDeploymentTime(now, true) + "</DateTimeUtc>";
    document += "<DateTimeLocal>" + formatDeploymentTime(now, false) + "</DateTimeLocal>";
    document += "</Request>";
    return document;
}

void NetworkService::sendDeploymentLog(bool success, const std::string& logText) {
    std::string document =
        deploymentLogDocument(success, logText, std::chrono::system_clock::now());
    log("Submitting deployment log");
    // The send holds its own share of the client, so it goes out even if the service is gone.
    mainQueue_.post([client = tcpClient, document = std::move(document), limit = connectTimeLimit] {
        if (!client) return;
        try {
            connectAndSend(*client, frameRequest(document), limit);
        } catch (...) {
            log("Error: the deployment log could not be sent: " +
                platform::describeThrown(std::current_exception()));
        }
    });
}

}  // namespace quillary
