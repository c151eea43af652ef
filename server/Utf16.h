#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillary::utf16 {

/// UTF-8 text as UTF-16 little-endian bytes without a byte-order mark; characters above U+FFFF
/// become surrogate pairs. Ill-formed UTF-8 sequences become U+FFFD; never fails.
std::string encodeLittleEndian(std::string_view utf8);

/// UTF-16 little-endian bytes as UTF-8 text; a byte-order mark is kept as U+FEFF. Nothing when
/// the bytes are not UTF-16: an odd byte count or an unpaired surrogate.
std::optional<std::string> decodeLittleEndian(std::string_view bytes);

/// Decodes UTF-16 little-endian bytes as they arrive, in pieces of any size (a code unit or a
/// surrogate pair may lie across two), in one pass: each piece is turned into UTF-8 at once.
class Decoder {
  public:
    /// The most UTF-8 bytes one call of `decode` writes for `bytes` input bytes.
    static constexpr std::size_t maxOutput(std::size_t bytes) { return bytes / 2 * 3 + 4; }

    /// Writes the text of `bytes` at `out` (room for maxOutput(bytes.size()) bytes) and returns
    /// the number of bytes written; nothing once the bytes are not UTF-16 (an unpaired
    /// surrogate), after which every call fails.
    std::optional<std::size_t> decode(std::string_view bytes, char* out);

    /// Whether the bytes so far end on a whole character (no odd byte, no first half of a
    /// pair left) and were all UTF-16.
    bool complete() const { return !failed_ && !oddByte_ && high_ == 0; }

  private:
    bool failed_ = false;
    bool oddByte_ = false;
    unsigned char odd_ = 0;
    char32_t high_ = 0;  // the first half of a pair, awaiting the second
};

}  // namespace quillary::utf16
