#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillary::launchd {

/// The answer of a status query: running with a process id, loaded without a process, or not
/// listed by launchd. Equal when the case and, for running, the pid are the same.
class AgentStatus {
  public:
    enum class Case { running, loaded, unloaded };

    /// Listed with this process id. Never fails.
    static AgentStatus running(std::int64_t pid) { return AgentStatus(Case::running, pid); }
    /// Listed without a process. Never fails.
    static AgentStatus loaded() { return AgentStatus(Case::loaded, 0); }
    /// Not listed. Never fails.
    static AgentStatus unloaded() { return AgentStatus(Case::unloaded, 0); }

    /// Which of the three cases this is. Never fails.
    Case kind() const { return case_; }
    /// The process id when running, else absent. Never fails.
    std::optional<std::int64_t> pid() const {
        return case_ == Case::running ? std::optional<std::int64_t>(pid_) : std::nullopt;
    }
    /// "running (pid N)", "loaded" or "unloaded". Never fails.
    std::string description() const {
        switch (case_) {
            case Case::running:
                return "running (pid " + std::to_string(pid_) + ")";
            case Case::loaded:
                return "loaded";
            case Case::unloaded:
                break;
        }
        return "unloaded";
    }

    bool operator==(const AgentStatus& other) const {
        return case_ == other.case_ && (case_ != Case::running || pid_ == other.pid_);
    }

  private:
    AgentStatus(Case which, std::int64_t pid) : case_(which), pid_(pid) {}

    Case case_;
    std::int64_t pid_;
};

}  // namespace quillary::launchd
