#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillary::platform {

/// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

/// The offset of the first byte at which `text` stops being well-formed UTF-8, or nothing when
/// it is well-formed throughout.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text);

/// `text` in Unicode lower case (each character's simple lower-case mapping: "GRÜPPE" gives
/// "grüppe"). Bytes that are not UTF-8 stay as they are. Never fails.
std::string toLowerCase(std::string_view text);

/// `c` in lower case when it is an ASCII capital letter, else `c` itself. Never fails.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

/// `text` with its ASCII capital letters in lower case and every other byte as it is (for
/// protocol words, setting words and e-mail addresses, which ignore ASCII case only). Never fails.
std::string asciiLowerCase(std::string_view text);

/// Whether `a` and `b` are equal when ASCII letters are compared without case. Never fails.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

/// Writes the UTF-8 form of the Unicode scalar value `code` (at most U+10FFFF, no surrogate) at
/// `out`, which has room for 4 bytes, and returns the end of what it wrote. Never fails. Inline:
/// the answer path decodes with it character by character.
inline char* writeUtf8(char* out, char32_t code) {
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

/// Appends the UTF-8 form of the Unicode scalar value `code` (at most U+10FFFF, no surrogate)
/// to `out`. Never fails.
void appendUtf8(std::string& out, char32_t code);

/// Appends `text` to `out` so that it stays on one line and cannot drive a terminal, as long as
/// `out` stays within `limit` bytes; returns how many bytes of `text` went in (whole characters
/// and whole escapes only). Line feeds and carriage returns become "\n" and "\r", the other C0
/// controls, the C1 controls, U+2028, U+2029 and the format controls that reorder or hide text
/// (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) "\u0001" and so on (four lower-case
/// hex digits); tabs, backslashes and everything else stay as they are. Never fails.
std::size_t appendEscapedControls(std::string& out, std::string_view text,
                                  std::size_t limit = std::string::npos);

/// `text` escaped as appendEscapedControls() writes it, for a line of text output. Never fails.
std::string escapeControls(std::string_view text);

/// `text` without white space and line breaks at either end: ASCII white space and the Unicode
/// space and line-separator characters (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
/// U+2029, U+202F, U+205F, U+3000).
std::string_view trimWhitespace(std::string_view text);

/// `text` in double quotes for an error text, cut after 64 bytes (at a character boundary,
/// "..." after the closing quote then). Never fails.
std::string quotedExcerpt(std::string_view text);

}  // namespace quillary::platform
