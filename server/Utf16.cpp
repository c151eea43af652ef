/*
 * Converts text between UTF-8 and UTF-16 little-endian bytes. Encoding replaces malformed input
 * with U+FFFD, while decoding rejects it. Decoder::decode carries a split code unit in odd_ and a
 * pending high surrogate in high_ over to the next call, so pieces must arrive in stream order.
 * Its unit lambda can take any code unit; the faster ASCII paths bypass it and may run only while
 * high_ is 0. decodeLittleEndian feeds a single piece and then asks complete().
 */
#include "server/Utf16.h"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
    // Refuses overlong forms, surrogates and values above U+10FFFF. C0 80 decodes to 0, below the
    // two-byte minimum of 0x80, so it ends up as two U+FFFD, one for each byte.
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
    // On a little-endian machine each 16-bit lane of the word is one code unit, and the mask keeps
    // the bits that are 0 in values below 0x80.
    return (word & 0xFF80FF80FF80FF80ull) == 0;
}

void appendUnit(std::string& out, std::uint16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

std::string encodeLittleEndian(std::string_view utf8) {
    std::string out;
    // Enough for the whole result: an input byte, well-formed or not, adds at most one code unit.
    out.reserve(utf8.size() * 2);
    std::size_t i = 0;
    while (i < utf8.size()) {
        const char32_t c = nextCodePoint(utf8, i);
        if (c < 0x10000) {
            appendUnit(out, static_cast<std::uint16_t>(c));
        } else {
            // U+1F600 leaves v = 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten,
            // 0x200, give 0xDE00.
            const char32_t v = c - 0x10000;
            appendUnit(out, static_cast<std::uint16_t>(0xD800 | (v >> 10)));
            appendUnit(out, static_cast<std::uint16_t>(0xDC00 | (v & 0x3FF)));
        }
    }
    return out;
}

std::optional<std::size_t> Decoder::decode(std::string_view bytes, char* out) {
    if (failed_) return std::nullopt;
    char* o = out;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t size = bytes.size();
    // One code unit, from the carried byte or from the input, checked and written.
    const auto unit = [&](char32_t value) {
        if (high_ != 0) {
            // Only a low surrogate may follow a high one. 0xD83D and then 0xDE00 give 0x10000 +
            // 0xF400 + 0x200 = 0x1F600.
            if (value < 0xDC00 || value > 0xDFFF) return false;
            o = platform::writeUtf8(o, 0x10000 + ((high_ - 0xD800) << 10) + (value - 0xDC00));
            high_ = 0;
        } else if (value >= 0xD800 && value <= 0xDBFF) {
            high_ = value;
        } else if (value >= 0xDC00 && value <= 0xDFFF) {
            return false;
        } else {
            o = platform::writeUtf8(o, value);
        }
        return true;
    };
    // odd_ is the low byte of a unit whose high byte opens this piece. Using up in[0] moves the
    // start of the remaining units by one; an empty piece leaves the byte waiting.
    if (oddByte_ && size > 0) {
        oddByte_ = false;
        if (!unit(static_cast<char32_t>(odd_ | (in[0] << 8)))) return failed_ = true, std::nullopt;
        ++in;
        --size;
    }
    const std::size_t units = size / 2;
    std::size_t i = 0;
    while (i < units) {
#ifdef __SSE2__
        // Sixteen ASCII code units at a time: the bulk of every answer.
        if (high_ == 0 && i + 16 <= units) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16));
            const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi16(-128));
            // A lane of a | b with no bit above 0x7F compares equal to zero. When all eight do,
            // packing to bytes loses nothing; otherwise the code below takes the units in smaller
            // steps.
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
                o += 16;
                i += 16;
                continue;
            }
        }
#endif
        if (high_ == 0 && i + 4 <= units && asciiQuad(in + 2 * i)) {
            o[0] = static_cast<char>(in[2 * i]);
            o[1] = static_cast<char>(in[2 * i + 2]);
            o[2] = static_cast<char>(in[2 * i + 4]);
            o[3] = static_cast<char>(in[2 * i + 6]);
            o += 4;
            i += 4;
            continue;
        }
        if (!unit(static_cast<char32_t>(in[2 * i] | (in[2 * i + 1] << 8))))
            return failed_ = true, std::nullopt;
        ++i;
    }
    if (size % 2 != 0) {
        oddByte_ = true;
        odd_ = in[size - 1];
    }
    return static_cast<std::size_t>(o - out);
}

std::optional<std::string> decodeLittleEndian(std::string_view bytes) {
    Decoder decoder;
    std::string out;
    bool ok = true;
    // The string is sized for the worst case and cut to what decode wrote. The callback can return
    // only a length, so ok carries the failure out.
    out.resize_and_overwrite(Decoder::maxOutput(bytes.size()), [&](char* data, std::size_t) {
        const auto written = decoder.decode(bytes, data);
        ok = written.has_value();
        return written.value_or(0);
    });
    // decode accepts a piece that ends inside a character because more may follow; here nothing
    // does, so complete() makes that a failure.
    if (!ok || !decoder.complete()) return std::nullopt;
    out.shrink_to_fit();
    return out;
}

}  // namespace quillary::utf16
