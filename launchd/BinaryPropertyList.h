#pragma once

#include <expected>
#include <string_view>

#include "launchd/LaunchError.h"
#include "launchd/PlistCoding.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// Whether `bytes` claim to be a binary property list ("bplist" at the start). Never fails.
bool isBinaryPropertyList(std::string_view bytes);

/// Reads a binary property list ("bplist00"), following only the references that `shape` names:
/// what an unknown key holds is never read, so no depth, cycle or object type there matters.
/// Integers are read at their full width (a 16-byte integer too) and must lie within the
/// signed 64-bit range. Reals, dates and data keep their type but not their content, as in the
/// XML reader. Fails with a decoding error (at the key path of the value concerned) on a
/// malformed file, a reference or length outside it, a kept integer out of range, a kept UID,
/// null or set, or a kept string that is not ASCII or UTF-16 or holds a NUL.
std::expected<platform::PlistValue, LaunchError> readBinaryPropertyList(std::string_view bytes,
                                                                        const coding::Shape& shape);

}  // namespace quillary::launchd
