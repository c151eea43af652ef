#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillary::platform {

// Checks made on the bytes of a property list before libplist sees them, for input that would
// crash libplist rather than be refused by it. Bytes that are no property list pass both:
// libplist refuses them itself. Neither check fails or allocates more than the bytes' size.

/// What the bytes of a property list say about the tree libplist would build from them.
enum class PlistShape {
    fits,
    tooDeep,   // containers nest deeper than allowed (or a binary list's references cycle)
    tooLarge,  // a binary list's shared references copy out to more values than allowed
};

/// Measures the tree without building it: its containers (arrays, dictionaries, sets) must nest
/// at most `maxNesting` levels (a root dictionary is one level; below 65,000), and a binary
/// list, with every shared reference copied out as libplist copies it, must hold at most
/// `maxValues` values. libplist parses and frees recursively, so deeper input exhausts the
/// stack, and a few hundred bytes of doubly referenced arrays expand to billions of values. The
/// XML measure errs towards too deep, never too shallow; XML has no shared values.
PlistShape propertyListShape(std::string_view bytes, std::size_t maxNesting,
                             std::uint64_t maxValues);

/// Whether a binary property list holds a UTF-16 string with a U+0000 code unit, which libplist
/// turns into a C string with an embedded NUL and then aborts on when the string is read back.
bool binaryHasNulInUtf16String(std::string_view bytes);

}  // namespace quillary::platform
