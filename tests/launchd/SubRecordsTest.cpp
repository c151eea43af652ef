/*
 * Checks how the small launchd records turn into property lists and back. Most tests build a
 * record, compare toPropertyList with a literal dictionary, then hand literals to
 * fromPropertyList, whose result is tested for success before its value or error is read. Optional
 * keys that are absent stay absent in both directions, while a value of the wrong type fails the
 * whole decode. The permission tests go further into integer arithmetic: bit sets, their rwx text,
 * and the conversion between a mode and a umask. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "launchd/InetdCompatibility.h"
#include "launchd/MachService.h"
#include "launchd/Permissions.h"
#include "launchd/ProcessType.h"
#include "launchd/ResourceLimits.h"
#include "launchd/StartCalendarInterval.h"

namespace quillary::launchd {
namespace {

using platform::PlistValue;
using Dict = PlistValue::Dict;

TEST(LaunchdResourceLimits, EncodesOnlyPresentLimitsUnderLaunchdKeys) {
    // A single positional argument sets the first limit, cpu. The other eight stay empty and must
    // leave no key behind, neither a zero nor a null.
    ResourceLimits cpuOnly(60);
    EXPECT_EQ(toPropertyList(cpuOnly), PlistValue(Dict{{"CPU", 60}}));

    // Every limit distinct, so a swapped key or member shows.
    ResourceLimits all(1, 2, 3, 4, 5, 6, 7, 8, 9);
    // The constructor takes its arguments in the order of these keys, so the seventh argument has
    // to surface as NumberOfProcesses with the value 7.
    const PlistValue expected(Dict{{"CPU", 1},
                                   {"Core", 2},
                                   {"Data", 3},
                                   {"FileSize", 4},
                                   {"MemoryLock", 5},
                                   {"NumberOfFiles", 6},
                                   {"NumberOfProcesses", 7},
                                   {"ResidentSetSize", 8},
                                   {"Stack", 9}});
    EXPECT_EQ(toPropertyList(all), expected);
    auto back = fromPropertyList<ResourceLimits>(expected);
    ASSERT_TRUE(back) << back.error().text();
    // The encoder was just checked against the same literal, so an equal re-encoding shows that
    // the decoder put all nine values into the right members.
    EXPECT_EQ(toPropertyList(*back), expected);
    EXPECT_EQ(back->numberOfProcesses, 7);
    EXPECT_EQ(back->stack, 9);
}

TEST(LaunchdResourceLimits, DecodesAnySubsetAndRejectsWrongTypes) {
    // No limit is required, so an empty dictionary is a valid record and decodes to one with
    // nothing set.
    auto empty = fromPropertyList<ResourceLimits>(PlistValue(Dict{}));
    ASSERT_TRUE(empty);
    const auto& limits = *empty;
    for (const auto& limit :
         {limits.cpu, limits.core, limits.data, limits.fileSize, limits.memoryLock,
          limits.numberOfFiles, limits.numberOfProcesses, limits.residentSetSize, limits.stack})
        EXPECT_FALSE(limit);

    // Core 0 is a present limit, not an absent one, and has to survive the round trip, while the
    // key this record does not know disappears.
    auto unknownDropped =
        fromPropertyList<ResourceLimits>(PlistValue(Dict{{"Core", 0}, {"Other", "x"}}));
    ASSERT_TRUE(unknownDropped);
    EXPECT_EQ(toPropertyList(*unknownDropped), PlistValue(Dict{{"Core", 0}}));

    // Each entry fails for its own reason: text, a fraction, a boolean, and a bare integer where a
    // dictionary is expected. Nothing is coerced, so "60" is not read as 60 and true is not read
    // as 1.
    for (const PlistValue& bad : {PlistValue(Dict{{"CPU", "60"}}), PlistValue(Dict{{"Stack", 1.5}}),
                                  PlistValue(Dict{{"Data", true}}), PlistValue(std::int64_t{60})}) {
        auto decoded = fromPropertyList<ResourceLimits>(bad);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, LaunchError::Kind::decoding);
    }
}

TEST(LaunchdStartCalendarInterval, DecodesAndEncodesExactlyThePresentKeys) {
    const PlistValue file(Dict{{"Month", 3}, {"Hour", 5}});
    auto interval = fromPropertyList<StartCalendarInterval>(file);
    ASSERT_TRUE(interval) << interval.error().text();
    EXPECT_EQ(interval->month(), StartMonth::march);
    EXPECT_EQ(interval->hour(), 5);
    // An absent key becomes an empty optional rather than a default value, which is what lets the
    // encoding below equal the input with its two keys.
    EXPECT_FALSE(interval->weekday());
    EXPECT_FALSE(interval->day());
    EXPECT_FALSE(interval->minute());
    EXPECT_EQ(toPropertyList(*interval), file);

    // The argument order is month, weekday, day, hour, minute. Sunday is written as 7, not 0.
    StartCalendarInterval full(StartMonth::december, StartWeekday::sunday, 31, 23, 59);
    EXPECT_EQ(
        toPropertyList(full),
        PlistValue(Dict{{"Month", 12}, {"Weekday", 7}, {"Day", 31}, {"Hour", 23}, {"Minute", 59}}));
}

// A setter pulls a number outside its range to the nearest bound: 1 to 31 for the day, 0 to 23 for
// the hour, 0 to 59 for the minute. The constructor and the decoder keep what they are given.
TEST(LaunchdStartCalendarInterval, AssignmentKeepsRangesButConstructionAndDecodingDoNot) {
    using Setter = void (StartCalendarInterval::*)(StartCalendarInterval::Number);
    using Getter = StartCalendarInterval::Number (StartCalendarInterval::*)() const;
    // Each row ends with the number assigned and the number expected back: day 40 is stored as 31
    // and hour -3 as 0, while numbers already in range pass unchanged. Pointers to members let one
    // loop drive all three fields.
    const std::tuple<const char*, Setter, Getter, std::int64_t, std::int64_t> cases[] = {
        {"day 0", &StartCalendarInterval::setDay, &StartCalendarInterval::day, 0, 1},
        {"day 40", &StartCalendarInterval::setDay, &StartCalendarInterval::day, 40, 31},
        {"day 31", &StartCalendarInterval::setDay, &StartCalendarInterval::day, 31, 31},
        {"day 1", &StartCalendarInterval::setDay, &StartCalendarInterval::day, 1, 1},
        {"hour -3", &StartCalendarInterval::setHour, &StartCalendarInterval::hour, -3, 0},
        {"hour 24", &StartCalendarInterval::setHour, &StartCalendarInterval::hour, 24, 23},
        {"hour 0", &StartCalendarInterval::setHour, &StartCalendarInterval::hour, 0, 0},
        {"minute 75", &StartCalendarInterval::setMinute, &StartCalendarInterval::minute, 75, 59},
        {"minute -1", &StartCalendarInterval::setMinute, &StartCalendarInterval::minute, -1, 0},
        {"minute 30", &StartCalendarInterval::setMinute, &StartCalendarInterval::minute, 30, 30},
    };
    for (const auto& [name, set, get, assigned, stored] : cases) {
        StartCalendarInterval interval;
        (interval.*set)(assigned);
        EXPECT_EQ((interval.*get)(), stored) << name;
        (interval.*set)(std::nullopt);
        // Assigning nullopt has to clear the field, not clamp it to the lower bound.
        EXPECT_FALSE((interval.*get)()) << name;
    }

    // A setter would turn 40, -3 and 75 into 31, 0 and 59, but here they are kept and encoded as
    // they stand. Code that relies on the ranges can therefore not assume them for a record that
    // was constructed or decoded.
    StartCalendarInterval constructed(std::nullopt, std::nullopt, 40, -3, 75);
    EXPECT_EQ(toPropertyList(constructed),
              PlistValue(Dict{{"Day", 40}, {"Hour", -3}, {"Minute", 75}}));
    auto decoded =
        fromPropertyList<StartCalendarInterval>(PlistValue(Dict{{"Day", 40}, {"Minute", 99}}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->day(), 40);
    EXPECT_EQ(decoded->minute(), 99);
}

TEST(LaunchdStartCalendarInterval, MonthAndWeekdayBoundsAndTypes) {
    // Month and weekday are enumerations, so a number without an enumerator fails the decode,
    // unlike an out-of-range day: Weekday 0 and 8 fail, 1 and 7 pass. Day 2.0 is refused although
    // it is a whole number, because the stored type counts, and an unknown key does no harm.
    const std::tuple<PlistValue, bool> cases[] = {
        {Dict{{"Weekday", 0}}, false},         {Dict{{"Weekday", 8}}, false},
        {Dict{{"Weekday", 7}}, true},          {Dict{{"Weekday", 1}}, true},
        {Dict{{"Month", 0}}, false},           {Dict{{"Month", 13}}, false},
        {Dict{{"Month", 12}}, true},           {Dict{{"Month", 1}}, true},
        {Dict{{"Month", "3"}}, false},         {Dict{{"Day", 2.0}}, false},
        {Dict{{"Hour", false}}, false},        {Dict{{"Minute", Dict{}}}, false},
        {Dict{{"Unknown", "kept out"}}, true}, {PlistValue::Array{}, false},
    };
    for (const auto& [file, decodes] : cases) {
        auto decoded = fromPropertyList<StartCalendarInterval>(file);
        // The error text is fetched only when decoding failed, since a successful result holds no
        // error to read.
        EXPECT_EQ(decoded.has_value(), decodes) << (decoded ? "decoded" : decoded.error().text());
    }
    // Success alone does not say which enumerator was chosen, so the two upper bounds are checked
    // by value as well.
    auto sunday = fromPropertyList<StartCalendarInterval>(PlistValue(Dict{{"Weekday", 7}}));
    ASSERT_TRUE(sunday);
    EXPECT_EQ(sunday->weekday(), StartWeekday::sunday);
    auto december = fromPropertyList<StartCalendarInterval>(PlistValue(Dict{{"Month", 12}}));
    ASSERT_TRUE(december);
    EXPECT_EQ(december->month(), StartMonth::december);
}

TEST(LaunchdStartCalendarInterval, EnumerationRawValues) {
    EXPECT_EQ(rawValue(StartMonth::january), 1);
    EXPECT_EQ(rawValue(StartMonth::june), 6);
    EXPECT_EQ(rawValue(StartMonth::december), 12);
    EXPECT_EQ(rawValue(StartWeekday::monday), 1);
    EXPECT_EQ(rawValue(StartWeekday::sunday), 7);
    // The loop runs past both ends of both ranges: -1 and 0 lie below, 8 and up is too high for a
    // weekday, 13 and 14 for a month. Each number that is accepted must also convert back to
    // itself.
    for (std::int64_t raw = -1; raw <= 14; ++raw) {
        EXPECT_EQ(startMonthFromRawValue(raw).has_value(), raw >= 1 && raw <= 12) << raw;
        EXPECT_EQ(startWeekdayFromRawValue(raw).has_value(), raw >= 1 && raw <= 7) << raw;
        if (auto month = startMonthFromRawValue(raw)) {
            EXPECT_EQ(rawValue(*month), raw);
        }
        if (auto weekday = startWeekdayFromRawValue(raw)) {
            EXPECT_EQ(rawValue(*weekday), raw);
        }
    }
}

TEST(LaunchdMachService, RequiresBothKeysAndAlwaysEncodesBoth) {
    // Both fields are false and both keys are still written: in this record false is a value of
    // its own, not a reason to leave the key out.
    MachService off{false, false};
    EXPECT_EQ(toPropertyList(off),
              PlistValue(Dict{{"HideUntilCheckIn", false}, {"ResetAtClose", false}}));

    auto both = fromPropertyList<MachService>(
        PlistValue(Dict{{"HideUntilCheckIn", true}, {"ResetAtClose", false}}));
    ASSERT_TRUE(both) << both.error().text();
    EXPECT_TRUE(both->hideUntilCheckIn);
    EXPECT_FALSE(both->resetAtClose);

    // These inputs lack one key or both, hold the integer 1 where a boolean is needed, or are no
    // dictionary at all.
    for (const PlistValue& bad :
         {PlistValue(Dict{{"HideUntilCheckIn", true}}), PlistValue(Dict{{"ResetAtClose", true}}),
          PlistValue(Dict{{"HideUntilCheckIn", 1}, {"ResetAtClose", true}}), PlistValue(true),
          PlistValue(Dict{})}) {
        // The second argument names the place being decoded, and the error's location has to begin
        // with it. Only the prefix is compared, so the test does not fix what follows.
        auto decoded = fromPropertyList<MachService>(bad, "MachServices.com.example.service");
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, LaunchError::Kind::decoding);
        EXPECT_TRUE(decoded.error().where.starts_with("MachServices.com.example.service"))
            << decoded.error().where;
    }
}

TEST(LaunchdInetdCompatibility, RequiresABooleanWait) {
    EXPECT_EQ(toPropertyList(inetdCompatibility{false}), PlistValue(Dict{{"Wait", false}}));
    auto decoded =
        fromPropertyList<inetdCompatibility>(PlistValue(Dict{{"Wait", true}, {"Extra", 1}}));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->wait);
    // Wait has no default to fall back on: a missing key, the text "YES" and a bare true outside a
    // dictionary all fail.
    EXPECT_FALSE(fromPropertyList<inetdCompatibility>(PlistValue(Dict{})));
    EXPECT_FALSE(fromPropertyList<inetdCompatibility>(PlistValue(Dict{{"Wait", "YES"}})));
    EXPECT_FALSE(fromPropertyList<inetdCompatibility>(PlistValue(true)));
}

TEST(LaunchdProcessType, RawStringsAreExactAndCaseSensitive) {
    const std::tuple<ProcessType, const char*> cases[] = {
        {ProcessType::standard, "Standard"},
        {ProcessType::background, "Background"},
        {ProcessType::adaptive, "Adaptive"},
        {ProcessType::interactive, "Interactive"},
    };
    for (const auto& [type, raw] : cases) {
        EXPECT_EQ(rawValue(type), raw);
        EXPECT_EQ(processTypeFromRawValue(raw), type) << raw;
    }
    // Different case and a leading space are not forgiven, and unknown text gives an empty result
    // instead of falling back to some process type.
    for (const char* bad : {"background", "BACKGROUND", "standard", " Standard", "", "Other"})
        EXPECT_FALSE(processTypeFromRawValue(bad)) << bad;
}

TEST(LaunchdPermissionBits, SetOperationsActOnTheRawIntegers) {
    // Read is 4, write is 2 and execute is 1, so rw is 6 and wx is 3. They overlap only in write,
    // which gives the four operators different results: union 7, intersection 2, symmetric
    // difference 5, difference 4.
    const PermissionBits rw{PermissionBits::read, PermissionBits::write};
    const PermissionBits wx{PermissionBits::write, PermissionBits::execute};
    EXPECT_EQ(rw.rawValue, 6);
    EXPECT_EQ((rw | wx).rawValue, 7);
    EXPECT_EQ((rw & wx).rawValue, 2);
    EXPECT_EQ((rw ^ wx).rawValue, 5);
    EXPECT_EQ((rw - wx).rawValue, 4);

    // This variable carries its value from step to step through the removals further down, so the
    // statements cannot be reordered: 6 | 1 is 7, 7 & 3 is 3, 3 ^ 1 is 2, and taking away 2 leaves
    // nothing.
    PermissionBits bits = rw;
    bits |= PermissionBits::execute;
    EXPECT_EQ(bits.rawValue, 7);
    bits &= wx;
    EXPECT_EQ(bits.rawValue, 3);
    bits ^= PermissionBits(1);
    EXPECT_EQ(bits.rawValue, 2);
    bits -= PermissionBits::write;
    EXPECT_TRUE(bits.isEmpty());

    // The set is empty at this point. The flag in the pair tells whether the bit was new, so
    // inserting read a second time reports false.
    EXPECT_EQ(bits.insert(PermissionBits::read), std::make_pair(true, PermissionBits::read));
    EXPECT_EQ(bits.insert(PermissionBits::read), std::make_pair(false, PermissionBits::read));
    // The result of update is the part that was there before: adding rw to a set with read reports
    // read, and adding execute, which is new, reports nullopt.
    EXPECT_EQ(bits.update(rw), PermissionBits::read);
    EXPECT_EQ(bits, rw);
    EXPECT_EQ(bits.update(PermissionBits::execute), std::nullopt);
    // The set is now 7. Removing wx hands back the 3 it took out and leaves read, 4; removing a
    // bit that is not in the set gives nullopt.
    EXPECT_EQ(bits.remove(wx), wx);
    EXPECT_EQ(bits, PermissionBits::read);
    EXPECT_EQ(bits.remove(PermissionBits::execute), std::nullopt);

    EXPECT_TRUE(PermissionBits(7).contains(rw));
    // Sharing a bit is not containment: rw and wx have write in common, so they are not disjoint,
    // yet neither holds the other.
    EXPECT_FALSE(rw.contains(wx));
    EXPECT_TRUE(PermissionBits::read.isSubset(rw));
    EXPECT_FALSE(rw.isSubset(wx));
    EXPECT_TRUE(rw.isSuperset(PermissionBits::write));
    EXPECT_TRUE(PermissionBits::read.isDisjoint(wx));
    EXPECT_FALSE(rw.isDisjoint(wx));
    EXPECT_TRUE(PermissionBits().isEmpty());

    // Any integer is a raw value, and it is encoded bare.
    EXPECT_EQ(PermissionBits(-9).rawValue, -9);
    EXPECT_EQ(toPropertyList(PermissionBits(12)), PlistValue(12));
    auto decoded = fromPropertyList<PermissionBits>(PlistValue(5), "Bits");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, PermissionBits(5));
    EXPECT_FALSE(fromPropertyList<PermissionBits>(PlistValue("5"), "Bits"));
}

TEST(LaunchdPermissionBits, TextForm) {
    // Only the low three bits show in the text: 8 has none of them and reads like 0, and 15 reads
    // like 7. The raw value can therefore not be recovered from the text.
    const std::tuple<std::int64_t, const char*> cases[] = {
        {0, "---"}, {1, "--x"}, {2, "-w-"}, {3, "-wx"}, {4, "r--"},
        {5, "r-x"}, {6, "rw-"}, {7, "rwx"}, {8, "---"}, {15, "rwx"},
    };
    for (const auto& [raw, text] : cases) EXPECT_EQ(PermissionBits(raw).text(), text) << raw;
}

TEST(LaunchdFilePermissions, ModeAndUmaskConversions) {
    // A umask names the bits to take away. 18 is binary 000 010 010, so group and others lose
    // write, which leaves 7, 5 and 5, and the mode is 7 * 64 + 5 * 8 + 5 = 493.
    const auto fromUmask = FilePermissions::fromUmask(18);  // octal 022
    EXPECT_EQ(fromUmask, FilePermissions(PermissionBits(7), PermissionBits(5), PermissionBits(5)));
    EXPECT_EQ(fromUmask.mode(), 493);
    EXPECT_EQ(fromUmask.modeOctal(), "755");
    EXPECT_EQ(fromUmask.umask(), 18);
    EXPECT_EQ(fromUmask.umaskOctal(), "022");
    EXPECT_EQ(fromUmask.symbolic(), "-rwxr-xr-x");
    EXPECT_EQ(fromUmask.description(), "Permissions u+rwx, g+r-x, o+r-x");
    // 1005 is 512 + 493, and the bits above the lowest nine are dropped.
    EXPECT_EQ(FilePermissions::fromMode(1005), fromUmask);  // octal 1755 keeps 755

    // Within nine bits mode and umask add up to 511, so a mode of 0 has the umask 777 and, below,
    // a umask of 0 has the mode 511.
    const auto none = FilePermissions::fromMode(0);
    EXPECT_EQ(none.symbolic(), "----------");
    EXPECT_EQ(none.modeOctal(), "000");
    EXPECT_EQ(none.umaskOctal(), "777");

    const auto all = FilePermissions::fromUmask(0);
    EXPECT_EQ(all.symbolic(), "-rwxrwxrwx");
    EXPECT_EQ(all.umaskOctal(), "000");
    EXPECT_EQ(all.mode(), 511);

    const auto userOnly = FilePermissions::fromUmask(63);  // octal 077
    EXPECT_EQ(userOnly, FilePermissions(PermissionBits(7), PermissionBits(0), PermissionBits(0)));
    EXPECT_EQ(userOnly.symbolic(), "-rwx------");

    EXPECT_EQ(FilePermissions::fromMode(8).modeOctal(), "010");  // padded to three digits
    // The three fields are 4, 0 and 1, and each umask digit is 7 minus its field: 3, 7 and 6.
    EXPECT_EQ(FilePermissions(PermissionBits::read, PermissionBits(), PermissionBits::execute)
                  .umaskOctal(),
              "376");
}

TEST(LaunchdFilePermissions, NumbersOutsideThreeOctalDigits) {
    // Negative numbers count by their low nine bits, as a mode_t would take them.
    EXPECT_EQ(FilePermissions::fromMode(-1).modeOctal(), "777");
    // Read as a umask, -1 has all nine bits set and so takes every permission away.
    EXPECT_EQ(FilePermissions::fromUmask(-1).modeOctal(), "000");
    // Fields outside 0 to 7 count by their low three bits, so the forms stay three digits.
    const FilePermissions wide(PermissionBits(8), PermissionBits(9), PermissionBits(-1));
    // 8 counts as 0, 9 as 1 and -1 as 7, which makes the mode 15. The umask digits are their
    // complements 7, 6 and 0.
    EXPECT_EQ(wide.mode(), 0 * 64 + 1 * 8 + 7);
    EXPECT_EQ(wide.modeOctal(), "017");
    EXPECT_EQ(wide.umaskOctal(), "760");
}

}  // namespace
}  // namespace quillary::launchd
