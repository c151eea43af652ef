/*
 * Converts property-list dates between XML text and seconds counted from 2001. Both directions go
 * through day numbers relative to 1970, shifted by kEpochDays, so no C library time function or
 * time zone takes part. The parser checks each field before computing, and the writer checks the
 * range before it converts to integers.
 */
#include "platform/PlistDate.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace quillary::platform {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, which puts the leap day last; January and February belong to
    // the year before.
    year -= month <= 2 ? 1 : 0;
    // Eras are 400 years of 146097 days; the adjustment makes the division round down for negative
    // years.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days since 1 March: March gives 0, and 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the day count from 0000-03-01 to 1970-01-01, so that the latter gives 0.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The inverse of daysFromCivil(), using the same March-based years.
Civil civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months since March: day 306 gives 1532 / 153 = 10, which becomes January of the next
    // calendar year.
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

const std::int64_t kEpochDays = daysFromCivil(2001, 1, 1);

double secondsOf(std::int64_t year, unsigned month, unsigned day) {
    return static_cast<double>((daysFromCivil(year, month, day) - kEpochDays) * kSecondsPerDay);
}

bool isLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool plistDateInRange(double seconds) {
    // The upper bound is exclusive: the first second of year 10000 is already out.
    return std::isfinite(seconds) && seconds >= secondsOf(1, 1, 1) &&
           seconds < secondsOf(10000, 1, 1);
}

std::optional<double> plistDateFromText(std::string_view text) {
    if (!text.ends_with('Z')) return std::nullopt;
    text.remove_suffix(1);
    // YYYY, then each of -MM, -DD, THH, :MM, :SS in turn, as far as the text goes.
    static constexpr char kSeparators[] = {'-', '-', 'T', ':', ':'};
    long parts[6] = {0, 1, 1, 0, 0, 0};
    std::size_t at = 0;
    // The year is mandatory; after it the loop may stop at any part boundary, leaving the defaults
    // of 1 January, 00:00:00.
    for (std::size_t part = 0; part < 6 && (part == 0 || at < text.size()); ++part) {
        if (part > 0 && text[at++] != kSeparators[part - 1]) return std::nullopt;
        const std::size_t width = part == 0 ? 4 : 2;
        if (text.size() - at < width) return std::nullopt;
        long value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        parts[part] = value;
        at += width;
    }
    // Text left after the seconds, such as a fraction, is refused.
    if (at != text.size()) return std::nullopt;
    const auto [year, month, day, hour, minute, second] = parts;
    // The month is tested before daysInMonth() uses it as an index.
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > static_cast<long>(daysInMonth(year, static_cast<unsigned>(month))) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    return secondsOf(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
           static_cast<double>(hour * 3600 + minute * 60 + second);
}

std::optional<std::string> plistDateText(double seconds) {
    if (!plistDateInRange(seconds) || std::floor(seconds) != seconds) return std::nullopt;
    const auto whole = static_cast<std::int64_t>(seconds);
    std::int64_t days = whole / kSecondsPerDay;
    std::int64_t rest = whole % kSecondsPerDay;
    // Division truncates toward zero, so times before 2001 need a borrow: -1 gives day 0, rest -1,
    // which becomes day -1, rest 86399, or 2000-12-31T23:59:59Z.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    const Civil date = civilFromDays(days + kEpochDays);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return std::string(text);
}

}  // namespace quillary::platform
