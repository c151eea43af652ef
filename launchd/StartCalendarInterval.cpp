#include "launchd/StartCalendarInterval.h"

#include <algorithm>

#include "launchd/PlistCoding.h"

namespace quillary::launchd {

using platform::PlistValue;

namespace {
StartCalendarInterval::Number clamped(StartCalendarInterval::Number value, std::int64_t low,
                                      std::int64_t high) {
    if (!value) return value;
    return std::clamp(*value, low, high);
}
}  // namespace

std::optional<StartMonth> startMonthFromRawValue(std::int64_t raw) {
    if (raw < 1 || raw > 12) return std::nullopt;
    return static_cast<StartMonth>(raw);
}

std::optional<StartWeekday> startWeekdayFromRawValue(std::int64_t raw) {
    if (raw < 1 || raw > 7) return std::nullopt;
    return static_cast<StartWeekday>(raw);
}

void StartCalendarInterval::setDay(Number day) { day_ = clamped(day, 1, 31); }

void StartCalendarInterval::setHour(Number hour) { hour_ = clamped(hour, 0, 23); }

void StartCalendarInterval::setMinute(Number minute) { minute_ = clamped(minute, 0, 59); }

platform::PlistValue StartCalendarInterval::encode() const {
    PlistValue::Dict dict;
    if (month_) dict.insert_or_assign("Month", rawValue(*month_));
    if (weekday_) dict.insert_or_assign("Weekday", rawValue(*weekday_));
    coding::putOptional(dict, "Day", day_);
    coding::putOptional(dict, "Hour", hour_);
    coding::putOptional(dict, "Minute", minute_);
    return PlistValue(std::move(dict));
}

std::expected<std::shared_ptr<StartCalendarInterval>, LaunchError> StartCalendarInterval::decode(
    const platform::PlistValue& value, std::string_view where) {
    auto dict = coding::asDict(value, where);
    if (!dict) return std::unexpected(dict.error());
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
    return std::make_shared<StartCalendarInterval>(startMonth, startWeekday, *day, *hour, *minute);
}

}  // namespace quillary::launchd
