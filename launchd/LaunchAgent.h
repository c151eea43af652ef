#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launchd/AgentStatus.h"
#include "launchd/InetdCompatibility.h"
#include "launchd/LaunchError.h"
#include "launchd/MachService.h"
#include "launchd/ProcessType.h"
#include "launchd/ResourceLimits.h"
#include "launchd/StartCalendarInterval.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// One launchd job description: its label, program and settings, each under launchd's key, and
/// the file it was last read from or written to. A reference object: hold it by shared_ptr, so a
/// `url` set by LaunchControl is seen by every holder.
///
/// Every getter and setter below is overridable and never fails. Setters store the value as
/// given, except `setProgram`, `setProgramArguments` and `setNice`, which keep the rules noted
/// at them. Decoding stores values as they stand in the file, without those rules. The nested
/// records (calendar interval, inetd setting, resource limits, Mach services) are shared with
/// the caller, not copied.
class LaunchAgent {
  public:
    using TextList = std::vector<std::string>;
    using TextMap = std::map<std::string, std::string>;
    using MachServiceMap = std::map<std::string, std::shared_ptr<MachService>>;

    /// A record with `label`; one argument becomes `program`, any other number of them (also
    /// none) `programArguments`. Every other field is absent. Never fails.
    LaunchAgent(std::string label, TextList arguments);
    LaunchAgent(const LaunchAgent&) = delete;
    LaunchAgent& operator=(const LaunchAgent&) = delete;
    virtual ~LaunchAgent() = default;

    /// never encoded: the file this record was last read from or written to.
    virtual std::optional<std::filesystem::path> url() const;
    virtual void setUrl(std::optional<std::filesystem::path> value);

    /// "Label": the job's unique name, always present.
    virtual std::string label() const;
    virtual void setLabel(std::string value);

    /// "Disabled": whether launchd leaves the job unloaded.
    virtual std::optional<bool> disabled() const;
    virtual void setDisabled(std::optional<bool> value);

    /// "EnableGlobbing": whether launchd expands wildcards in the arguments.
    virtual std::optional<bool> enableGlobbing() const;
    virtual void setEnableGlobbing(std::optional<bool> value);

    /// "Program": the executable; assigning one makes programArguments absent.
    virtual std::optional<std::string> program() const;
    virtual void setProgram(std::optional<std::string> value);

    /// "ProgramArguments": the argument vector; a one-element list is assigned as program.
    virtual std::optional<TextList> programArguments() const;
    virtual void setProgramArguments(std::optional<TextList> value);

    /// "WorkingDirectory": the folder the job runs in.
    virtual std::optional<std::string> workingDirectory() const;
    virtual void setWorkingDirectory(std::optional<std::string> value);

    /// "StandardInPath": the file read as standard input.
    virtual std::optional<std::string> standardInPath() const;
    virtual void setStandardInPath(std::optional<std::string> value);

    /// "StandardOutPath": the file standard output goes to.
    virtual std::optional<std::string> standardOutPath() const;
    virtual void setStandardOutPath(std::optional<std::string> value);

    /// "StandardErrorPath": the file standard error goes to.
    virtual std::optional<std::string> standardErrorPath() const;
    virtual void setStandardErrorPath(std::optional<std::string> value);

    /// "EnvironmentVariables": variables set for the job.
    virtual std::optional<TextMap> environmentVariables() const;
    virtual void setEnvironmentVariables(std::optional<TextMap> value);

    /// "RunAtLoad": whether the job starts as soon as it is loaded.
    virtual std::optional<bool> runAtLoad() const;
    virtual void setRunAtLoad(std::optional<bool> value);

    /// "StartInterval": seconds between two starts.
    virtual std::optional<std::int64_t> startInterval() const;
    virtual void setStartInterval(std::optional<std::int64_t> value);

    /// "StartCalendarInterval": the calendar time of each start (shared; null: absent).
    virtual std::shared_ptr<StartCalendarInterval> startCalendarInterval() const;
    virtual void setStartCalendarInterval(std::shared_ptr<StartCalendarInterval> value);

    /// "StartOnMount": whether each mounted file system starts the job.
    virtual std::optional<bool> startOnMount() const;
    virtual void setStartOnMount(std::optional<bool> value);

    /// "OnDemand": launchd's older keep-alive switch.
    virtual std::optional<bool> onDemand() const;
    virtual void setOnDemand(std::optional<bool> value);

    /// "KeepAlive": whether launchd keeps the job running.
    virtual std::optional<bool> keepAlive() const;
    virtual void setKeepAlive(std::optional<bool> value);

    /// "WatchPaths": paths whose change starts the job.
    virtual std::optional<TextList> watchPaths() const;
    virtual void setWatchPaths(std::optional<TextList> value);

    /// "QueueDirectories": folders that start the job while not empty.
    virtual std::optional<TextList> queueDirectories() const;
    virtual void setQueueDirectories(std::optional<TextList> value);

    /// "Umask": the job's umask (see FilePermissions).
    virtual std::optional<std::int64_t> umask() const;
    virtual void setUmask(std::optional<std::int64_t> value);

    /// "SessionCreate": whether the job gets its own security session.
    virtual std::optional<bool> sessionCreate() const;
    virtual void setSessionCreate(std::optional<bool> value);

    /// "GroupName": the group the job runs as.
    virtual std::optional<std::string> groupName() const;
    virtual void setGroupName(std::optional<std::string> value);

    /// "UserName": the user the job runs as.
    virtual std::optional<std::string> userName() const;
    virtual void setUserName(std::optional<std::string> value);

    /// "InitGroups": whether the user's supplementary groups are set.
    virtual std::optional<bool> initGroups() const;
    virtual void setInitGroups(std::optional<bool> value);

    /// "RootDirectory": the folder the job is confined to.
    virtual std::optional<std::string> rootDirectory() const;
    virtual void setRootDirectory(std::optional<std::string> value);

    /// "LaunchOnlyOnce": whether the job runs once per boot.
    virtual std::optional<bool> launchOnlyOnce() const;
    virtual void setLaunchOnlyOnce(std::optional<bool> value);

    /// "LimitLoadToSessionType": the session types the job loads in.
    virtual std::optional<TextList> limitLoadToSessionType() const;
    virtual void setLimitLoadToSessionType(std::optional<TextList> value);

    /// "LimitLoadToHosts": the hosts the job loads on.
    virtual std::optional<TextList> limitLoadToHosts() const;
    virtual void setLimitLoadToHosts(std::optional<TextList> value);

    /// "LimitLoadFromHosts": the hosts the job does not load on.
    virtual std::optional<TextList> limitLoadFromHosts() const;
    virtual void setLimitLoadFromHosts(std::optional<TextList> value);

    /// "AbandonProcessGroup": whether the job's process group outlives it.
    virtual std::optional<bool> abandonProcessGroup() const;
    virtual void setAbandonProcessGroup(std::optional<bool> value);

    /// "EnablePressuredExit": whether the system may end an idle job under pressure.
    virtual std::optional<bool> enablePressuredExit() const;
    virtual void setEnablePressuredExit(std::optional<bool> value);

    /// "EnableTransactions": whether the job tracks open transactions.
    virtual std::optional<bool> enableTransactions() const;
    virtual void setEnableTransactions(std::optional<bool> value);

    /// "ExitTimeOut": seconds between the stop signal and the kill.
    virtual std::optional<std::int64_t> exitTimeOut() const;
    virtual void setExitTimeOut(std::optional<std::int64_t> value);

    /// "inetdCompatibility": inetd-style running (shared; null: absent).
    virtual std::shared_ptr<launchd::inetdCompatibility> inetdCompatibility() const;
    virtual void setInetdCompatibility(std::shared_ptr<launchd::inetdCompatibility> value);

    /// "HardResourceLimits": hard resource limits (shared; null: absent).
    virtual std::shared_ptr<ResourceLimits> hardResourceLimits() const;
    virtual void setHardResourceLimits(std::shared_ptr<ResourceLimits> value);

    /// "SoftResourceLimits": soft resource limits (shared; null: absent).
    virtual std::shared_ptr<ResourceLimits> softResourceLimits() const;
    virtual void setSoftResourceLimits(std::shared_ptr<ResourceLimits> value);

    /// "TimeOut": the idle time-out in seconds.
    virtual std::optional<std::int64_t> timeOut() const;
    virtual void setTimeOut(std::optional<std::int64_t> value);

    /// "ThrottleInterval": the least number of seconds between two starts.
    virtual std::optional<std::int64_t> throttleInterval() const;
    virtual void setThrottleInterval(std::optional<std::int64_t> value);

    /// "MachServices": Mach services by name (entries shared).
    virtual std::optional<MachServiceMap> machServices() const;
    virtual void setMachServices(std::optional<MachServiceMap> value);

    /// "Debug": whether launchd logs more about the job.
    virtual std::optional<bool> debug() const;
    virtual void setDebug(std::optional<bool> value);

    /// "WaitForDebugger": whether the job waits for a debugger at start.
    virtual std::optional<bool> waitForDebugger() const;
    virtual void setWaitForDebugger(std::optional<bool> value);

    /// "LegacyTimers": whether the job's timers are not coalesced.
    virtual std::optional<bool> legacyTimers() const;
    virtual void setLegacyTimers(std::optional<bool> value);

    /// "LowPriorityIO": whether the job's file access has low priority.
    virtual std::optional<bool> lowPriorityIO() const;
    virtual void setLowPriorityIO(std::optional<bool> value);

    /// "LowPriorityBackgroundIO": low-priority file access while in the background.
    virtual std::optional<bool> lowPriorityBackgroundIO() const;
    virtual void setLowPriorityBackgroundIO(std::optional<bool> value);

    /// "Nice": the scheduling priority; assignment keeps it within -20 to 20.
    virtual std::optional<std::int64_t> nice() const;
    virtual void setNice(std::optional<std::int64_t> value);

    /// "ProcessType": the kind of work the job does.
    virtual std::optional<ProcessType> processType() const;
    virtual void setProcessType(std::optional<ProcessType> value);
    /// Reads a job record from a property-list dictionary, storing values unchanged and
    /// ignoring unknown keys; `url` is absent. Fails with a decoding error naming the key path
    /// when the value is not a dictionary, "Label" is missing or not a string, a known key holds
    /// another type than its field, or a nested record is invalid.
    static std::expected<std::shared_ptr<LaunchAgent>, LaunchError> decode(
        const platform::PlistValue& value);

    /// The record as a dictionary: "Label" and the key of every present field, never `url`.
    /// Never fails; a null entry of `machServices` is left out.
    virtual platform::PlistValue encode() const;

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
    std::shared_ptr<StartCalendarInterval> startCalendarInterval_;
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
    std::shared_ptr<launchd::inetdCompatibility> inetdCompatibility_;
    std::shared_ptr<ResourceLimits> hardResourceLimits_;
    std::shared_ptr<ResourceLimits> softResourceLimits_;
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

}  // namespace quillary::launchd
