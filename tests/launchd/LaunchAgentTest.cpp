/*
 * Checks the launch agent record from three sides: the rules its setters apply, its encoding to a
 * property list, and its decoding from one. The setters adjust what they are given, while decoding
 * stores the values as they come, so the same input can give different records on the two paths.
 * Most comparisons go through encoded(), because the dictionary shows in one look which fields are
 * set. The full sample record and its hand-written dictionary tie the two directions together.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "launchd/LaunchAgent.h"
#include "tests/launchd/AgentSamples.h"

namespace quillary::launchd {
namespace {

using platform::PlistValue;
using Array = PlistValue::Array;
using Dict = PlistValue::Dict;
using samples::encoded;
using samples::fullAgent;
using samples::fullDict;

// The number of arguments decides the key: one goes to "Program", three go to "ProgramArguments",
// and none gives an empty "ProgramArguments" rather than no key.
TEST(LaunchdAgentModel, ConstructorPutsOneArgumentInProgramAndOthersInArguments) {
    EXPECT_EQ(encoded(LaunchAgent("com.corvane.one", {"/usr/bin/true"})),
              (Dict{{"Label", "com.corvane.one"}, {"Program", "/usr/bin/true"}}));
    EXPECT_EQ(encoded(LaunchAgent("com.corvane.three", {"/bin/sh", "-c", "exit 0"})),
              (Dict{{"Label", "com.corvane.three"},
                    {"ProgramArguments", Array{"/bin/sh", "-c", "exit 0"}}}));
    EXPECT_EQ(encoded(LaunchAgent("com.corvane.none", {})),
              (Dict{{"Label", "com.corvane.none"}, {"ProgramArguments", Array{}}}));
    LaunchAgent fresh("x", {"p"});
    EXPECT_FALSE(fresh.url());
    EXPECT_FALSE(fresh.programArguments());
}

// The steps build on each other: each assignment starts from the state the last one left, so their
// order matters.
TEST(LaunchdAgentModel, ProgramAndArgumentsKeepAtMostOneOfThem) {
    LaunchAgent agent("com.corvane.rules", {"a", "b", "c"});
    agent.setProgram("/bin/echo");
    EXPECT_EQ(agent.program(), "/bin/echo");
    EXPECT_FALSE(agent.programArguments());

    agent.setProgramArguments(LaunchAgent::TextList{"/bin/echo", "hi"});
    EXPECT_FALSE(agent.program());
    EXPECT_EQ(agent.programArguments(), (LaunchAgent::TextList{"/bin/echo", "hi"}));

    // A list of one is turned into the program, as in the constructor, and the list itself is then
    // absent.
    agent.setProgramArguments(LaunchAgent::TextList{"/bin/only"});
    EXPECT_EQ(agent.program(), "/bin/only");
    EXPECT_FALSE(agent.programArguments());

    // An empty list still counts as a value: it displaces the program and is kept as an empty
    // list.
    agent.setProgramArguments(LaunchAgent::TextList{});
    EXPECT_FALSE(agent.program());
    EXPECT_EQ(agent.programArguments(), LaunchAgent::TextList{});

    // Assigning an absent value touches nothing else.
    agent.setProgram(std::nullopt);
    EXPECT_EQ(agent.programArguments(), LaunchAgent::TextList{});
    agent.setProgram("/bin/p");
    agent.setProgramArguments(std::nullopt);
    EXPECT_EQ(agent.program(), "/bin/p");
    EXPECT_FALSE(agent.programArguments());
}

// Values outside -20 to 20 are moved to the nearer end and not refused: 25 becomes 20 and -30
// becomes -20. The ends themselves stay, and an absent value stays absent.
TEST(LaunchdAgentModel, NiceIsKeptWithinItsRangeOnAssignment) {
    const std::tuple<std::optional<std::int64_t>, std::optional<std::int64_t>> cases[] = {
        {25, 20}, {-30, -20}, {20, 20}, {-20, -20}, {0, 0}, {21, 20}, {std::nullopt, std::nullopt},
    };
    for (const auto& [assigned, stored] : cases) {
        LaunchAgent agent("n", {});
        agent.setNice(assigned);
        // 999 merely labels the absent case in a failure message; no other case uses that number.
        EXPECT_EQ(agent.nice(), stored) << assigned.value_or(999);
    }
}

TEST(LaunchdAgentModel, EveryFieldEncodesUnderItsKeyAndDecodesBack) {
    const LaunchAgent agent = fullAgent();
    const Dict expected = fullDict();
    // The count guards the sample itself: a field added to the record but forgotten in the samples
    // would otherwise go unnoticed once this number has been raised.
    EXPECT_EQ(expected.size(), 44u);  // every key but "Program", which excludes "ProgramArguments"
    EXPECT_EQ(encoded(agent), expected);

    // Decodes the hand-written dictionary, not the encoder's output, so an error made alike in
    // both directions cannot cancel itself out.
    auto decoded = fromPropertyList<LaunchAgent>(PlistValue(expected));
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(encoded(*decoded), expected);
    // The dictionary carries no url, so the decoded record has none although fullAgent() had one.
    EXPECT_FALSE(decoded->url());
    EXPECT_EQ(decoded->label(), "com.corvane.full");
    // Typed reads follow, because encoding back alone would not show that a value landed in the
    // right field with the right type.
    EXPECT_EQ(decoded->umask(), 18);
    EXPECT_EQ(decoded->processType(), ProcessType::interactive);
    EXPECT_EQ(decoded->startCalendarInterval()->weekday(), StartWeekday::friday);
    EXPECT_TRUE(decoded->machServices()->at("com.corvane.port").hideUntilCheckIn);
    EXPECT_EQ(decoded->environmentVariables()->at("LANG"), "C");

    // "Program" is the one key the full record leaves out; check it separately.
    Dict withProgram = expected;
    // One key is exchanged for the other, as a record with both would not show what the setters
    // can produce.
    withProgram.erase("ProgramArguments");
    withProgram.insert_or_assign("Program", "/bin/p");
    auto program = fromPropertyList<LaunchAgent>(PlistValue(withProgram));
    ASSERT_TRUE(program);
    EXPECT_EQ(program->program(), "/bin/p");
    EXPECT_EQ(encoded(*program), withProgram);
}

TEST(LaunchdAgentModel, IsAValueWhoseNestedRecordsAreItsOwn) {
    LaunchAgent agent("value", {});
    StartCalendarInterval interval;
    // Hour 30 is out of range and is stored as 23, which is the value expected in the dictionary
    // below.
    interval.setHour(30);
    agent.setStartCalendarInterval(interval);
    ResourceLimits stack;
    stack.stack = 8192;
    agent.setSoftResourceLimits(stack);
    // Changing the local interval after it was handed over must not reach the record: a shared one
    // would encode hour 1.
    interval.setHour(1);  // the record holds its own copy
    const Dict dict = encoded(agent);
    EXPECT_EQ(dict.at("StartCalendarInterval"), PlistValue(Dict{{"Hour", 23}}));
    EXPECT_EQ(dict.at("SoftResourceLimits"), PlistValue(Dict{{"Stack", 8192}}));

    // A copy is independent, nested records and url included; equality sees every field.
    LaunchAgent copy = agent;
    EXPECT_EQ(copy, agent);
    // The limits are copied out, changed and set again; the change takes effect in the copy with
    // the setter call.
    auto limits = *copy.softResourceLimits();
    limits.stack = 1;
    copy.setSoftResourceLimits(limits);
    copy.setUrl(std::filesystem::path("/copy.plist"));
    // The original keeps 8192 and no url, while the copy now has 1 and a path.
    EXPECT_EQ(agent.softResourceLimits()->stack, 8192);
    EXPECT_FALSE(agent.url());
    EXPECT_NE(copy, agent);

    // One idiom for "absent" everywhere, nested records included.
    agent.setStartCalendarInterval(std::nullopt);
    EXPECT_FALSE(agent.startCalendarInterval());
    EXPECT_FALSE(encoded(agent).contains("StartCalendarInterval"));
}

// Through the setters the second of "Program" and "ProgramArguments" would displace the first, and
// nice 25 would become 20. A file read from disk keeps both and the 25.
TEST(LaunchdAgentModel, DecodingStoresValuesWithoutTheAssignmentRules) {
    auto decoded =
        fromPropertyList<LaunchAgent>(PlistValue(Dict{{"Label", "raw"},
                                                      {"Program", "/bin/p"},
                                                      {"ProgramArguments", Array{"/bin/q"}},
                                                      {"Nice", 25},
                                                      {"Unknown", "dropped"},
                                                      {"label", "lower case is unknown too"}}));
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->program(), "/bin/p");
    EXPECT_EQ(decoded->programArguments(), LaunchAgent::TextList{"/bin/q"});
    EXPECT_EQ(decoded->nice(), 25);
    // Encoding adds no correction either. The two unknown keys are gone, which also shows that
    // keys are matched with their case.
    EXPECT_EQ(encoded(*decoded), (Dict{{"Label", "raw"},
                                       {"Program", "/bin/p"},
                                       {"ProgramArguments", Array{"/bin/q"}},
                                       {"Nice", 25}}));

    auto labelOnly = fromPropertyList<LaunchAgent>(PlistValue(Dict{{"Label", "only"}}));
    ASSERT_TRUE(labelOnly);
    EXPECT_EQ(encoded(*labelOnly), (Dict{{"Label", "only"}}));
    EXPECT_FALSE(labelOnly->program());
    EXPECT_FALSE(labelOnly->programArguments());
    // A missing key decodes to an absent value, not to false, so a boolean field has three states.
    EXPECT_FALSE(labelOnly->keepAlive());
    EXPECT_FALSE(labelOnly->machServices());
}

TEST(LaunchdAgentModel, UrlIsNeverEncoded) {
    LaunchAgent agent = fullAgent();
    // An ordinary path, an empty one and a relative one: whatever the url holds, the dictionary
    // stays the same.
    for (const char* url : {"/tmp/x.plist", "", "relative"}) {
        agent.setUrl(std::filesystem::path(url));
        const Dict dict = encoded(agent);
        EXPECT_EQ(dict, fullDict());
        for (const auto& [key, value] : dict) EXPECT_NE(key, "URL");
    }
}

// Decoding is strict and all or nothing: one unsuitable value rejects the record, and the error
// names the key at fault.
TEST(LaunchdAgentModel, DecodingFailsOnAnyValueOfTheWrongType) {
    // For every key, a value of another property-list type than its field takes.
    const Dict base{{"Label", "typed"}};
    // No conversion is made: 1 is not a boolean, "60" and 60.0 are not integers, and a single
    // string is not a list. Some rows have the right type but unusable content, such as weekday 0,
    // "interactive" in lower case, or a nested dictionary that lacks a required key. A key appears
    // twice where both the outer value and an inner one can be wrong.
    const std::tuple<const char*, PlistValue> wrong[] = {
        {"Label", 5},
        {"Disabled", "true"},
        {"EnableGlobbing", 1},
        {"Program", Array{"/bin/p"}},
        {"ProgramArguments", "/bin/p"},
        {"ProgramArguments", Array{"/bin/p", 5}},
        {"WorkingDirectory", true},
        {"StandardInPath", 1},
        {"StandardOutPath", Dict{}},
        {"StandardErrorPath", 2.5},
        {"EnvironmentVariables", Array{}},
        {"EnvironmentVariables", Dict{{"N", 1}}},
        {"RunAtLoad", Dict{}},
        {"StartInterval", "60"},
        {"StartInterval", 60.0},
        {"StartCalendarInterval", Array{Dict{{"Hour", 1}}}},
        {"StartCalendarInterval", Dict{{"Weekday", 0}}},
        {"StartOnMount", 0},
        {"OnDemand", "NO"},
        {"KeepAlive", Dict{{"SuccessfulExit", false}}},
        {"WatchPaths", "/w"},
        {"QueueDirectories", Dict{}},
        {"Umask", "022"},
        {"SessionCreate", 1},
        {"GroupName", 20},
        {"UserName", false},
        {"InitGroups", "yes"},
        {"RootDirectory", Array{}},
        {"LaunchOnlyOnce", 1},
        {"LimitLoadToSessionType", "Aqua"},
        {"LimitLoadToHosts", "h"},
        {"LimitLoadFromHosts", Array{true}},
        {"AbandonProcessGroup", "x"},
        {"EnablePressuredExit", 1},
        {"EnableTransactions", 0},
        {"ExitTimeOut", false},
        {"inetdCompatibility", true},
        {"inetdCompatibility", Dict{}},
        {"HardResourceLimits", 5},
        {"SoftResourceLimits", Dict{{"CPU", "1"}}},
        {"TimeOut", Array{}},
        {"ThrottleInterval", "10"},
        {"MachServices", Dict{{"com.corvane.port", true}}},
        {"MachServices", Dict{{"com.corvane.port", Dict{{"HideUntilCheckIn", true}}}}},
        {"MachServices", Array{}},
        {"Debug", 1},
        {"WaitForDebugger", "no"},
        {"LegacyTimers", 0},
        {"LowPriorityIO", Dict{}},
        {"LowPriorityBackgroundIO", 1},
        {"Nice", "5"},
        {"ProcessType", "interactive"},
        {"ProcessType", 1},
    };
    for (const auto& [key, value] : wrong) {
        // Each case starts from a valid record with just a label, so the one bad value is the sole
        // cause of the failure. For "Label" itself the good value is replaced.
        Dict dict = base;
        dict.insert_or_assign(key, value);
        auto decoded = fromPropertyList<LaunchAgent>(PlistValue(dict));
        // Must be an ASSERT: the lines below read the error, which exists only if decoding failed.
        ASSERT_FALSE(decoded) << key;
        EXPECT_EQ(decoded.error().kind, LaunchError::Kind::decoding) << key;
        // Compares the beginning only, since a fault inside a list or nested dictionary may add
        // its place after the key.
        EXPECT_TRUE(decoded.error().where.starts_with(key)) << key << ": " << decoded.error().where;
        EXPECT_TRUE(decoded.error().text().starts_with(key)) << decoded.error().text();
    }

    // The label is the one key a record cannot do without, and a property list that is not a
    // dictionary is refused even if it mentions "Label".
    EXPECT_FALSE(fromPropertyList<LaunchAgent>(PlistValue(Dict{{"Program", "/bin/p"}})));
    EXPECT_FALSE(fromPropertyList<LaunchAgent>(PlistValue(Array{"Label"})));
    EXPECT_FALSE(fromPropertyList<LaunchAgent>(PlistValue("Label")));
}

}  // namespace
}  // namespace quillary::launchd
