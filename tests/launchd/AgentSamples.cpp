/*
 * Supplies the launchd tests with one fully filled record in two independent forms, and with a way
 * to run Python scripts. fullAgent() builds the record through its setters and fullDict() states
 * the property list it must become, so the two have to be changed together. encoded() turns a
 * record into a dictionary that can be compared with the second form. runPython() looks for the
 * interpreter on PATH and starts it through the shared launcher, turning a missing interpreter or
 * a failed launch into a test failure.
 */
#include "tests/launchd/AgentSamples.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/linux/PosixProcessLauncher.h"

namespace quillary::launchd::samples {

using platform::PlistValue;
using Array = PlistValue::Array;
using Dict = PlistValue::Dict;

// The dictionary is returned by value because the property list it sits in is a temporary that
// ends with this statement. The dereference relies on a record encoding to a dictionary.
Dict encoded(const LaunchAgent& agent) { return *toPropertyList(agent).get<Dict>(); }

// Two arguments are given on purpose: a single one would be stored as the program, and
// "ProgramArguments" would be missing from the result.
LaunchAgent fullAgent() {
    LaunchAgent agent("com.corvane.full", LaunchAgent::TextList{"a", "b"});
    // The url has no counterpart in fullDict(), since it is not part of the encoding.
    agent.setUrl(std::filesystem::path("/tmp/never-written.plist"));
    agent.setDisabled(true);
    agent.setEnableGlobbing(false);
    agent.setWorkingDirectory("/work");
    agent.setStandardInPath("/in");
    agent.setStandardOutPath("/out");
    agent.setStandardErrorPath("/err");
    agent.setEnvironmentVariables(LaunchAgent::TextMap{{"LANG", "C"}, {"EMPTY", ""}});
    agent.setRunAtLoad(true);
    agent.setStartInterval(3600);
    // The order is month, weekday, day, hour, minute. March becomes 3 and Friday 5 in the
    // dictionary.
    agent.setStartCalendarInterval(
        StartCalendarInterval(StartMonth::march, StartWeekday::friday, 2, 3, 4));
    agent.setStartOnMount(false);
    agent.setOnDemand(true);
    agent.setKeepAlive(false);
    agent.setWatchPaths(LaunchAgent::TextList{"/w1", "/w2"});
    agent.setQueueDirectories(LaunchAgent::TextList{"/q"});
    // Decimal 18 is octal 022, the usual way to write this mask; the property list holds the plain
    // integer.
    agent.setUmask(18);
    agent.setSessionCreate(true);
    agent.setGroupName("staff");
    agent.setUserName("quill");
    agent.setInitGroups(false);
    agent.setRootDirectory("/root");
    agent.setLaunchOnlyOnce(true);
    agent.setLimitLoadToSessionType(LaunchAgent::TextList{"Aqua"});
    agent.setLimitLoadToHosts(LaunchAgent::TextList{"h1"});
    // An empty list is a value and encodes as an empty array, unlike a field left unset, whose key
    // is missing.
    agent.setLimitLoadFromHosts(LaunchAgent::TextList{});
    agent.setAbandonProcessGroup(false);
    agent.setEnablePressuredExit(true);
    agent.setEnableTransactions(false);
    agent.setExitTimeOut(20);
    agent.setInetdCompatibility(inetdCompatibility{true});
    agent.setHardResourceLimits(ResourceLimits{60});
    // The absent first limit leaves out "CPU", while the zero after it is kept as "Core" 0.
    agent.setSoftResourceLimits(ResourceLimits{std::nullopt, 0});
    agent.setTimeOut(30);
    agent.setThrottleInterval(10);
    agent.setMachServices(
        LaunchAgent::MachServiceMap{{"com.corvane.port", MachService{true, false}}});
    agent.setDebug(true);
    agent.setWaitForDebugger(false);
    agent.setLegacyTimers(true);
    agent.setLowPriorityIO(false);
    agent.setLowPriorityBackgroundIO(true);
    agent.setNice(-5);
    agent.setProcessType(ProcessType::interactive);
    return agent;
}

// Written out by hand and not derived from the encoder, so a wrong key or value there cannot hide.
// A new field needs an entry here and a setter call in fullAgent().
Dict fullDict() {
    return Dict{
        {"Label", "com.corvane.full"},
        {"Disabled", true},
        {"EnableGlobbing", false},
        {"ProgramArguments", Array{"a", "b"}},
        {"WorkingDirectory", "/work"},
        {"StandardInPath", "/in"},
        {"StandardOutPath", "/out"},
        {"StandardErrorPath", "/err"},
        {"EnvironmentVariables", Dict{{"LANG", "C"}, {"EMPTY", ""}}},
        {"RunAtLoad", true},
        {"StartInterval", 3600},
        {"StartCalendarInterval",
         Dict{{"Month", 3}, {"Weekday", 5}, {"Day", 2}, {"Hour", 3}, {"Minute", 4}}},
        {"StartOnMount", false},
        {"OnDemand", true},
        {"KeepAlive", false},
        {"WatchPaths", Array{"/w1", "/w2"}},
        {"QueueDirectories", Array{"/q"}},
        {"Umask", 18},
        {"SessionCreate", true},
        {"GroupName", "staff"},
        {"UserName", "quill"},
        {"InitGroups", false},
        {"RootDirectory", "/root"},
        {"LaunchOnlyOnce", true},
        {"LimitLoadToSessionType", Array{"Aqua"}},
        {"LimitLoadToHosts", Array{"h1"}},
        {"LimitLoadFromHosts", Array{}},
        {"AbandonProcessGroup", false},
        {"EnablePressuredExit", true},
        {"EnableTransactions", false},
        {"ExitTimeOut", 20},
        {"inetdCompatibility", Dict{{"Wait", true}}},
        {"HardResourceLimits", Dict{{"CPU", 60}}},
        {"SoftResourceLimits", Dict{{"Core", 0}}},
        {"TimeOut", 30},
        {"ThrottleInterval", 10},
        {"MachServices",
         Dict{{"com.corvane.port", Dict{{"HideUntilCheckIn", true}, {"ResetAtClose", false}}}}},
        {"Debug", true},
        {"WaitForDebugger", false},
        {"LegacyTimers", true},
        {"LowPriorityIO", false},
        {"LowPriorityBackgroundIO", true},
        {"Nice", -5},
        {"ProcessType", "Interactive"},
    };
}

// Created at the first call and kept until the program ends; callers get further references to the
// same object.
std::shared_ptr<platform::ProcessLauncher> posixLauncher() {
    static auto launcher = std::make_shared<platform::PosixProcessLauncher>();
    return launcher;
}

namespace {
// Gives the first executable match in PATH order, or an empty path if there is none.
std::filesystem::path findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to the two usual folders; one that is set but empty skips the loop
    // and finds nothing.
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // Without a colon the length is npos and substr takes the whole rest, so "/a:/b" yields /a
        // and then /b. An empty entry yields the bare program name, looked up in the current
        // folder.
        const std::filesystem::path candidate =
            std::filesystem::path(rest.substr(0, colon)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}
}  // namespace

platform::ProcessResult runPython(const std::string& script,
                                  const std::vector<std::string>& arguments) {
    // Searched once per test program. A failed search is remembered too, so each later call
    // reports the failure again without searching.
    static const std::filesystem::path python = findOnPath("python3");
    if (python.empty()) {
        // ADD_FAILURE marks the test as failed but does not end it, so the caller goes on with the
        // default result.
        ADD_FAILURE() << "python3 is needed for this test";
        return {};
    }
    // After -c, Python takes the next item as the script and leaves the rest to it, so the first
    // of the arguments is sys.argv[1].
    std::vector<std::string> all{"-c", script};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto run = posixLauncher()->run({python, all}, "", std::chrono::seconds(60));
    if (!run) {
        ADD_FAILURE() << run.error().describe();
        return {};
    }
    return *run;
}

}  // namespace quillary::launchd::samples
