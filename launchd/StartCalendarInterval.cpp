/*
 * Converts one calendar time to and from a property-list dictionary and holds the range rules of
 * the setters. Numbers out of range meet two treatments: the setters move day, hour and minute to
 * the nearest bound, while decoding refuses a month or weekday that has no case and passes the
 * other three through unchanged.
 */
#include "launchd/StartCalendarInterval.h"

#include <algorithm>

#include "launchd/PlistCoding.h"

namespace quillary::launchd {

using platform::PlistValue;

namespace {
// The empty check comes first because the clamp dereferences the value. With bounds 1 and 31, a
// day of 40 becomes 31 and a day of 0 becomes 1.
StartCalendarInterval::Number clamped(StartCalendarInterval::Number value, std::int64_t low,
                                      std::int64_t high) {
    if (!value) return value;
    return std::clamp(*value, low, high);
}
}  // namespace

std::optional<StartMonth> startMonthFromRawValue(std::int64_t raw) {
    // The range is tested before the cast because the cast itself would accept 13 and give a month
    // with no enumerator.
    if (raw < 1 || raw > 12) return std::nullopt;
    return static_cast<StartMonth>(raw);
}

std::optional<StartWeekday> startWeekdayFromRawValue(std::int64_t raw) {
    // Sunday is 7; a raw 0 gives nothing, so decoding a "Weekday" of 0 fails.
    if (raw < 1 || raw > 7) return std::nullopt;
    return static_cast<StartWeekday>(raw);
}

void StartCalendarInterval::setDay(Number day) { day_ = clamped(day, 1, 31); }

void StartCalendarInterval::setHour(Number hour) { hour_ = clamped(hour, 0, 23); }

void StartCalendarInterval::setMinute(Number minute) { minute_ = clamped(minute, 0, 59); }

platform::PlistValue toPropertyList(const StartCalendarInterval& interval) {
    PlistValue::Dict dict;
    if (auto month = interval.month()) dict.insert_or_assign("Month", rawValue(*month));
    if (auto weekday = interval.weekday()) dict.insert_or_assign("Weekday", rawValue(*weekday));
    coding::putOptional(dict, "Day", interval.day());
    coding::putOptional(dict, "Hour", interval.hour());
    coding::putOptional(dict, "Minute", interval.minute());
    return PlistValue(std::move(dict));
}

template <>
std::expected<StartCalendarInterval, LaunchError> fromPropertyList<StartCalendarInterval>(
    const platform::PlistValue& value, std::string_view where) {
    auto dict = coding::asDict(value, where);
    if (!dict) return std::unexpected(dict.error());
    // The result has two layers: the outer one fails on a wrong type, the inner one is empty when
    // the key is absent. Hence the double dereference below.
    auto integer = [&](std::string_view key) {
        return coding::optionalEntry<std::int64_t>(**dict, key, where, "an integer");
    };
    auto month = integer("Month");
    if (!month) return std::unexpected(month.error());
    auto weekday = integer("Weekday");
    if (!weekday) return std::unexpected(weekday.error());
    auto day = integer("Day");
    if (!day) return std::unexpected(day.error());
    auto hour = integer("Hour");
    if (!hour) return std::unexpected(hour.error());
    auto minute = integer("Minute");
    if (!minute) return std::unexpected(minute.error());

    std::optional<StartMonth> startMonth;
    if (*month) {
        startMonth = startMonthFromRawValue(**month);
        if (!startMonth)
            return std::unexpected(
                coding::decodingError(coding::childPath(where, "Month"),
                                      std::to_string(**month) + " is not a month (1 to 12)"));
    }
    std::optional<StartWeekday> startWeekday;
    if (*weekday) {
        startWeekday = startWeekdayFromRawValue(**weekday);
        if (!startWeekday)
            return std::unexpected(
                coding::decodingError(coding::childPath(where, "Weekday"),
                                      std::to_string(**weekday) + " is not a weekday (1 to 7)"));
    }
    // The constructor does not clamp, so an "Hour" of 99 is kept and written back as 99.
    return StartCalendarInterval(startMonth, startWeekday, *day, *hour, *minute);
}

namespace coding {
const Shape& startCalendarIntervalShape() {
    // A reader guided by this shape skips unlisted keys, so a key decoded above must be listed
    // here too.
    static const Shape shape{nullptr,
                             {{"Month", &scalarShape()},
                              {"Weekday", &scalarShape()},
                              {"Day", &scalarShape()},
                              {"Hour", &scalarShape()},
                              {"Minute", &scalarShape()}}};
    return shape;
}
}  // namespace coding

}  // namespace quillary::launchd
