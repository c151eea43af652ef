#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "launchd/LaunchError.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// One value of a job's "MachServices" dictionary. A reference record: hold it by shared_ptr.
class MachService {
  public:
    /// A service entry with both settings given. Never fails.
    MachService(bool hideUntilCheckIn, bool resetAtClose)
        : hideUntilCheckIn(hideUntilCheckIn), resetAtClose(resetAtClose) {}

    bool hideUntilCheckIn;  // "HideUntilCheckIn"
    bool resetAtClose;      // "ResetAtClose"

    /// The dictionary with both keys, always written. Never fails.
    platform::PlistValue encode() const;

    /// Reads a dictionary that holds both keys as booleans; anything else is a decoding error
    /// naming the key path `where`. Other keys are ignored.
    static std::expected<std::shared_ptr<MachService>, LaunchError> decode(
        const platform::PlistValue& value, std::string_view where = "MachService");
};

}  // namespace quillary::launchd
