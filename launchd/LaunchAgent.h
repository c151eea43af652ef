#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launchd/AgentStatus.h"
#include "launchd/InetdCompatibility.h"
#include "launchd/LaunchError.h"
#include "launchd/MachService.h"
#include "launchd/ProcessType.h"
#include "launchd/PropertyListForm.h"
#include "launchd/ResourceLimits.h"
#include "launchd/StartCalendarInterval.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// One launchd job description: its label, program and settings, each under launchd's key, and
/// the file it was last read from or written to.
///
/// A plain value: a copy is independent of the original, nested records included, and every
/// absent field is an empty std::optional. The one sharing launchd's model relies on, that
/// LaunchControl sets the `url` of the very record it is given, holds because its operations
/// take the caller's record by reference and change it in place. Callers that want several
/// holders to see one record share the record itself (a std::shared_ptr<LaunchAgent>, say)
/// rather than its parts.
///
/// Getters and setters never fail. Setters store the value as given, except `setProgram`,
/// `setProgramArguments` and `setNice`, which keep the rules noted at them. Decoding stores
/// values as they stand in the file, without those rules.
class LaunchAgent {
  public:
    using TextList = std::vector<std::string>;
    using TextMap = std::map<std::string, std::string>;
    using MachServiceMap = std::map<std::string, MachService>;

    /// A record with `label`; one argument becomes `program`, any other number of them (also
    /// none) `programArguments`. Every other field is absent. Never fails.
    LaunchAgent(std::string label, TextList arguments);

    /// never encoded: the file this record was last read from or written to.
    const std::optional<std::filesystem::path>& url() const { return url_; }
    void setUrl(std::optional<std::filesystem::path> value) { url_ = std::move(value); }

    /// "Label": the job's unique name, always present.
    const std::string& label() const { return label_; }
    void setLabel(std::string value) { label_ = std::move(value); }

    /// "Disabled": whether launchd leaves the job unloaded.
    const std::optional<bool>& disabled() const { return disabled_; }
    void setDisabled(std::optional<bool> value) { disabled_ = std::move(value); }

    /// "EnableGlobbing": whether launchd expands wildcards in the arguments.
    const std::optional<bool>& enableGlobbing() const { return enableGlobbing_; }
    void setEnableGlobbing(std::optional<bool> value) { enableGlobbing_ = std::move(value); }

    /// "Program": the executable; assigning one makes programArguments absent.
    const std::optional<std::string>& program() const { return program_; }
    void setProgram(std::optional<std::string> value);

    /// "ProgramArguments": the argument vector; a one-element list is assigned as program.
    const std::optional<TextList>& programArguments() const { return programArguments_; }
    void setProgramArguments(std::optional<TextList> value);

    /// "WorkingDirectory": the folder the job runs in.
    const std::optional<std::string>& workingDirectory() const { return workingDirectory_; }
    void setWorkingDirectory(std::optional<std::string> value) {
        workingDirectory_ = std::move(value);
    }

    /// "StandardInPath": the file read as standard input.
    const std::optional<std::string>& standardInPath() const { return standardInPath_; }
    void setStandardInPath(std::optional<std::string> value) { standardInPath_ = std::move(value); }

    /// "StandardOutPath": the file standard output goes to.
    const std::optional<std::string>& standardOutPath() const { return standardOutPath_; }
    void setStandardOutPath(std::optional<std::string> value) {
        standardOutPath_ = std::move(value);
    }

    /// "StandardErrorPath": the file standard error goes to.
    const std::optional<std::string>& standardErrorPath() const { return standardErrorPath_; }
    void setStandardErrorPath(std::optional<std::string> value) {
        standardErrorPath_ = std::move(value);
    }

    /// "EnvironmentVariables": variables set for the job.
    const std::optional<TextMap>& environmentVariables() const { return environmentVariables_; }
    void setEnvironmentVariables(std::optional<TextMap> value) {
        environmentVariables_ = std::move(value);
    }

    /// "RunAtLoad": whether the job starts as soon as it is loaded.
    const std::optional<bool>& runAtLoad() const { return runAtLoad_; }
    void setRunAtLoad(std::optional<bool> value) { runAtLoad_ = std::move(value); }

    /// "StartInterval": seconds between two starts.
    const std::optional<std::int64_t>& startInterval() const { return startInterval_; }
    void setStartInterval(std::optional<std::int64_t> value) { startInterval_ = std::move(value); }

    /// "StartCalendarInterval": the calendar time of each start.
    const std::optional<StartCalendarInterval>& startCalendarInterval() const {
        return startCalendarInterval_;
    }
    void setStartCalendarInterval(std::optional<StartCalendarInterval> value) {
        startCalendarInterval_ = std::move(value);
    }

    /// "StartOnMount": whether each mounted file system starts the job.
    const std::optional<bool>& startOnMount() const { return startOnMount_; }
    void setStartOnMount(std::optional<bool> value) { startOnMount_ = std::move(value); }

    /// "OnDemand": launchd's older keep-alive switch.
    const std::optional<bool>& onDemand() const { return onDemand_; }
    void setOnDemand(std::optional<bool> value) { onDemand_ = std::move(value); }

    /// "KeepAlive": whether launchd keeps the job running.
    const std::optional<bool>& keepAlive() const { return keepAlive_; }
    void setKeepAlive(std::optional<bool> value) { keepAlive_ = std::move(value); }

    /// "WatchPaths": paths whose change starts the job.
    const std::optional<TextList>& watchPaths() const { return watchPaths_; }
    void setWatchPaths(std::optional<TextList> value) { watchPaths_ = std::move(value); }

    /// "QueueDirectories": folders that start the job while not empty.
    const std::optional<TextList>& queueDirectories() const { return queueDirectories_; }
    void setQueueDirectories(std::optional<TextList> value) {
        queueDirectories_ = std::move(value);
    }

    /// "Umask": the job's umask (see FilePermissions).
    const std::optional<std::int64_t>& umask() const { return umask_; }
    void setUmask(std::optional<std::int64_t> value) { umask_ = std::move(value); }

    /// "SessionCreate": whether the job gets its own security session.
    const std::optional<bool>& sessionCreate() const { return sessionCreate_; }
    void setSessionCreate(std::optional<bool> value) { sessionCreate_ = std::move(value); }

    /// "GroupName": the group the job runs as.
    const std::optional<std::string>& groupName() const { return groupName_; }
    void setGroupName(std::optional<std::string> value) { groupName_ = std::move(value); }

    /// "UserName": the user the job runs as.
    const std::optional<std::string>& userName() const { return userName_; }
    void setUserName(std::optional<std::string> value) { userName_ = std::move(value); }

    /// "InitGroups": whether the user's supplementary groups are set.
    const std::optional<bool>& initGroups() const { return initGroups_; }
    void setInitGroups(std::optional<bool> value) { initGroups_ = std::move(value); }

    /// "RootDirectory": the folder the job is confined to.
    const std::optional<std::string>& rootDirectory() const { return rootDirectory_; }
    void setRootDirectory(std::optional<std::string> value) { rootDirectory_ = std::move(value); }

    /// "LaunchOnlyOnce": whether the job runs once per boot.
    const std::optional<bool>& launchOnlyOnce() const { return launchOnlyOnce_; }
    void setLaunchOnlyOnce(std::optional<bool> value) { launchOnlyOnce_ = std::move(value); }

    /// "LimitLoadToSessionType": the session types the job loads in.
    const std::optional<TextList>& limitLoadToSessionType() const {
        return limitLoadToSessionType_;
    }
    void setLimitLoadToSessionType(std::optional<TextList> value) {
        limitLoadToSessionType_ = std::move(value);
    }

    /// "LimitLoadToHosts": the hosts the job loads on.
    const std::optional<TextList>& limitLoadToHosts() const { return limitLoadToHosts_; }
    void setLimitLoadToHosts(std::optional<TextList> value) {
        limitLoadToHosts_ = std::move(value);
    }

    /// "LimitLoadFromHosts": the hosts the job does not load on.
    const std::optional<TextList>& limitLoadFromHosts() const { return limitLoadFromHosts_; }
    void setLimitLoadFromHosts(std::optional<TextList> value) {
        limitLoadFromHosts_ = std::move(value);
    }

    /// "AbandonProcessGroup": whether the job's process group outlives it.
    const std::optional<bool>& abandonProcessGroup() const { return abandonProcessGroup_; }
    void setAbandonProcessGroup(std::optional<bool> value) {
        abandonProcessGroup_ = std::move(value);
    }

    /// "EnablePressuredExit": whether the system may end an idle job under pressure.
    const std::optional<bool>& enablePressuredExit() const { return enablePressuredExit_; }
    void setEnablePressuredExit(std::optional<bool> value) {
        enablePressuredExit_ = std::move(value);
    }

    /// "EnableTransactions": whether the job tracks open transactions.
    const std::optional<bool>& enableTransactions() const { return enableTransactions_; }
    void setEnableTransactions(std::optional<bool> value) {
        enableTransactions_ = std::move(value);
    }

    /// "ExitTimeOut": seconds between the stop signal and the kill.
    const std::optional<std::int64_t>& exitTimeOut() const { return exitTimeOut_; }
    void setExitTimeOut(std::optional<std::int64_t> value) { exitTimeOut_ = std::move(value); }

    /// "inetdCompatibility": inetd-style running.
    const std::optional<launchd::inetdCompatibility>& inetdCompatibility() const {
        return inetdCompatibility_;
    }
    void setInetdCompatibility(std::optional<launchd::inetdCompatibility> value) {
        inetdCompatibility_ = std::move(value);
    }

    /// "HardResourceLimits": hard resource limits.
    const std::optional<ResourceLimits>& hardResourceLimits() const { return hardResourceLimits_; }
    void setHardResourceLimits(std::optional<ResourceLimits> value) {
        hardResourceLimits_ = std::move(value);
    }

    /// "SoftResourceLimits": soft resource limits.
    const std::optional<ResourceLimits>& softResourceLimits() const { return softResourceLimits_; }
    void setSoftResourceLimits(std::optional<ResourceLimits> value) {
        softResourceLimits_ = std::move(value);
    }

    /// "TimeOut": the idle time-out in seconds.
    const std::optional<std::int64_t>& timeOut() const { return timeOut_; }
    void setTimeOut(std::optional<std::int64_t> value) { timeOut_ = std::move(value); }

    /// "ThrottleInterval": the least number of seconds between two starts.
    const std::optional<std::int64_t>& throttleInterval() const { return throttleInterval_; }
    void setThrottleInterval(std::optional<std::int64_t> value) {
        throttleInterval_ = std::move(value);
    }

    /// "MachServices": Mach services by name.
    const std::optional<MachServiceMap>& machServices() const { return machServices_; }
    void setMachServices(std::optional<MachServiceMap> value) { machServices_ = std::move(value); }

    /// "Debug": whether launchd logs more about the job.
    const std::optional<bool>& debug() const { return debug_; }
    void setDebug(std::optional<bool> value) { debug_ = std::move(value); }

    /// "WaitForDebugger": whether the job waits for a debugger at start.
    const std::optional<bool>& waitForDebugger() const { return waitForDebugger_; }
    void setWaitForDebugger(std::optional<bool> value) { waitForDebugger_ = std::move(value); }

    /// "LegacyTimers": whether the job's timers are not coalesced.
    const std::optional<bool>& legacyTimers() const { return legacyTimers_; }
    void setLegacyTimers(std::optional<bool> value) { legacyTimers_ = std::move(value); }

    /// "LowPriorityIO": whether the job's file access has low priority.
    const std::optional<bool>& lowPriorityIO() const { return lowPriorityIO_; }
    void setLowPriorityIO(std::optional<bool> value) { lowPriorityIO_ = std::move(value); }

    /// "LowPriorityBackgroundIO": low-priority file access while in the background.
    const std::optional<bool>& lowPriorityBackgroundIO() const { return lowPriorityBackgroundIO_; }
    void setLowPriorityBackgroundIO(std::optional<bool> value) {
        lowPriorityBackgroundIO_ = std::move(value);
    }

    /// "Nice": the scheduling priority; assignment keeps it within -20 to 20.
    const std::optional<std::int64_t>& nice() const { return nice_; }
    void setNice(std::optional<std::int64_t> value);

    /// "ProcessType": the kind of work the job does.
    const std::optional<ProcessType>& processType() const { return processType_; }
    void setProcessType(std::optional<ProcessType> value) { processType_ = std::move(value); }

    /// Runs "launchctl load" on this record's file through LaunchControl::shared(); fails with
    /// urlNotSet when `url` is absent, or a process error when launchctl cannot be started.
    std::expected<void, LaunchError> load() const;
    /// Runs "launchctl unload" likewise; fails like `load`.
    std::expected<void, LaunchError> unload() const;
    /// Runs "launchctl start" with the label; fails only when launchctl cannot be started.
    std::expected<void, LaunchError> start() const;
    /// Runs "launchctl stop" with the label; fails only when launchctl cannot be started.
    std::expected<void, LaunchError> stop() const;
    /// Asks launchd for the job's status; fails as LaunchControl::status does.
    std::expected<AgentStatus, LaunchError> status() const;

    bool operator==(const LaunchAgent&) const = default;

  private:
    friend struct LaunchAgentCodec;

    std::optional<std::filesystem::path> url_;
    std::string label_;
    std::optional<bool> disabled_;
    std::optional<bool> enableGlobbing_;
    std::optional<std::string> program_;
    std::optional<TextList> programArguments_;
    std::optional<std::string> workingDirectory_;
    std::optional<std::string> standardInPath_;
    std::optional<std::string> standardOutPath_;
    std::optional<std::string> standardErrorPath_;
    std::optional<TextMap> environmentVariables_;
    std::optional<bool> runAtLoad_;
    std::optional<std::int64_t> startInterval_;
    std::optional<StartCalendarInterval> startCalendarInterval_;
    std::optional<bool> startOnMount_;
    std::optional<bool> onDemand_;
    std::optional<bool> keepAlive_;
    std::optional<TextList> watchPaths_;
    std::optional<TextList> queueDirectories_;
    std::optional<std::int64_t> umask_;
    std::optional<bool> sessionCreate_;
    std::optional<std::string> groupName_;
    std::optional<std::string> userName_;
    std::optional<bool> initGroups_;
    std::optional<std::string> rootDirectory_;
    std::optional<bool> launchOnlyOnce_;
    std::optional<TextList> limitLoadToSessionType_;
    std::optional<TextList> limitLoadToHosts_;
    std::optional<TextList> limitLoadFromHosts_;
    std::optional<bool> abandonProcessGroup_;
    std::optional<bool> enablePressuredExit_;
    std::optional<bool> enableTransactions_;
    std::optional<std::int64_t> exitTimeOut_;
    std::optional<launchd::inetdCompatibility> inetdCompatibility_;
    std::optional<ResourceLimits> hardResourceLimits_;
    std::optional<ResourceLimits> softResourceLimits_;
    std::optional<std::int64_t> timeOut_;
    std::optional<std::int64_t> throttleInterval_;
    std::optional<MachServiceMap> machServices_;
    std::optional<bool> debug_;
    std::optional<bool> waitForDebugger_;
    std::optional<bool> legacyTimers_;
    std::optional<bool> lowPriorityIO_;
    std::optional<bool> lowPriorityBackgroundIO_;
    std::optional<std::int64_t> nice_;
    std::optional<ProcessType> processType_;
};

/// The record as a dictionary: "Label" and the key of every present field, never `url`. Never
/// fails.
platform::PlistValue toPropertyList(const LaunchAgent& agent);

/// Reads a job record from a property-list dictionary, storing values unchanged and ignoring
/// unknown keys; `url` is absent. Fails with a decoding error naming the key path when the
/// value is not a dictionary, "Label" is missing or not a string, a known key holds another
/// type than its field, or a nested record is invalid.
template <>
std::expected<LaunchAgent, LaunchError> fromPropertyList<LaunchAgent>(
    const platform::PlistValue& value, std::string_view where);

/// Reads a job record from the bytes of a job file, an XML or binary property list, as
/// `fromPropertyList` does; unknown keys are left unread whatever they hold. Fails with a
/// decoding error when the bytes are not a property list, an integer of a known key is not a
/// whole number within the signed 64-bit range, or the record is invalid.
std::expected<LaunchAgent, LaunchError> parseLaunchAgent(std::string_view bytes);

/// The record as an XML property list in the platform's published format. Fails with an
/// encoding error naming the key path when a text cannot be carried by XML (see
/// writeXmlPropertyList).
std::expected<std::string, LaunchError> toXmlPropertyList(const LaunchAgent& agent);

}  // namespace quillary::launchd
