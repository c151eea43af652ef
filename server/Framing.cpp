#include "server/Framing.h"

#include <algorithm>
#include <cstring>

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
    std::size_t from = newFrom > marker.size() ? newFrom - marker.size() : 0;
    from &= ~std::size_t{1};  // code units start at even offsets
    for (std::size_t at = buffer.find(marker, from); at != std::string_view::npos;
         at = buffer.find(marker, at + 1)) {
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
        start = at + from.size();
    }
    out.append(text, start);
    return out;
}

namespace {
// Replaces every `from` by the shorter or equal `to`, left to right, moving each byte once.
void replaceInPlace(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) return;
    char* data = text.data();
    std::size_t write = at;
    std::size_t read = at;
    // The write position never passes the read position, and the search only looks at bytes
    // not yet moved.
    while (at != std::string::npos) {
        std::memmove(data + write, data + read, at - read);
        write += at - read;
        std::memcpy(data + write, to.data(), to.size());
        write += to.size();
        read = at + from.size();
        at = text.find(from, read);
    }
    const std::size_t rest = text.size() - read;
    std::memmove(data + write, data + read, rest);
    text.resize(write + rest);
}
}  // namespace

Unwrapped unwrapResponse(std::string_view bytes) {
    return unwrapResponse(std::span<const std::string_view>(&bytes, 1));
}

Unwrapped unwrapResponse(std::span<const std::string_view> pieces,
                         const utf16::PieceDecoded& pieceDecoded) {
    auto decoded = utf16::decodeLittleEndian(pieces, pieceDecoded);
    if (!decoded) return {Unwrapped::Status::notDecodable, {}};
    if (decoded->find(kStartMarker) == std::string::npos ||
        decoded->find(kEndMarker) == std::string::npos) {
        return {Unwrapped::Status::unsupported, std::move(*decoded)};
    }
    // In place: the answer can be large, and every replacement makes it shorter.
    std::string& body = *decoded;
    replaceInPlace(body, kStartMarker, "");
    replaceInPlace(body, kEndMarker, "");
    replaceInPlace(body, R"(encoding="utf-16")", R"(encoding="utf-8")");
    return {Unwrapped::Status::ok, std::move(body)};
}

}  // namespace quillary::framing
