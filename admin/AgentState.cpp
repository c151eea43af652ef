/*
 * Keeps a small JSON file saying what the running agent waits for. The writer and the parser must
 * agree on its three members, and the pid lets a reader match the file to the agent that holds the
 * lock.
 */
#include "admin/AgentState.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "admin/UpdateStatus.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace quillary::admin {

std::filesystem::path agentStatePath() {
    return platform::userLibraryDirectory() / "Logs" / "Corvane Quillary Agent.state.json";
}

void recordAgentState(const std::string& state,
                      std::optional<std::chrono::system_clock::time_point> nextRetry) {
    // No retry is stored as an empty string, not null, because parseAgentState requires a string.
    const nlohmann::ordered_json json{{"state", state},
                                      {"nextRetry", nextRetry ? statusTime(*nextRetry) : ""},
                                      {"pid", static_cast<long>(::getpid())}};
    const auto file = agentStatePath();
    if (!platform::createPrivateDirectories(file.parent_path())) return;
    // Only the running agent reads it back, through --status: a power cut may keep the old one.
    [[maybe_unused]] auto written = platform::writeFileAtomically(
        file, json.dump() + "\n", platform::Durability::replacedOnly, 0600);
}

std::optional<AgentState> parseAgentState(const std::string& text) {
    // With exceptions off, malformed text gives a discarded value, which is no object and so fails
    // the first test.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    // Each contains() must precede its lookup: operator[] on a const object requires the key to
    // exist.
    if (!json.is_object() || !json.contains("state") || !json["state"].is_string() ||
        !json.contains("nextRetry") || !json["nextRetry"].is_string() || !json.contains("pid") ||
        !json["pid"].is_number_integer())
        return std::nullopt;
    return AgentState{json["state"].get<std::string>(), json["nextRetry"].get<std::string>(),
                      json["pid"].get<long>()};
}

}  // namespace quillary::admin
