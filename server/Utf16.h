#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillary::utf16 {

/// UTF-8 text as UTF-16 little-endian bytes without a byte-order mark; characters above U+FFFF
/// become surrogate pairs. Ill-formed UTF-8 sequences become U+FFFD; never fails.
std::string encodeLittleEndian(std::string_view utf8);

/// UTF-16 little-endian bytes as UTF-8 text; a byte-order mark is kept as U+FEFF. Nothing when
/// the bytes are not UTF-16: an odd byte count or an unpaired surrogate.
std::optional<std::string> decodeLittleEndian(std::string_view bytes);

/// Called with a piece's index once its bytes are decoded and no longer read.
using PieceDecoded = std::function<void(std::size_t index)>;

/// The same for bytes that arrived in consecutive pieces (each but the last of an even size; a
/// surrogate pair may lie across two), decoded straight into one text of the exact size. When
/// the bytes are UTF-16, `decoded` hears of each piece in order as soon as it is done with, so
/// the caller can free it while the rest is decoded.
std::optional<std::string> decodeLittleEndian(std::span<const std::string_view> pieces,
                                              const PieceDecoded& decoded = {});

}  // namespace quillary::utf16
