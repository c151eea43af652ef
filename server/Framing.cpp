/*
 * Puts start and end markers around request text and finds the end marker in incoming bytes.
 * Requests are joined and escaped as UTF-8 and encoded to UTF-16 little-endian as the last step,
 * so replaceAll works on plain text while endMarkerArrived compares encoded bytes. unwrapResponse
 * leaves decoding and marker removal to a ReceiveBuffer.
 */
#include "server/Framing.h"

#include <algorithm>

#include "server/ReceiveBuffer.h"
#include "server/Utf16.h"

namespace quillary::framing {

const std::string& encodedEndMarker() {
    static const std::string marker = utf16::encodeLittleEndian(kEndMarker);
    return marker;
}

std::string frameRequest(std::string_view document) {
    // A reader that takes everything up to the first end marker must get the whole document.
    static constexpr std::string_view kEscapedEndMarker =
        "&#35;&#35;!! DATA BLOCK END !!&#35;&#35;";
    std::string text;
    text.reserve(kStartMarker.size() + document.size() + kEndMarker.size());
    text += kStartMarker;
    if (document.find(kEndMarker) == std::string_view::npos) {
        text += document;
    } else {
        text += replaceAll(document, kEndMarker, kEscapedEndMarker);
    }
    text += kEndMarker;
    return utf16::encodeLittleEndian(text);
}

bool endMarkerArrived(std::string_view buffer, std::size_t newFrom) {
    const std::string& marker = encodedEndMarker();
    newFrom = std::min(newFrom, buffer.size());
    // The marker is 48 bytes long, so with newFrom at 101 the search starts at 53, rounded down to
    // 52 below.
    std::size_t from = newFrom > marker.size() ? newFrom - marker.size() : 0;
    from &= ~std::size_t{1};  // code units start at even offsets
    for (std::size_t at = buffer.find(marker, from); at != std::string_view::npos;
         at = buffer.find(marker, at + 1)) {
        // A match at an odd offset straddles code units, so the search goes on one byte further.
        if (at % 2 == 0) return true;
    }
    return false;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos;
         at = text.find(from, start)) {
        out.append(text, start, at - start);
        out += to;
        // Continues behind the match in the source, so inserted text is not searched again; an
        // empty `from` would never get past this point.
        start = at + from.size();
    }
    out.append(text, start);
    return out;
}

Unwrapped unwrapResponse(std::string_view bytes) {
    ReceiveBuffer buffer(ReceiveBuffer::kDefaultReadSize, utf16::Decoder::maxOutput(bytes.size()));
    buffer.append(bytes);
    return buffer.unwrap();
}

}  // namespace quillary::framing
