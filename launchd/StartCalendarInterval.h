#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "launchd/LaunchError.h"
#include "launchd/PropertyListForm.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// A month of "StartCalendarInterval"; the raw value is the month's number.
enum class StartMonth : std::int64_t {
    january = 1,
    february,
    march,
    april,
    may,
    june,
    july,
    august,
    september,
    october,
    november,
    december,
};

/// A weekday of "StartCalendarInterval", Monday first. launchd's alternative 0 for Sunday has no
/// case.
enum class StartWeekday : std::int64_t {
    monday = 1,
    tuesday,
    wednesday,
    thursday,
    friday,
    saturday,
    sunday,
};

/// The month whose raw value is `raw`; absent outside 1 to 12.
std::optional<StartMonth> startMonthFromRawValue(std::int64_t raw);

/// The weekday whose raw value is `raw`; absent outside 1 to 7.
std::optional<StartWeekday> startWeekdayFromRawValue(std::int64_t raw);

/// The raw value of a month (1 to 12). Never fails.
constexpr std::int64_t rawValue(StartMonth month) { return static_cast<std::int64_t>(month); }

/// The raw value of a weekday (1 to 7). Never fails.
constexpr std::int64_t rawValue(StartWeekday weekday) { return static_cast<std::int64_t>(weekday); }

/// The value of a job's "StartCalendarInterval" key: one calendar time. The setters keep day,
/// hour and minute in range; the constructor and decoding store values unchanged. A plain value:
/// copies are independent.
class StartCalendarInterval {
  public:
    using Number = std::optional<std::int64_t>;

    /// A calendar time with the values stored as given (no range rule). Never fails.
    explicit StartCalendarInterval(std::optional<StartMonth> month = {},
                                   std::optional<StartWeekday> weekday = {}, Number day = {},
                                   Number hour = {}, Number minute = {})
        : month_(month), weekday_(weekday), day_(day), hour_(hour), minute_(minute) {}

    /// "Month", absent when not set. Never fails.
    std::optional<StartMonth> month() const { return month_; }
    /// Stores the month as given. Never fails.
    void setMonth(std::optional<StartMonth> month) { month_ = month; }

    /// "Weekday", absent when not set. Never fails.
    std::optional<StartWeekday> weekday() const { return weekday_; }
    /// Stores the weekday as given. Never fails.
    void setWeekday(std::optional<StartWeekday> weekday) { weekday_ = weekday; }

    /// "Day", absent when not set. Never fails.
    Number day() const { return day_; }
    /// Stores the day, moved into 1 to 31; absent stays absent. Never fails.
    void setDay(Number day);

    /// "Hour", absent when not set. Never fails.
    Number hour() const { return hour_; }
    /// Stores the hour, moved into 0 to 23; absent stays absent. Never fails.
    void setHour(Number hour);

    /// "Minute", absent when not set. Never fails.
    Number minute() const { return minute_; }
    /// Stores the minute, moved into 0 to 59; absent stays absent. Never fails.
    void setMinute(Number minute);

    bool operator==(const StartCalendarInterval&) const = default;

  private:
    std::optional<StartMonth> month_;
    std::optional<StartWeekday> weekday_;
    Number day_;
    Number hour_;
    Number minute_;
};

/// The dictionary of the fields that are present, months and weekdays as their integers. Never
/// fails.
platform::PlistValue toPropertyList(const StartCalendarInterval& interval);

/// Reads any subset of the five keys, storing values unchanged; a value that is not a
/// dictionary, a present key that is not an integer, or a month or weekday outside its cases is
/// a decoding error at `where`. Other keys are ignored.
template <>
std::expected<StartCalendarInterval, LaunchError> fromPropertyList<StartCalendarInterval>(
    const platform::PlistValue& value, std::string_view where);

}  // namespace quillary::launchd
