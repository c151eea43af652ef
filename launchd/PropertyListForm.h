#pragma once

#include <expected>
#include <string_view>

#include "launchd/LaunchError.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// Decodes a `Record` (the job record or one of its sub-records) from its property-list form,
/// storing the values as they stand. Fails with a decoding error whose `where` is the key path
/// of the offending value below `where`. Specialised beside each record, whose header also
/// offers the matching encoder, an overload of `toPropertyList`.
template <typename Record>
std::expected<Record, LaunchError> fromPropertyList(const platform::PlistValue& value,
                                                    std::string_view where = {});

}  // namespace quillary::launchd
