/*
 * Checks, lower-cases, trims, escapes and shortens UTF-8 text held as raw bytes. The functions
 * share no state and may be called in any order; those that change text build a new string or
 * append to the caller's, while trimming returns a view into its argument. Only the validity check
 * rejects malformed bytes: lower-casing and escaping carry them through, so log lines and names of
 * unknown origin can be passed in unchecked. Escaping walks the text one sequence at a time, with
 * one helper measuring the sequence and another deciding whether it must be shown as an escape.
 */
#include "platform/Text.h"

#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace quillary::platform {

// The negation asks whether an offset was returned, not whether it is zero, so text that is bad at
// its very first byte is still invalid.
bool isValidUtf8(std::string_view text) { return !firstInvalidUtf8(text); }

std::optional<std::size_t> firstInvalidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The smallest code point that needs this length. It exposes overlong forms: C0 80 has the
        // right bit pattern but decodes to 0, below 0x80, and is refused.
        std::uint32_t minimum = 0;
        std::uint32_t value = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            minimum = 0x80;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            minimum = 0x800;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            minimum = 0x10000;
            value = lead & 0x07;
        } else {
            return i;
        }
        // A sequence cut off by the end of the text is reported at its lead byte, and this test
        // keeps the loop below from reading past the end.
        if (size - i < length) return i;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return i;
            value = (value << 6) | (bytes[i + k] & 0x3F);
        }
        // The range can only be judged on the finished value: ED A0 80 is well formed bit by bit
        // but yields the surrogate 0xD800.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return i;
        i += length;
    }
    return std::nullopt;
}

std::string toLowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t character = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(
            bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &character);
        // A byte that starts no valid sequence is copied unchanged and the scan moves on by one,
        // so malformed text neither stops the loop nor loses bytes.
        if (length <= 0) {
            out += text[at++];
            continue;
        }
        utf8proc_uint8_t encoded[4];
        // The mapping is one code point to one, but the encoded length may differ: the Kelvin sign
        // takes three bytes and its lower case "k" one. Hence input and output advance by separate
        // lengths.
        const utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(character), encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
        at += static_cast<std::size_t>(length);
    }
    return out;
}

namespace {
// The UTF-8 forms of the non-ASCII white space and line-break characters.
constexpr std::array<std::string_view, 17> kUnicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF"};
constexpr std::array<std::string_view, 2> kMoreSpaces = {"\xE2\x81\x9F", "\xE3\x80\x80"};

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::size_t spaceAtStart(std::string_view text) {
    if (text.empty()) return 0;
    if (isAsciiSpace(text.front())) return 1;
    for (auto space : kUnicodeSpaces)
        if (text.starts_with(space)) return space.size();
    for (auto space : kMoreSpaces)
        if (text.starts_with(space)) return space.size();
    return 0;
}

// Whole encoded forms are compared, not last bytes: C3 85 is a letter and stays, though it ends in
// the same byte as the space C2 85.
std::size_t spaceAtEnd(std::string_view text) {
    if (text.empty()) return 0;
    if (isAsciiSpace(text.back())) return 1;
    for (auto space : kUnicodeSpaces)
        if (text.ends_with(space)) return space.size();
    for (auto space : kMoreSpaces)
        if (text.ends_with(space)) return space.size();
    return 0;
}
}  // namespace

// Each pass removes one whole character until the helper returns 0. Text of nothing but white
// space becomes an empty view. The result is valid only as long as the caller's bytes are.
std::string_view trimWhitespace(std::string_view text) {
    while (std::size_t n = spaceAtStart(text)) text.remove_prefix(n);
    while (std::size_t n = spaceAtEnd(text)) text.remove_suffix(n);
    return text;
}

void appendUtf8(std::string& out, char32_t code) {
    char bytes[4];
    out.append(bytes, writeUtf8(bytes, code));
}

namespace {
// The length of the UTF-8 sequence that starts at `at` (1 for a byte that is not part of one or
// that starts none): a cut never splits a character.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t wanted = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t length = 1;
    // Stops at the first byte that is no continuation, so a truncated sequence yields just the
    // bytes present: E2 80 followed by "a" gives 2.
    while (length < wanted && at + length < text.size() &&
           (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// The control a well-formed sequence stands for, when it is one a reader of a line may act on:
// a C1 control (U+0080 to U+009F), a line or paragraph separator, or a format control that
// reorders or hides the text around it (the marks U+200E, U+200F, the embeddings and overrides
// U+202A to U+202E, the isolates U+2066 to U+2069).
std::optional<char32_t> controlOf(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    // After the lead C2 the code point equals the second byte, so C2 85 is U+0085.
    if (sequence.size() == 2 && byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F)
        return char32_t{byte(1)};
    if (sequence.size() != 3 || byte(0) != 0xE2) return std::nullopt;
    // The lead E2 contributes 0x2000 and the other bytes six bits each: E2 80 AE gives 0x202E, E2
    // 81 A6 gives 0x2066.
    const char32_t code = 0x2000u + ((byte(1) & 0x3Fu) << 6) + (byte(2) & 0x3Fu);
    if (byte(1) == 0x80 || byte(1) == 0x81) {
        if (code == 0x200E || code == 0x200F || code == 0x2028 || code == 0x2029 ||
            (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069))
            return code;
    }
    return std::nullopt;
}
}  // namespace

// Returns how many bytes of the text were taken, which is less than its size when the limit
// stopped it, so a caller can continue from there. The limit applies to the whole of `out`,
// including what it held before the call.
std::size_t appendEscapedControls(std::string& out, std::string_view text, std::size_t limit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        char escape[8];
        std::string_view piece;
        std::size_t consumed = 1;
        std::optional<char32_t> control;
        if (byte == '\n') {
            piece = "\\n";
        } else if (byte == '\r') {
            piece = "\\r";
        } else if (byte < 0x20 && byte != '\t') {
            control = byte;
        } else {
            consumed = sequenceLength(text, at);
            piece = text.substr(at, consumed);
            control = controlOf(piece);
        }
        if (control) {
            // The largest code that gets here is 0x2069, so four digits always suffice: six
            // characters and the terminator fit the buffer.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(*control));
            piece = std::string_view(escape, 6);
        }
        // Tested before appending, so neither an escape nor a character is ever written in part.
        if (limit != std::string::npos && out.size() + piece.size() > limit) break;
        out += piece;
        at += consumed;
    }
    return at;
}

std::string escapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscapedControls(out, text);
    return out;
}

std::string quotedExcerpt(std::string_view text) {
    constexpr std::size_t kLimit = 64;
    if (text.size() <= kLimit) return "\"" + std::string(text) + "\"";
    // The text is longer than the limit here, so the byte at the cut exists. If a three-byte
    // character occupies bytes 63 to 65, byte 64 is a continuation and the cut moves back to 63.
    std::size_t cut = kLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return "\"" + std::string(text.substr(0, cut)) + "\"...";
}

std::string asciiLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = asciiLower(c);
    return lower;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Given both ends, std::equal returns false for texts of different length instead of reading
    // past the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace quillary::platform
