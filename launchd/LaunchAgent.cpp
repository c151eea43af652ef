/*
 * Turns a launchd job record into a property list and back. One table of keys and member pointers
 * drives three walks: building the shape that tells the readers which keys to read, decoding a
 * dictionary into a record, and encoding a record into a dictionary. Parsing goes from bytes
 * through the XML or binary reader to a dictionary and then, row by row, to the fields; writing
 * runs the other way, to XML. "Label" has no row and is handled by hand in each walk. The job
 * commands at the end pass the record on to LaunchControl::shared().
 */
#include "launchd/LaunchAgent.h"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>

#include "launchd/LaunchControl.h"
#include "launchd/PlistCoding.h"
#include "platform/BinaryPropertyList.h"
#include "platform/XmlPropertyList.h"

namespace quillary::launchd {

using platform::PlistValue;
using TextList = LaunchAgent::TextList;
using TextMap = LaunchAgent::TextMap;
using MachServiceMap = LaunchAgent::MachServiceMap;

// The number of arguments picks the field: {"/bin/ls"} sets program_, {"/bin/ls", "-l"} sets
// programArguments_, and an empty list leaves programArguments_ present but empty, which is not
// the same as absent.
LaunchAgent::LaunchAgent(std::string label, TextList arguments) : label_(std::move(label)) {
    if (arguments.size() == 1) {
        program_ = std::move(arguments.front());
    } else {
        programArguments_ = std::move(arguments);
    }
}

// An empty optional clears program_ alone and leaves any argument list in place; only a real
// program displaces the list.
void LaunchAgent::setProgram(std::optional<std::string> value) {
    if (value) programArguments_.reset();
    program_ = std::move(value);
}

// An empty optional clears the list and keeps program_. A present list settles both fields: one
// element leaves just program_, while zero, two or more leave just programArguments_.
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
    // Clamping is for present values, so the field can still be cleared. 35 is stored as 20 and
    // -50 as -20, whereas a decoded 35 stays 35 because decoding writes nice_ directly.
    if (value) value = std::clamp<std::int64_t>(*value, -20, 20);
    nice_ = value;
}

// One row per encoded field: its key and its storage, which decoding fills directly so that the
// assignment rules do not apply.
template <typename Holder>
struct FieldSpec {
    // A view, not a copy: the text must live as long as the table, as the string literals used
    // there do.
    std::string_view key;
    // A pointer to member lets the same row read from a const record and write to a mutable one.
    Holder LaunchAgent::*store;
};

// LaunchAgent names this struct a friend so that it can form pointers to the private members; code
// that gets those pointers can use them without being a friend itself. A new field needs a row
// here, and a new field type also needs a toPlist overload and a Decode with `from` and `shape`.
// Row order decides which of several bad entries is reported.
struct LaunchAgentCodec {
    static const auto& fields() {
        static const auto table = std::make_tuple(
            FieldSpec<std::optional<bool>>{"Disabled", &LaunchAgent::disabled_},
            FieldSpec<std::optional<bool>>{"EnableGlobbing", &LaunchAgent::enableGlobbing_},
            FieldSpec<std::optional<std::string>>{"Program", &LaunchAgent::program_},
            FieldSpec<std::optional<TextList>>{"ProgramArguments", &LaunchAgent::programArguments_},
            FieldSpec<std::optional<std::string>>{"WorkingDirectory",
                                                  &LaunchAgent::workingDirectory_},
            FieldSpec<std::optional<std::string>>{"StandardInPath", &LaunchAgent::standardInPath_},
            FieldSpec<std::optional<std::string>>{"StandardOutPath",
                                                  &LaunchAgent::standardOutPath_},
            FieldSpec<std::optional<std::string>>{"StandardErrorPath",
                                                  &LaunchAgent::standardErrorPath_},
            FieldSpec<std::optional<TextMap>>{"EnvironmentVariables",
                                              &LaunchAgent::environmentVariables_},
            FieldSpec<std::optional<bool>>{"RunAtLoad", &LaunchAgent::runAtLoad_},
            FieldSpec<std::optional<std::int64_t>>{"StartInterval", &LaunchAgent::startInterval_},
            FieldSpec<std::optional<StartCalendarInterval>>{"StartCalendarInterval",
                                                            &LaunchAgent::startCalendarInterval_},
            FieldSpec<std::optional<bool>>{"StartOnMount", &LaunchAgent::startOnMount_},
            FieldSpec<std::optional<bool>>{"OnDemand", &LaunchAgent::onDemand_},
            FieldSpec<std::optional<bool>>{"KeepAlive", &LaunchAgent::keepAlive_},
            FieldSpec<std::optional<TextList>>{"WatchPaths", &LaunchAgent::watchPaths_},
            FieldSpec<std::optional<TextList>>{"QueueDirectories", &LaunchAgent::queueDirectories_},
            FieldSpec<std::optional<std::int64_t>>{"Umask", &LaunchAgent::umask_},
            FieldSpec<std::optional<bool>>{"SessionCreate", &LaunchAgent::sessionCreate_},
            FieldSpec<std::optional<std::string>>{"GroupName", &LaunchAgent::groupName_},
            FieldSpec<std::optional<std::string>>{"UserName", &LaunchAgent::userName_},
            FieldSpec<std::optional<bool>>{"InitGroups", &LaunchAgent::initGroups_},
            FieldSpec<std::optional<std::string>>{"RootDirectory", &LaunchAgent::rootDirectory_},
            FieldSpec<std::optional<bool>>{"LaunchOnlyOnce", &LaunchAgent::launchOnlyOnce_},
            FieldSpec<std::optional<TextList>>{"LimitLoadToSessionType",
                                               &LaunchAgent::limitLoadToSessionType_},
            FieldSpec<std::optional<TextList>>{"LimitLoadToHosts", &LaunchAgent::limitLoadToHosts_},
            FieldSpec<std::optional<TextList>>{"LimitLoadFromHosts",
                                               &LaunchAgent::limitLoadFromHosts_},
            FieldSpec<std::optional<bool>>{"AbandonProcessGroup",
                                           &LaunchAgent::abandonProcessGroup_},
            FieldSpec<std::optional<bool>>{"EnablePressuredExit",
                                           &LaunchAgent::enablePressuredExit_},
            FieldSpec<std::optional<bool>>{"EnableTransactions", &LaunchAgent::enableTransactions_},
            FieldSpec<std::optional<std::int64_t>>{"ExitTimeOut", &LaunchAgent::exitTimeOut_},
            FieldSpec<std::optional<inetdCompatibility>>{"inetdCompatibility",
                                                         &LaunchAgent::inetdCompatibility_},
            FieldSpec<std::optional<ResourceLimits>>{"HardResourceLimits",
                                                     &LaunchAgent::hardResourceLimits_},
            FieldSpec<std::optional<ResourceLimits>>{"SoftResourceLimits",
                                                     &LaunchAgent::softResourceLimits_},
            FieldSpec<std::optional<std::int64_t>>{"TimeOut", &LaunchAgent::timeOut_},
            FieldSpec<std::optional<std::int64_t>>{"ThrottleInterval",
                                                   &LaunchAgent::throttleInterval_},
            FieldSpec<std::optional<MachServiceMap>>{"MachServices", &LaunchAgent::machServices_},
            FieldSpec<std::optional<bool>>{"Debug", &LaunchAgent::debug_},
            FieldSpec<std::optional<bool>>{"WaitForDebugger", &LaunchAgent::waitForDebugger_},
            FieldSpec<std::optional<bool>>{"LegacyTimers", &LaunchAgent::legacyTimers_},
            FieldSpec<std::optional<bool>>{"LowPriorityIO", &LaunchAgent::lowPriorityIO_},
            FieldSpec<std::optional<bool>>{"LowPriorityBackgroundIO",
                                           &LaunchAgent::lowPriorityBackgroundIO_},
            FieldSpec<std::optional<std::int64_t>>{"Nice", &LaunchAgent::nice_},
            FieldSpec<std::optional<ProcessType>>{"ProcessType", &LaunchAgent::processType_});
        return table;
    }
};

namespace {

// Value to property list, per field type.
PlistValue toPlist(bool value) { return PlistValue(value); }
PlistValue toPlist(std::int64_t value) { return PlistValue(value); }
PlistValue toPlist(const std::string& value) { return PlistValue(value); }
// Written as text, which Decode<ProcessType> maps back through processTypeFromRawValue.
PlistValue toPlist(ProcessType value) { return PlistValue(std::string(rawValue(value))); }
PlistValue toPlist(const StartCalendarInterval& value) { return toPropertyList(value); }
PlistValue toPlist(const inetdCompatibility& value) { return toPropertyList(value); }
PlistValue toPlist(const ResourceLimits& value) { return toPropertyList(value); }
// Elements keep their order, which matters for an argument vector.
PlistValue toPlist(const TextList& list) {
    PlistValue::Array array(list.begin(), list.end());
    return PlistValue(std::move(array));
}
PlistValue toPlist(const TextMap& map) {
    PlistValue::Dict dict;
    for (const auto& [key, value] : map) dict.insert_or_assign(key, PlistValue(value));
    return PlistValue(std::move(dict));
}
PlistValue toPlist(const MachServiceMap& map) {
    PlistValue::Dict dict;
    for (const auto& [name, service] : map) dict.insert_or_assign(name, toPropertyList(service));
    return PlistValue(std::move(dict));
}

// Property list to field value, per field type; `where` is the key path for error texts.
template <typename T>
struct Decode {
    // The sub-records decode themselves.
    static std::expected<std::optional<T>, LaunchError> from(const PlistValue& value,
                                                             std::string_view where) {
        auto record = fromPropertyList<T>(value, where);
        if (!record) return std::unexpected(record.error());
        // Wrapped in an optional so that the result has the field's own type and the caller can
        // assign it whatever T is.
        return std::optional<T>(std::move(*record));
    }
    // Defined further down, once per nested record type; using a record type without such a
    // definition does not build.
    static const coding::Shape& shape();
};

template <typename T>
std::expected<std::optional<T>, LaunchError> scalar(const PlistValue& value, std::string_view where,
                                                    std::string_view expected) {
    auto typed = coding::as<T>(value, where, expected);
    if (!typed) return std::unexpected(typed.error());
    return std::optional<T>(std::move(*typed));
}

template <>
struct Decode<bool> {
    static auto from(const PlistValue& value, std::string_view where) {
        return scalar<bool>(value, where, "a boolean");
    }
    static const coding::Shape& shape() { return coding::scalarShape(); }
};
template <>
struct Decode<std::int64_t> {
    static auto from(const PlistValue& value, std::string_view where) {
        return scalar<std::int64_t>(value, where, "an integer");
    }
    static const coding::Shape& shape() { return coding::scalarShape(); }
};
template <>
struct Decode<std::string> {
    static auto from(const PlistValue& value, std::string_view where) {
        return scalar<std::string>(value, where, "a string");
    }
    static const coding::Shape& shape() { return coding::scalarShape(); }
};
template <>
struct Decode<ProcessType> {
    static std::expected<std::optional<ProcessType>, LaunchError> from(const PlistValue& value,
                                                                       std::string_view where) {
        auto text = coding::as<std::string>(value, where, "a string");
        if (!text) return std::unexpected(text.error());
        // An unrecognised word is an error instead of an absent field, so a misspelt type is not
        // dropped silently.
        auto type = processTypeFromRawValue(*text);
        if (!type)
            return std::unexpected(
                coding::decodingError(where, coding::quoted(*text) + " is not a process type"));
        return type;
    }
    static const coding::Shape& shape() { return coding::scalarShape(); }
};
template <>
struct Decode<TextList> {
    static std::expected<std::optional<TextList>, LaunchError> from(const PlistValue& value,
                                                                    std::string_view where) {
        auto array = coding::as<PlistValue::Array>(value, where, "an array");
        if (!array) return std::unexpected(array.error());
        TextList list;
        list.reserve(array->size());
        // The index joins the key path and counts from zero: a bad second entry is reported under
        // "1". The first bad entry ends decoding, and the partial list is discarded.
        for (std::size_t i = 0; i < array->size(); ++i) {
            auto text = coding::as<std::string>(
                (*array)[i], coding::childPath(where, std::to_string(i)), "a string");
            if (!text) return std::unexpected(text.error());
            list.push_back(std::move(*text));
        }
        return list;
    }
    static const coding::Shape& shape() { return coding::scalarsShape(); }
};
template <>
struct Decode<TextMap> {
    static std::expected<std::optional<TextMap>, LaunchError> from(const PlistValue& value,
                                                                   std::string_view where) {
        auto dict = coding::asDict(value, where);
        if (!dict) return std::unexpected(dict.error());
        TextMap map;
        // The keys are free text here, so none counts as unknown: a single value that is not a
        // string fails the whole map.
        for (const auto& [key, item] : **dict) {
            auto text = coding::as<std::string>(item, coding::childPath(where, key), "a string");
            if (!text) return std::unexpected(text.error());
            map.emplace(key, std::move(*text));
        }
        return map;
    }
    static const coding::Shape& shape() { return coding::scalarsShape(); }
};
template <>
struct Decode<MachServiceMap> {
    static std::expected<std::optional<MachServiceMap>, LaunchError> from(const PlistValue& value,
                                                                          std::string_view where) {
        auto dict = coding::asDict(value, where);
        if (!dict) return std::unexpected(dict.error());
        MachServiceMap map;
        for (const auto& [name, item] : **dict) {
            // The service name joins the key path before the service decodes itself, so an error
            // inside it can be traced to that service.
            auto service = fromPropertyList<MachService>(item, coding::childPath(where, name));
            if (!service) return std::unexpected(service.error());
            map.emplace(name, *service);
        }
        return map;
    }
    static const coding::Shape& shape() {
        // Service names are not known in advance, so the key list is empty and the first member
        // gives the shape for an entry of any name. inetdCompatibilityShape does the reverse: null
        // there, and its one key listed.
        static const coding::Shape services{&coding::machServiceShape(), {}};
        return services;
    }
};

// These specialisations have to stand before launchAgentShape, whose calls to shape() would
// otherwise instantiate the template first.
template <>
const coding::Shape& Decode<StartCalendarInterval>::shape() {
    return coding::startCalendarIntervalShape();
}
template <>
const coding::Shape& Decode<inetdCompatibility>::shape() {
    return coding::inetdCompatibilityShape();
}
template <>
const coding::Shape& Decode<ResourceLimits>::shape() {
    return coding::resourceLimitsShape();
}

// The type T of a field held as std::optional<T>.
template <typename Field>
using ValueOf = typename std::remove_cvref_t<Field>::value_type;

}  // namespace

// The readers leave keys outside this shape unread. Building it from the table that decoding walks
// keeps the two in step: a key with a row is both read and decoded.
const coding::Shape& coding::launchAgentShape() {
    static const Shape shape = [] {
        Shape agent;
        // Label is not an optional field and has no row. Without this entry it would go unread,
        // and parsing would fail for want of a label.
        agent.keys.emplace_back("Label", &scalarShape());
        // Expands to one emplace_back per row, in table order. declval stands in for a record only
        // to name the field's type; it is not evaluated.
        std::apply(
            [&](const auto&... field) {
                (agent.keys.emplace_back(
                     field.key,
                     &Decode<
                         ValueOf<decltype(std::declval<LaunchAgent&>().*(field.store))>>::shape()),
                 ...);
            },
            LaunchAgentCodec::fields());
        return agent;
    }();
    return shape;
}

template <>
std::expected<LaunchAgent, LaunchError> fromPropertyList<LaunchAgent>(
    const platform::PlistValue& value, std::string_view where) {
    auto dict = coding::asDict(value, where);
    if (!dict) return std::unexpected(dict.error());
    // Checked before the rows, so a dictionary without a label reports that first, whatever else
    // is wrong with it.
    auto label = coding::requiredEntry<std::string>(**dict, "Label", where, "a string");
    if (!label) return std::unexpected(label.error());

    // The empty list leaves programArguments_ present but empty. The reset in `read` undoes that,
    // so a dictionary with "Label" alone gives a record with neither program nor arguments.
    LaunchAgent agent(std::move(*label), TextList{});
    std::optional<LaunchError> failure;
    // Returns false to stop the walk; an absent key counts as success and leaves the field empty.
    // Storing through the member pointer bypasses the setters, so a file with both "Program" and
    // "ProgramArguments" keeps both.
    auto read = [&](const auto& field) {
        auto& store = agent.*(field.store);
        store.reset();
        auto found = (*dict)->find(field.key);
        if (found == (*dict)->end()) return true;
        auto decoded = Decode<ValueOf<decltype(store)>>::from(found->second,
                                                              coding::childPath(where, field.key));
        if (!decoded) {
            failure = std::move(decoded.error());
            return false;
        }
        store = std::move(*decoded);
        return true;
    };
    // The && fold stops at the first failing row. Its result is dropped, so `failure` is what
    // carries the error out.
    std::apply([&](const auto&... field) { (read(field) && ...); }, LaunchAgentCodec::fields());
    if (failure) return std::unexpected(std::move(*failure));
    return agent;
}

platform::PlistValue toPropertyList(const LaunchAgent& agent) {
    PlistValue::Dict dict;
    // No row uses this key, so the walk below cannot overwrite it.
    dict.insert_or_assign("Label", PlistValue(agent.label()));
    auto write = [&](const auto& field) {
        // Tests presence, not the value: a "Disabled" set to false is still written, and so is an
        // empty list.
        if (const auto& value = agent.*(field.store))
            dict.insert_or_assign(std::string(field.key), toPlist(*value));
    };
    std::apply([&](const auto&... field) { (write(field), ...); }, LaunchAgentCodec::fields());
    return PlistValue(std::move(dict));
}

std::expected<LaunchAgent, LaunchError> parseLaunchAgent(std::string_view bytes) {
    const coding::Shape& shape = coding::launchAgentShape();
    // The opening bytes alone choose the reader, so whatever does not claim to be binary goes to
    // the XML reader and is judged there. Both get the same shape, which makes the result
    // independent of the format in which keys are left out.
    auto value = platform::isBinaryPropertyList(bytes)
                     ? platform::readBinaryPropertyList(bytes, shape)
                     : platform::readXmlPropertyList(bytes, shape);
    // Reader errors are rewrapped, so callers see one error type whether the bytes or the record
    // are at fault.
    if (!value) return std::unexpected(coding::decodingError(value.error()));
    return fromPropertyList<LaunchAgent>(*value);
}

std::expected<std::string, LaunchError> toXmlPropertyList(const LaunchAgent& agent) {
    auto xml = platform::writeXmlPropertyList(toPropertyList(agent));
    if (!xml) return std::unexpected(coding::encodingError(xml.error()));
    return std::move(*xml);
}

// This and the four commands below hand over the object itself, not a copy. Being const, they
// leave url_ alone, so load and unload need it set beforehand.
std::expected<void, LaunchError> LaunchAgent::load() const {
    return LaunchControl::shared().load(*this);
}

std::expected<void, LaunchError> LaunchAgent::unload() const {
    return LaunchControl::shared().unload(*this);
}

// Goes by label, as stop does, so a record without url_ will do.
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
