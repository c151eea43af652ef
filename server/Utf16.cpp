#include "server/Utf16.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "platform/Text.h"

namespace quillary::utf16 {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point from `text` at `i`, advancing `i`; ill-formed input yields U+FFFD and skips
// one byte, so the caller always makes progress.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + length > text.size()) {
        ++i;
        return kReplacement;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return value;
}

// Whether the four code units at `p` are all ASCII (the bulk of every document).
bool asciiQuad(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0xFF80FF80FF80FF80ull) == 0;
}

void appendUnit(std::string& out, std::uint16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::string encodeLittleEndian(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t c = nextCodePoint(utf8, i);
        if (c < 0x10000) {
            appendUnit(out, static_cast<std::uint16_t>(c));
        } else {
            const char32_t v = c - 0x10000;
            appendUnit(out, static_cast<std::uint16_t>(0xD800 | (v >> 10)));
            appendUnit(out, static_cast<std::uint16_t>(0xDC00 | (v & 0x3FF)));
        }
    }
    return out;
}

namespace {

std::uint16_t unitAt(const unsigned char* in, std::size_t i) {
    return static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
}

// The UTF-8 length of the pieces' text, or nothing when they are not UTF-16 little-endian. A
// surrogate pair may lie across two pieces; `pendingHigh` carries its first half.
std::optional<std::size_t> measure(std::span<const std::string_view> pieces) {
    std::size_t length = 0;
    bool pendingHigh = false;
    for (std::string_view piece : pieces) {
        if (piece.size() % 2 != 0) return std::nullopt;
        const auto* in = reinterpret_cast<const unsigned char*>(piece.data());
        const std::size_t units = piece.size() / 2;
        for (std::size_t i = 0; i < units; ++i) {
            const std::uint16_t unit = unitAt(in, i);
            if (pendingHigh) {
                if (unit < 0xDC00 || unit > 0xDFFF) return std::nullopt;
                pendingHigh = false;
                length += 4;
                continue;
            }
            if (i + 4 <= units && asciiQuad(in + 2 * i)) {
                length += 4;
                i += 3;
            } else if (unit < 0x80) {
                length += 1;
            } else if (unit < 0x800) {
                length += 2;
            } else if (unit < 0xD800 || unit > 0xDFFF) {
                length += 3;
            } else if (unit <= 0xDBFF) {
                pendingHigh = true;
            } else {
                return std::nullopt;
            }
        }
    }
    if (pendingHigh) return std::nullopt;
    return length;
}

// Writes the pieces' text, already measured and so known to be well-formed, at `o`.
void write(std::span<const std::string_view> pieces, char* o, const PieceDecoded& decoded) {
    char32_t high = 0;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const std::string_view piece = pieces[index];
        const auto* in = reinterpret_cast<const unsigned char*>(piece.data());
        const std::size_t units = piece.size() / 2;
        for (std::size_t i = 0; i < units; ++i) {
            const char32_t unit = unitAt(in, i);
            if (high != 0) {
                o = platform::writeUtf8(o, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                high = 0;
                continue;
            }
            if (i + 4 <= units && asciiQuad(in + 2 * i)) {
                o[0] = static_cast<char>(in[2 * i]);
                o[1] = static_cast<char>(in[2 * i + 2]);
                o[2] = static_cast<char>(in[2 * i + 4]);
                o[3] = static_cast<char>(in[2 * i + 6]);
                o += 4;
                i += 3;
            } else if (unit >= 0xD800 && unit <= 0xDBFF) {
                high = unit;
            } else {
                o = platform::writeUtf8(o, unit);
            }
        }
        if (decoded) decoded(index);
    }
}

}  // namespace

std::optional<std::string> decodeLittleEndian(std::span<const std::string_view> pieces,
                                              const PieceDecoded& decoded) {
    // First pass: validate and measure, so the second writes into a text of the exact size.
    const auto length = measure(pieces);
    if (!length) return std::nullopt;
    std::string out;
    // The length is returned as measured: libstdc++ 12 may hand the operation the capacity.
    out.resize_and_overwrite(*length, [&](char* data, std::size_t) {
        write(pieces, data, decoded);
        return *length;
    });
    return out;
}

std::optional<std::string> decodeLittleEndian(std::string_view bytes) {
    return decodeLittleEndian(std::span<const std::string_view>(&bytes, 1));
}

}  // namespace quillary::utf16
