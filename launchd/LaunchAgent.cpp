#include "launchd/LaunchAgent.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "launchd/LaunchControl.h"
#include "launchd/PlistCoding.h"

namespace quillary::launchd {

using platform::PlistValue;
using TextList = LaunchAgent::TextList;
using TextMap = LaunchAgent::TextMap;
using MachServiceMap = LaunchAgent::MachServiceMap;

LaunchAgent::LaunchAgent(std::string label, TextList arguments) : label_(std::move(label)) {
    if (arguments.size() == 1) {
        program_ = std::move(arguments.front());
    } else {
        programArguments_ = std::move(arguments);
    }
}

std::optional<std::filesystem::path> LaunchAgent::url() const { return url_; }
void LaunchAgent::setUrl(std::optional<std::filesystem::path> value) { url_ = std::move(value); }

std::string LaunchAgent::label() const { return label_; }
void LaunchAgent::setLabel(std::string value) { label_ = std::move(value); }

std::optional<bool> LaunchAgent::disabled() const { return disabled_; }
void LaunchAgent::setDisabled(std::optional<bool> value) { disabled_ = std::move(value); }

std::optional<bool> LaunchAgent::enableGlobbing() const { return enableGlobbing_; }
void LaunchAgent::setEnableGlobbing(std::optional<bool> value) {
    enableGlobbing_ = std::move(value);
}

std::optional<std::string> LaunchAgent::program() const { return program_; }

std::optional<TextList> LaunchAgent::programArguments() const { return programArguments_; }

std::optional<std::string> LaunchAgent::workingDirectory() const { return workingDirectory_; }
void LaunchAgent::setWorkingDirectory(std::optional<std::string> value) {
    workingDirectory_ = std::move(value);
}

std::optional<std::string> LaunchAgent::standardInPath() const { return standardInPath_; }
void LaunchAgent::setStandardInPath(std::optional<std::string> value) {
    standardInPath_ = std::move(value);
}

std::optional<std::string> LaunchAgent::standardOutPath() const { return standardOutPath_; }
void LaunchAgent::setStandardOutPath(std::optional<std::string> value) {
    standardOutPath_ = std::move(value);
}

std::optional<std::string> LaunchAgent::standardErrorPath() const { return standardErrorPath_; }
void LaunchAgent::setStandardErrorPath(std::optional<std::string> value) {
    standardErrorPath_ = std::move(value);
}

std::optional<TextMap> LaunchAgent::environmentVariables() const { return environmentVariables_; }
void LaunchAgent::setEnvironmentVariables(std::optional<TextMap> value) {
    environmentVariables_ = std::move(value);
}

std::optional<bool> LaunchAgent::runAtLoad() const { return runAtLoad_; }
void LaunchAgent::setRunAtLoad(std::optional<bool> value) { runAtLoad_ = std::move(value); }

std::optional<std::int64_t> LaunchAgent::startInterval() const { return startInterval_; }
void LaunchAgent::setStartInterval(std::optional<std::int64_t> value) {
    startInterval_ = std::move(value);
}

std::shared_ptr<StartCalendarInterval> LaunchAgent::startCalendarInterval() const {
    return startCalendarInterval_;
}
void LaunchAgent::setStartCalendarInterval(std::shared_ptr<StartCalendarInterval> value) {
    startCalendarInterval_ = std::move(value);
}

std::optional<bool> LaunchAgent::startOnMount() const { return startOnMount_; }
void LaunchAgent::setStartOnMount(std::optional<bool> value) { startOnMount_ = std::move(value); }

std::optional<bool> LaunchAgent::onDemand() const { return onDemand_; }
void LaunchAgent::setOnDemand(std::optional<bool> value) { onDemand_ = std::move(value); }

std::optional<bool> LaunchAgent::keepAlive() const { return keepAlive_; }
void LaunchAgent::setKeepAlive(std::optional<bool> value) { keepAlive_ = std::move(value); }

std::optional<TextList> LaunchAgent::watchPaths() const { return watchPaths_; }
void LaunchAgent::setWatchPaths(std::optional<TextList> value) { watchPaths_ = std::move(value); }

std::optional<TextList> LaunchAgent::queueDirectories() const { return queueDirectories_; }
void LaunchAgent::setQueueDirectories(std::optional<TextList> value) {
    queueDirectories_ = std::move(value);
}

std::optional<std::int64_t> LaunchAgent::umask() const { return umask_; }
void LaunchAgent::setUmask(std::optional<std::int64_t> value) { umask_ = std::move(value); }

std::optional<bool> LaunchAgent::sessionCreate() const { return sessionCreate_; }
void LaunchAgent::setSessionCreate(std::optional<bool> value) { sessionCreate_ = std::move(value); }

std::optional<std::string> LaunchAgent::groupName() const { return groupName_; }
void LaunchAgent::setGroupName(std::optional<std::string> value) { groupName_ = std::move(value); }

std::optional<std::string> LaunchAgent::userName() const { return userName_; }
void LaunchAgent::setUserName(std::optional<std::string> value) { userName_ = std::move(value); }

std::optional<bool> LaunchAgent::initGroups() const { return initGroups_; }
void LaunchAgent::setInitGroups(std::optional<bool> value) { initGroups_ = std::move(value); }

std::optional<std::string> LaunchAgent::rootDirectory() const { return rootDirectory_; }
void LaunchAgent::setRootDirectory(std::optional<std::string> value) {
    rootDirectory_ = std::move(value);
}

std::optional<bool> LaunchAgent::launchOnlyOnce() const { return launchOnlyOnce_; }
void LaunchAgent::setLaunchOnlyOnce(std::optional<bool> value) {
    launchOnlyOnce_ = std::move(value);
}

std::optional<TextList> LaunchAgent::limitLoadToSessionType() const {
    return limitLoadToSessionType_;
}
void LaunchAgent::setLimitLoadToSessionType(std::optional<TextList> value) {
    limitLoadToSessionType_ = std::move(value);
}

std::optional<TextList> LaunchAgent::limitLoadToHosts() const { return limitLoadToHosts_; }
void LaunchAgent::setLimitLoadToHosts(std::optional<TextList> value) {
    limitLoadToHosts_ = std::move(value);
}

std::optional<TextList> LaunchAgent::limitLoadFromHosts() const { return limitLoadFromHosts_; }
void LaunchAgent::setLimitLoadFromHosts(std::optional<TextList> value) {
    limitLoadFromHosts_ = std::move(value);
}

std::optional<bool> LaunchAgent::abandonProcessGroup() const { return abandonProcessGroup_; }
void LaunchAgent::setAbandonProcessGroup(std::optional<bool> value) {
    abandonProcessGroup_ = std::move(value);
}

std::optional<bool> LaunchAgent::enablePressuredExit() const { return enablePressuredExit_; }
void LaunchAgent::setEnablePressuredExit(std::optional<bool> value) {
    enablePressuredExit_ = std::move(value);
}

std::optional<bool> LaunchAgent::enableTransactions() const { return enableTransactions_; }
void LaunchAgent::setEnableTransactions(std::optional<bool> value) {
    enableTransactions_ = std::move(value);
}

std::optional<std::int64_t> LaunchAgent::exitTimeOut() const { return exitTimeOut_; }
void LaunchAgent::setExitTimeOut(std::optional<std::int64_t> value) {
    exitTimeOut_ = std::move(value);
}

std::shared_ptr<launchd::inetdCompatibility> LaunchAgent::inetdCompatibility() const {
    return inetdCompatibility_;
}
void LaunchAgent::setInetdCompatibility(std::shared_ptr<launchd::inetdCompatibility> value) {
    inetdCompatibility_ = std::move(value);
}

std::shared_ptr<ResourceLimits> LaunchAgent::hardResourceLimits() const {
    return hardResourceLimits_;
}
void LaunchAgent::setHardResourceLimits(std::shared_ptr<ResourceLimits> value) {
    hardResourceLimits_ = std::move(value);
}

std::shared_ptr<ResourceLimits> LaunchAgent::softResourceLimits() const {
    return softResourceLimits_;
}
void LaunchAgent::setSoftResourceLimits(std::shared_ptr<ResourceLimits> value) {
    softResourceLimits_ = std::move(value);
}

std::optional<std::int64_t> LaunchAgent::timeOut() const { return timeOut_; }
void LaunchAgent::setTimeOut(std::optional<std::int64_t> value) { timeOut_ = std::move(value); }

std::optional<std::int64_t> LaunchAgent::throttleInterval() const { return throttleInterval_; }
void LaunchAgent::setThrottleInterval(std::optional<std::int64_t> value) {
    throttleInterval_ = std::move(value);
}

std::optional<MachServiceMap> LaunchAgent::machServices() const { return machServices_; }
void LaunchAgent::setMachServices(std::optional<MachServiceMap> value) {
    machServices_ = std::move(value);
}

std::optional<bool> LaunchAgent::debug() const { return debug_; }
void LaunchAgent::setDebug(std::optional<bool> value) { debug_ = std::move(value); }

std::optional<bool> LaunchAgent::waitForDebugger() const { return waitForDebugger_; }
void LaunchAgent::setWaitForDebugger(std::optional<bool> value) {
    waitForDebugger_ = std::move(value);
}

std::optional<bool> LaunchAgent::legacyTimers() const { return legacyTimers_; }
void LaunchAgent::setLegacyTimers(std::optional<bool> value) { legacyTimers_ = std::move(value); }

std::optional<bool> LaunchAgent::lowPriorityIO() const { return lowPriorityIO_; }
void LaunchAgent::setLowPriorityIO(std::optional<bool> value) { lowPriorityIO_ = std::move(value); }

std::optional<bool> LaunchAgent::lowPriorityBackgroundIO() const {
    return lowPriorityBackgroundIO_;
}
void LaunchAgent::setLowPriorityBackgroundIO(std::optional<bool> value) {
    lowPriorityBackgroundIO_ = std::move(value);
}

std::optional<std::int64_t> LaunchAgent::nice() const { return nice_; }

std::optional<ProcessType> LaunchAgent::processType() const { return processType_; }
void LaunchAgent::setProcessType(std::optional<ProcessType> value) {
    processType_ = std::move(value);
}
void LaunchAgent::setProgram(std::optional<std::string> value) {
    if (value) programArguments_.reset();
    program_ = std::move(value);
}

void LaunchAgent::setProgramArguments(std::optional<TextList> value) {
    if (!value) {
        programArguments_.reset();
        return;
    }
    if (value->size() == 1) {
        program_ = std::move(value->front());
        programArguments_.reset();
    } else {
        program_.reset();
        programArguments_ = std::move(value);
    }
}

void LaunchAgent::setNice(std::optional<std::int64_t> value) {
    if (value) value = std::clamp<std::int64_t>(*value, -20, 20);
    nice_ = value;
}

// One row per encoded field: its key, its (overridable) getter, and its storage, which decoding
// fills directly so that the assignment rules do not apply.
template <typename Holder>
struct FieldSpec {
    std::string_view key;
    Holder (LaunchAgent::*get)() const;
    Holder LaunchAgent::*store;
};

struct LaunchAgentCodec {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            FieldSpec<std::optional<bool>>{"Disabled", &LaunchAgent::disabled,
                                           &LaunchAgent::disabled_},
            FieldSpec<std::optional<bool>>{"EnableGlobbing", &LaunchAgent::enableGlobbing,
                                           &LaunchAgent::enableGlobbing_},
            FieldSpec<std::optional<std::string>>{"Program", &LaunchAgent::program,
                                                  &LaunchAgent::program_},
            FieldSpec<std::optional<TextList>>{"ProgramArguments", &LaunchAgent::programArguments,
                                               &LaunchAgent::programArguments_},
            FieldSpec<std::optional<std::string>>{"WorkingDirectory",
                                                  &LaunchAgent::workingDirectory,
                                                  &LaunchAgent::workingDirectory_},
            FieldSpec<std::optional<std::string>>{"StandardInPath", &LaunchAgent::standardInPath,
                                                  &LaunchAgent::standardInPath_},
            FieldSpec<std::optional<std::string>>{"StandardOutPath", &LaunchAgent::standardOutPath,
                                                  &LaunchAgent::standardOutPath_},
            FieldSpec<std::optional<std::string>>{"StandardErrorPath",
                                                  &LaunchAgent::standardErrorPath,
                                                  &LaunchAgent::standardErrorPath_},
            FieldSpec<std::optional<TextMap>>{"EnvironmentVariables",
                                              &LaunchAgent::environmentVariables,
                                              &LaunchAgent::environmentVariables_},
            FieldSpec<std::optional<bool>>{"RunAtLoad", &LaunchAgent::runAtLoad,
                                           &LaunchAgent::runAtLoad_},
            FieldSpec<std::optional<std::int64_t>>{"StartInterval", &LaunchAgent::startInterval,
                                                   &LaunchAgent::startInterval_},
            FieldSpec<std::shared_ptr<StartCalendarInterval>>{"StartCalendarInterval",
                                                              &LaunchAgent::startCalendarInterval,
                                                              &LaunchAgent::startCalendarInterval_},
            FieldSpec<std::optional<bool>>{"StartOnMount", &LaunchAgent::startOnMount,
                                           &LaunchAgent::startOnMount_},
            FieldSpec<std::optional<bool>>{"OnDemand", &LaunchAgent::onDemand,
                                           &LaunchAgent::onDemand_},
            FieldSpec<std::optional<bool>>{"KeepAlive", &LaunchAgent::keepAlive,
                                           &LaunchAgent::keepAlive_},
            FieldSpec<std::optional<TextList>>{"WatchPaths", &LaunchAgent::watchPaths,
                                               &LaunchAgent::watchPaths_},
            FieldSpec<std::optional<TextList>>{"QueueDirectories", &LaunchAgent::queueDirectories,
                                               &LaunchAgent::queueDirectories_},
            FieldSpec<std::optional<std::int64_t>>{"Umask", &LaunchAgent::umask,
                                                   &LaunchAgent::umask_},
            FieldSpec<std::optional<bool>>{"SessionCreate", &LaunchAgent::sessionCreate,
                                           &LaunchAgent::sessionCreate_},
            FieldSpec<std::optional<std::string>>{"GroupName", &LaunchAgent::groupName,
                                                  &LaunchAgent::groupName_},
            FieldSpec<std::optional<std::string>>{"UserName", &LaunchAgent::userName,
                                                  &LaunchAgent::userName_},
            FieldSpec<std::optional<bool>>{"InitGroups", &LaunchAgent::initGroups,
                                           &LaunchAgent::initGroups_},
            FieldSpec<std::optional<std::string>>{"RootDirectory", &LaunchAgent::rootDirectory,
                                                  &LaunchAgent::rootDirectory_},
            FieldSpec<std::optional<bool>>{"LaunchOnlyOnce", &LaunchAgent::launchOnlyOnce,
                                           &LaunchAgent::launchOnlyOnce_},
            FieldSpec<std::optional<TextList>>{"LimitLoadToSessionType",
                                               &LaunchAgent::limitLoadToSessionType,
                                               &LaunchAgent::limitLoadToSessionType_},
            FieldSpec<std::optional<TextList>>{"LimitLoadToHosts", &LaunchAgent::limitLoadToHosts,
                                               &LaunchAgent::limitLoadToHosts_},
            FieldSpec<std::optional<TextList>>{"LimitLoadFromHosts",
                                               &LaunchAgent::limitLoadFromHosts,
                                               &LaunchAgent::limitLoadFromHosts_},
            FieldSpec<std::optional<bool>>{"AbandonProcessGroup", &LaunchAgent::abandonProcessGroup,
                                           &LaunchAgent::abandonProcessGroup_},
            FieldSpec<std::optional<bool>>{"EnablePressuredExit", &LaunchAgent::enablePressuredExit,
                                           &LaunchAgent::enablePressuredExit_},
            FieldSpec<std::optional<bool>>{"EnableTransactions", &LaunchAgent::enableTransactions,
                                           &LaunchAgent::enableTransactions_},
            FieldSpec<std::optional<std::int64_t>>{"ExitTimeOut", &LaunchAgent::exitTimeOut,
                                                   &LaunchAgent::exitTimeOut_},
            FieldSpec<std::shared_ptr<launchd::inetdCompatibility>>{
                "inetdCompatibility", &LaunchAgent::inetdCompatibility,
                &LaunchAgent::inetdCompatibility_},
            FieldSpec<std::shared_ptr<ResourceLimits>>{"HardResourceLimits",
                                                       &LaunchAgent::hardResourceLimits,
                                                       &LaunchAgent::hardResourceLimits_},
            FieldSpec<std::shared_ptr<ResourceLimits>>{"SoftResourceLimits",
                                                       &LaunchAgent::softResourceLimits,
                                                       &LaunchAgent::softResourceLimits_},
            FieldSpec<std::optional<std::int64_t>>{"TimeOut", &LaunchAgent::timeOut,
                                                   &LaunchAgent::timeOut_},
            FieldSpec<std::optional<std::int64_t>>{"ThrottleInterval",
                                                   &LaunchAgent::throttleInterval,
                                                   &LaunchAgent::throttleInterval_},
            FieldSpec<std::optional<MachServiceMap>>{"MachServices", &LaunchAgent::machServices,
                                                     &LaunchAgent::machServices_},
            FieldSpec<std::optional<bool>>{"Debug", &LaunchAgent::debug, &LaunchAgent::debug_},
            FieldSpec<std::optional<bool>>{"WaitForDebugger", &LaunchAgent::waitForDebugger,
                                           &LaunchAgent::waitForDebugger_},
            FieldSpec<std::optional<bool>>{"LegacyTimers", &LaunchAgent::legacyTimers,
                                           &LaunchAgent::legacyTimers_},
            FieldSpec<std::optional<bool>>{"LowPriorityIO", &LaunchAgent::lowPriorityIO,
                                           &LaunchAgent::lowPriorityIO_},
            FieldSpec<std::optional<bool>>{"LowPriorityBackgroundIO",
                                           &LaunchAgent::lowPriorityBackgroundIO,
                                           &LaunchAgent::lowPriorityBackgroundIO_},
            FieldSpec<std::optional<std::int64_t>>{"Nice", &LaunchAgent::nice, &LaunchAgent::nice_},
            FieldSpec<std::optional<ProcessType>>{"ProcessType", &LaunchAgent::processType,
                                                  &LaunchAgent::processType_});
        return table;
    }
};

namespace {

// Value to property list, per field type.
PlistValue toPlist(bool value) { return PlistValue(value); }
PlistValue toPlist(std::int64_t value) { return PlistValue(value); }
PlistValue toPlist(const std::string& value) { return PlistValue(value); }
PlistValue toPlist(ProcessType value) { return PlistValue(std::string(rawValue(value))); }
PlistValue toPlist(const LaunchAgent::TextList& list) {
    PlistValue::Array array(list.begin(), list.end());
    return PlistValue(std::move(array));
}
PlistValue toPlist(const LaunchAgent::TextMap& map) {
    PlistValue::Dict dict;
    for (const auto& [key, value] : map) dict.insert_or_assign(key, PlistValue(value));
    return PlistValue(std::move(dict));
}
PlistValue toPlist(const LaunchAgent::MachServiceMap& map) {
    PlistValue::Dict dict;
    for (const auto& [name, service] : map)
        if (service) dict.insert_or_assign(name, service->encode());
    return PlistValue(std::move(dict));
}

template <typename T>
std::optional<PlistValue> encodeHolder(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return toPlist(*value);
}
template <typename Record>
std::optional<PlistValue> encodeHolder(const std::shared_ptr<Record>& record) {
    if (!record) return std::nullopt;
    return record->encode();
}

// Property list to field value, per field type; `where` is the key path for error texts.
template <typename Holder>
struct Decode;

template <typename T>
std::expected<std::optional<T>, LaunchError> scalar(const PlistValue& value, std::string_view where,
                                                    std::string_view expected) {
    auto typed = coding::as<T>(value, where, expected);
    if (!typed) return std::unexpected(typed.error());
    return std::optional<T>(std::move(*typed));
}

template <>
struct Decode<std::optional<bool>> {
    static auto from(const PlistValue& value, std::string_view where) {
        return scalar<bool>(value, where, "a boolean");
    }
};
template <>
struct Decode<std::optional<std::int64_t>> {
    static auto from(const PlistValue& value, std::string_view where) {
        return scalar<std::int64_t>(value, where, "an integer");
    }
};
template <>
struct Decode<std::optional<std::string>> {
    static auto from(const PlistValue& value, std::string_view where) {
        return scalar<std::string>(value, where, "a string");
    }
};
template <>
struct Decode<std::optional<ProcessType>> {
    static std::expected<std::optional<ProcessType>, LaunchError> from(const PlistValue& value,
                                                                       std::string_view where) {
        auto text = coding::as<std::string>(value, where, "a string");
        if (!text) return std::unexpected(text.error());
        auto type = processTypeFromRawValue(*text);
        if (!type)
            return std::unexpected(
                coding::decodingError(where, "\"" + *text + "\" is not a process type"));
        return type;
    }
};
template <>
struct Decode<std::optional<LaunchAgent::TextList>> {
    static std::expected<std::optional<LaunchAgent::TextList>, LaunchError> from(
        const PlistValue& value, std::string_view where) {
        auto array = coding::as<PlistValue::Array>(value, where, "an array");
        if (!array) return std::unexpected(array.error());
        LaunchAgent::TextList list;
        list.reserve(array->size());
        for (std::size_t i = 0; i < array->size(); ++i) {
            auto text = coding::as<std::string>(
                (*array)[i], coding::childPath(where, std::to_string(i)), "a string");
            if (!text) return std::unexpected(text.error());
            list.push_back(std::move(*text));
        }
        return list;
    }
};
template <>
struct Decode<std::optional<LaunchAgent::TextMap>> {
    static std::expected<std::optional<LaunchAgent::TextMap>, LaunchError> from(
        const PlistValue& value, std::string_view where) {
        auto dict = coding::asDict(value, where);
        if (!dict) return std::unexpected(dict.error());
        LaunchAgent::TextMap map;
        for (const auto& [key, item] : **dict) {
            auto text = coding::as<std::string>(item, coding::childPath(where, key), "a string");
            if (!text) return std::unexpected(text.error());
            map.emplace(key, std::move(*text));
        }
        return map;
    }
};
template <>
struct Decode<std::optional<LaunchAgent::MachServiceMap>> {
    static std::expected<std::optional<LaunchAgent::MachServiceMap>, LaunchError> from(
        const PlistValue& value, std::string_view where) {
        auto dict = coding::asDict(value, where);
        if (!dict) return std::unexpected(dict.error());
        LaunchAgent::MachServiceMap map;
        for (const auto& [name, item] : **dict) {
            auto service = MachService::decode(item, coding::childPath(where, name));
            if (!service) return std::unexpected(service.error());
            map.emplace(name, std::move(*service));
        }
        return map;
    }
};
template <typename Record>
struct Decode<std::shared_ptr<Record>> {
    static auto from(const PlistValue& value, std::string_view where) {
        return Record::decode(value, where);
    }
};

}  // namespace

std::expected<std::shared_ptr<LaunchAgent>, LaunchError> LaunchAgent::decode(
    const platform::PlistValue& value) {
    auto dict = coding::asDict(value, "");
    if (!dict) return std::unexpected(dict.error());
    auto label = coding::requiredEntry<std::string>(**dict, "Label", "", "a string");
    if (!label) return std::unexpected(label.error());

    auto agent = std::make_shared<LaunchAgent>(std::move(*label), TextList{});
    agent->programArguments_.reset();
    std::optional<LaunchError> failure;
    auto read = [&](const auto& field) {
        auto found = (*dict)->find(field.key);
        if (found == (*dict)->end()) return true;
        using Holder = std::remove_cvref_t<decltype((*agent).*(field.store))>;
        auto decoded = Decode<Holder>::from(found->second, field.key);
        if (!decoded) {
            failure = std::move(decoded.error());
            return false;
        }
        (*agent).*(field.store) = std::move(*decoded);
        return true;
    };
    std::apply([&](const auto&... field) { (read(field) && ...); }, LaunchAgentCodec::fields());
    if (failure) return std::unexpected(std::move(*failure));
    return agent;
}

platform::PlistValue LaunchAgent::encode() const {
    PlistValue::Dict dict;
    dict.insert_or_assign("Label", PlistValue(label()));
    auto write = [&](const auto& field) {
        if (auto encoded = encodeHolder((this->*(field.get))()))
            dict.insert_or_assign(std::string(field.key), std::move(*encoded));
    };
    std::apply([&](const auto&... field) { (write(field), ...); }, LaunchAgentCodec::fields());
    return PlistValue(std::move(dict));
}

std::expected<void, LaunchError> LaunchAgent::load() const {
    return LaunchControl::shared().load(*this);
}

std::expected<void, LaunchError> LaunchAgent::unload() const {
    return LaunchControl::shared().unload(*this);
}

std::expected<void, LaunchError> LaunchAgent::start() const {
    return LaunchControl::shared().start(*this);
}

std::expected<void, LaunchError> LaunchAgent::stop() const {
    return LaunchControl::shared().stop(*this);
}

std::expected<AgentStatus, LaunchError> LaunchAgent::status() const {
    return LaunchControl::shared().status(*this);
}

}  // namespace quillary::launchd
