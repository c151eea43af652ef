#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "launchd/LaunchError.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// The value of a job's "inetdCompatibility" key (launchd's own lower-case spelling, kept as the
/// type's name). A reference record: hold it by shared_ptr.
class inetdCompatibility {
  public:
    /// The setting with its one field. Never fails.
    explicit inetdCompatibility(bool wait) : wait(wait) {}

    bool wait;  // "Wait"

    /// The dictionary with "Wait", always written. Never fails.
    platform::PlistValue encode() const;

    /// Reads a dictionary whose "Wait" is a boolean; a missing or mistyped "Wait" or a value
    /// that is not a dictionary is a decoding error at `where`. Other keys are ignored.
    static std::expected<std::shared_ptr<inetdCompatibility>, LaunchError> decode(
        const platform::PlistValue& value, std::string_view where = "inetdCompatibility");
};

}  // namespace quillary::launchd
