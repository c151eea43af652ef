#pragma once

#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/PropertyList.h"

namespace quillary::platform {

/// Whether `bytes` claim to be a binary property list ("bplist" at the start). Never fails.
bool isBinaryPropertyList(std::string_view bytes);

/// Reads a binary property list ("bplist00"), following only the references that `shape` names:
/// what is not read is never looked at, so no depth, cycle or object type there matters.
/// Integers are read at their full width (a 16-byte integer too) and must lie within the signed
/// 64-bit range; reals of 4 or 8 bytes and data are kept exactly; a date must be finite and
/// within the years 1 to 9999 (kept exactly, fractions of a second too). Fails (at the key path
/// of the value, see XmlPropertyList.h) on a malformed file, a reference or length outside it,
/// a read integer or date out of range, a read UID, null, fill or set, a read string that is
/// not ASCII or UTF-16 or holds a NUL, containers nested deeper than kMaxPropertyListNesting
/// (references that cycle do), or more than kMaxPropertyListValues values built.
Result<PlistValue> readBinaryPropertyList(std::string_view bytes, const PlistShape& shape);

/// Writes `value` as a binary property list ("bplist00") that readBinaryPropertyList reads back
/// as the same value: dates with their fractions of a second, every real exactly, strings as
/// ASCII or UTF-16. Fails at the key path of a string that is not UTF-8, a date outside the
/// years 1 to 9999, or nesting deeper than kMaxPropertyListNesting.
Result<std::string> writeBinaryPropertyList(const PlistValue& value);

}  // namespace quillary::platform
