#include "admin/UpdateStatus.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/TimeFormat.h"
#include "settings/Log.h"

namespace quillary::admin {

namespace {

using Json = nlohmann::ordered_json;

// The version of the document's layout; a reader refuses a later one rather than misread it.
constexpr int kFormat = 1;
// Longer than any update, short enough to print and round to milliseconds.
constexpr double kMaxDurationSeconds = 1e9;

// The integer under `key` when it is one from `low` to `high`: a real, or an integer out of
// range, is refused rather than converted (which would be undefined or wrap round).
std::optional<int> integerIn(const Json& json, const char* key, int low, int high) {
    const Json& value = json.at(key);
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::uint64_t(high) ? std::optional(value.get<int>())
                                                                 : std::nullopt;
    if (!value.is_number_integer()) return std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high) return std::nullopt;
    return static_cast<int>(number);
}

std::string seconds(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

std::string triggerName(UpdateTrigger trigger) {
    switch (trigger) {
        case UpdateTrigger::start:
            return "start";
        case UpdateTrigger::timer:
            return "timer";
        case UpdateTrigger::menu:
            return "menu";
        case UpdateTrigger::trigger:
            break;
    }
    return "trigger";
}

}  // namespace

std::string outcomeName(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::success:
            return "success";
        case UpdateOutcome::nothingAssigned:
            return "nothingAssigned";
        case UpdateOutcome::unusableConfiguration:
            return "unusableConfiguration";
        case UpdateOutcome::refused:
            return "refused";
        case UpdateOutcome::failure:
            break;
    }
    return "failure";
}

UpdateStatus updateStatusOf(const UpdateResult& result, std::chrono::system_clock::time_point end) {
    UpdateStatus status;
    status.time = statusTime(end);
    status.trigger = triggerName(result.trigger);
    status.result = outcomeName(result.outcome);
    status.exitStatus = result.exitStatus();
    status.server = result.server;
    status.port = result.server.empty() ? 0 : result.port;
    status.address = result.address;
    status.created = result.created;
    status.unchanged = result.unchanged;
    status.removed = result.removed;
    status.removedAll = result.removedAll;
    status.durationSeconds = std::chrono::duration<double>(result.duration).count();
    return status;
}

void recordUpdateStatus(const UpdateResult& result) {
    if (result.outcome == UpdateOutcome::refused) return;
    auto written = writeUpdateStatus(updateStatusPath(),
                                     updateStatusOf(result, std::chrono::system_clock::now()));
    if (!written) log("Warning: cannot write the update status: " + written.error().describe());
}

std::filesystem::path updateStatusPath() {
    return platform::userLibraryDirectory() / "Logs" / "Corvane Quillary Agent.status.json";
}

std::string statusTime(std::chrono::system_clock::time_point time) {
    std::string text = platform::formatTime(time, "%Y-%m-%dT%H:%M:%S%z");
    // ISO 8601's extended form puts a colon in the offset: +0200 becomes +02:00.
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

std::string updateStatusJson(const UpdateStatus& status) {
    Json json;
    json["format"] = kFormat;
    json["time"] = status.time;
    json["trigger"] = status.trigger;
    json["result"] = status.result;
    json["exitStatus"] = status.exitStatus;
    json["server"] = status.server;
    json["port"] = status.port;
    json["address"] = status.address;
    json["created"] = status.created;
    json["unchanged"] = status.unchanged;
    json["removed"] = status.removed;
    json["removedAll"] = status.removedAll;
    // Milliseconds are enough, and a fixed precision keeps the document stable.
    json["durationSeconds"] = std::round(status.durationSeconds * 1000) / 1000;
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

platform::Result<UpdateStatus> parseUpdateStatus(std::string_view text) {
    const Json json = Json::parse(text, nullptr, false);
    auto fail = [](const std::string& why) { return std::unexpected(platform::Error{0, "", why}); };
    if (json.is_discarded() || !json.is_object()) return fail("not a JSON object");
    if (!json.contains("format") || !json["format"].is_number_integer() ||
        json["format"].get<int>() != kFormat)
        return fail("not a status document of format " + std::to_string(kFormat));
    UpdateStatus status;
    try {
        status.time = json.at("time").get<std::string>();
        status.trigger = json.at("trigger").get<std::string>();
        status.result = json.at("result").get<std::string>();
        const auto exitStatus = integerIn(json, "exitStatus", 0, 255);
        if (!exitStatus) return fail("exitStatus is not an exit status (an integer 0 to 255)");
        status.exitStatus = *exitStatus;
        status.server = json.at("server").get<std::string>();
        const auto port = integerIn(json, "port", 0, 65535);
        if (!port) return fail("port is not a port (an integer 0 to 65535)");
        status.port = *port;
        status.address = json.at("address").get<std::string>();
        status.created = json.at("created").get<std::vector<std::string>>();
        status.unchanged = json.at("unchanged").get<std::vector<std::string>>();
        status.removed = json.at("removed").get<std::vector<std::string>>();
        status.removedAll = json.at("removedAll").get<bool>();
        status.durationSeconds = json.at("durationSeconds").get<double>();
        if (!(status.durationSeconds >= 0 && status.durationSeconds <= kMaxDurationSeconds))
            return fail("durationSeconds is out of range");
    } catch (const Json::exception& error) {
        return fail(std::string("a field is missing or of the wrong type: ") + error.what());
    }
    return status;
}

platform::Result<void> writeUpdateStatus(const std::filesystem::path& file,
                                         const UpdateStatus& status) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return std::unexpected(platform::Error{error.value(), file.parent_path().string(),
                                               "cannot create: " + error.message()});
    return platform::writeFileAtomically(file, updateStatusJson(status));
}

std::string updateStatusLine(const UpdateStatus& status) {
    std::string line = status.result + " " + status.time + " " + status.trigger + ": " +
                       std::to_string(status.created.size()) + " created, " +
                       std::to_string(status.unchanged.size()) + " unchanged, " +
                       std::to_string(status.removed.size()) + " removed";
    if (status.removedAll) line += ", all others removed first";
    line += " (";
    if (!status.address.empty()) line += status.address;
    if (!status.server.empty())
        line += (status.address.empty() ? "" : " ") + std::string("via ") + status.server + ":" +
                std::to_string(status.port);
    if (!status.address.empty() || !status.server.empty()) line += ", ";
    return line + seconds(status.durationSeconds) + " s)";
}

}  // namespace quillary::admin
