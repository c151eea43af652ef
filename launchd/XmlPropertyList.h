#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "launchd/LaunchError.h"
#include "launchd/PlistCoding.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// Reads an XML property list, building only the values that `shape` names: what an unknown key
/// holds is never looked at, however deep or strange. An <integer> is read as plistlib reads it
/// (an optional sign and decimal digits, or "0x" and hexadecimal digits, white space around)
/// and must lie within the signed 64-bit range. Reals, dates and data keep their type but not
/// their content: no job key takes one, so a decoder only ever names their type. Fails with a
/// decoding error (at the key path of the value concerned) on XML that is not well-formed, a
/// document that is not one <plist> value, a malformed kept value, or kept text that is not
/// UTF-8 or holds a NUL.
std::expected<platform::PlistValue, LaunchError> readXmlPropertyList(std::string_view bytes,
                                                                     const coding::Shape& shape);

/// Writes a value made of strings, booleans, integers (signed), arrays and dictionaries (all a
/// job record holds) as an XML property list in the platform's published format; a carriage
/// return is written as a character reference, so it reads back as itself. Fails with an
/// encoding error at the key path of a string or key that XML cannot carry (not UTF-8, a NUL,
/// a C0 control other than tab, line feed and carriage return, U+FFFE or U+FFFF), of a real,
/// date or data value, or of a value nested over 512 deep.
std::expected<std::string, LaunchError> writeXmlPropertyList(const platform::PlistValue& value);

}  // namespace quillary::launchd
