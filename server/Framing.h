#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillary::framing {

inline constexpr std::string_view kStartMarker = "##!! DATA BLOCK START !!##";
inline constexpr std::string_view kEndMarker = "##!! DATA BLOCK END !!##";

/// The start marker, `document` and the end marker, joined and encoded as UTF-16 little-endian
/// without a byte-order mark. Each "#" of an end marker inside the document is written as the
/// character reference "&#35;", so the frame's only end marker is its last. Never fails
/// (ill-formed UTF-8 becomes U+FFFD).
std::string frameRequest(std::string_view document);

/// The end marker as UTF-16 little-endian bytes.
const std::string& encodedEndMarker();

/// Whether the UTF-16 little-endian end marker lies in `buffer` at an even offset and ends
/// after `newFrom`: only the bytes from `newFrom` on and the marker-long tail before them are
/// searched, so a marker split across reads is found without rescanning the whole buffer.
bool endMarkerArrived(std::string_view buffer, std::size_t newFrom);

/// The outcome of unwrapping the bytes of one answer.
struct Unwrapped {
    enum class Status {
        ok,            // text holds the body, markers removed, declaration rewritten to utf-8
        notDecodable,  // the bytes are not UTF-16 little-endian; text is empty
        unsupported,   // a marker is missing (an end marker that shares its "##" with a
                       // start marker is none); text holds the whole decoded text
    };
    Status status = Status::notDecodable;
    std::string text;
};

/// Decodes the collected bytes of an answer, checks both markers, removes every marker and
/// rewrites encoding="utf-16" to encoding="utf-8". Text outside the markers stays. Pure; the
/// failure is the status, never an exception. (Reading an answer decodes it as it arrives, see
/// ReceiveBuffer; this does the same for bytes at hand.)
Unwrapped unwrapResponse(std::string_view bytes);

/// `text` with every occurrence of `from` replaced by `to`, left to right. `from` must not be
/// empty.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace quillary::framing
