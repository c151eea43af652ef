#pragma once

#include <expected>
#include <string_view>

#include "launchd/LaunchError.h"
#include "launchd/PropertyListForm.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// One value of a job's "MachServices" dictionary. A plain value: copies are independent.
struct MachService {
    bool hideUntilCheckIn = false;  // "HideUntilCheckIn"
    bool resetAtClose = false;      // "ResetAtClose"

    bool operator==(const MachService&) const = default;
};

/// The dictionary with both keys, always written. Never fails.
platform::PlistValue toPropertyList(const MachService& service);

/// Reads a dictionary that holds both keys as booleans; anything else is a decoding error at
/// `where`. Other keys are ignored.
template <>
std::expected<MachService, LaunchError> fromPropertyList<MachService>(
    const platform::PlistValue& value, std::string_view where);

}  // namespace quillary::launchd
