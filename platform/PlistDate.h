#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillary::platform {

// A property-list date is seconds since 2001-01-01 00:00:00 UTC; the readers and the writer
// carry the years 1 to 9999, as the format's XML form (four-digit years) and plistlib do.

/// Whether `seconds` is finite and falls within the years 1 to 9999. Never fails.
bool plistDateInRange(double seconds);

/// The seconds of an XML date "YYYY-MM-DDTHH:MM:SSZ", whose trailing parts may be left out
/// ("2001-05Z"); nothing when the text is not such a date of a valid day and time.
std::optional<double> plistDateFromText(std::string_view text);

/// The XML text of the date; nothing when it is not a whole second within range.
std::optional<std::string> plistDateText(double seconds);

}  // namespace quillary::platform
