#pragma once

#include <expected>
#include <string_view>

#include "launchd/LaunchError.h"
#include "launchd/PropertyListForm.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// The value of a job's "inetdCompatibility" key (launchd's own lower-case spelling, kept as the
/// type's name). A plain value: copies are independent.
struct inetdCompatibility {
    bool wait = false;  // "Wait"

    bool operator==(const inetdCompatibility&) const = default;
};

/// The dictionary with "Wait", always written. Never fails.
platform::PlistValue toPropertyList(const inetdCompatibility& setting);

/// Reads a dictionary whose "Wait" is a boolean; a missing or mistyped "Wait" or a value that
/// is not a dictionary is a decoding error at `where`. Other keys are ignored.
template <>
std::expected<inetdCompatibility, LaunchError> fromPropertyList<inetdCompatibility>(
    const platform::PlistValue& value, std::string_view where);

}  // namespace quillary::launchd
