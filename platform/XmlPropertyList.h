#pragma once

#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/PropertyList.h"

namespace quillary::platform {

// The errors of the property-list readers and the writer carry the key path of the value
// concerned ("Key.0.Inner", empty for the root) in `where` and the plain reason in `message`.

/// Reads a UTF-8 XML property list, building only the values that `shape` names. Texts are read
/// as XML defines them: the five predefined entities and character references are resolved, a
/// raw carriage return (or CR LF) is a line feed. An <integer> is read as plistlib reads it (an
/// optional sign and decimal digits, or "0x" and hexadecimal digits, white space around) within
/// the signed 64-bit range; a <real> is a decimal number, "inf" or "nan"; a <date> is
/// "YYYY-MM-DDTHH:MM:SSZ" (trailing parts may be left out) in the years 1 to 9999; <data> is
/// Base64. Fails on XML that is not well-formed, a character XML forbids anywhere in the
/// document (raw or as a reference, U+0000 included), an entity other than the predefined
/// ones, a document that is not one <plist> value, a read value that is malformed, or nesting
/// deeper than kMaxPropertyListNesting.
Result<PlistValue> readXmlPropertyList(std::string_view bytes, const PlistShape& shape);

/// Writes `value` as an XML property list in the platform's published format, dictionary keys
/// in byte order; a carriage return is written as a character reference, so it reads back as
/// itself. Fails at the key path of a string or key that XML cannot carry (not UTF-8, a NUL, a
/// C0 control other than tab, line feed and carriage return, U+FFFE or U+FFFF), a date that the
/// format cannot carry exactly (not a whole second, not finite, outside the years 1 to 9999),
/// or nesting deeper than kMaxPropertyListNesting.
Result<std::string> writeXmlPropertyList(const PlistValue& value);

}  // namespace quillary::platform
