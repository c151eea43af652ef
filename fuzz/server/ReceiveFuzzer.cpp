// Arbitrary bytes as an answer arriving on the agent's receive path: into a ReceiveBuffer in
// reads of a chosen size, the end marker looked for after each read, the answer unwrapped and
// the text parsed. The first byte chooses the read size; the buffer must agree with a plain
// decode of the same bytes and replacement of the markers in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/server/FuzzService.h"
#include "server/Framing.h"
#include "server/NetworkService.h"
#include "server/ReceiveBuffer.h"
#include "server/Utf16.h"

namespace {

// What unwrapping must come to: the whole text decoded, then each replacement in order.
quillary::framing::Unwrapped reference(std::string_view bytes) {
    using quillary::framing::replaceAll;
    using quillary::framing::Unwrapped;
    const auto text = quillary::utf16::decodeLittleEndian(bytes);
    if (!text) return {Unwrapped::Status::notDecodable, {}};
    const std::string start = "##!! DATA BLOCK START !!##";
    const std::string end = "##!! DATA BLOCK END !!##";
    if (text->find(start) == std::string::npos || text->find(end) == std::string::npos)
        return {Unwrapped::Status::unsupported, *text};
    std::string out = replaceAll(*text, start, "");
    // An end marker that only ever shared its "##" with a start marker is no end marker.
    if (out.find(end) == std::string::npos) return {Unwrapped::Status::unsupported, *text};
    out = replaceAll(out, end, "");
    return {Unwrapped::Status::ok, replaceAll(out, "encoding=\"utf-16\"", "encoding=\"utf-8\"")};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillary;
    static fuzzing::FuzzService s;
    if (size < 1) return 0;
    const std::size_t readSize = 1 + data[0] % 200;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    ReceiveBuffer buffer(readSize);
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t from = at;
        const auto room = buffer.room();
        if (room.empty()) __builtin_trap();
        const std::size_t count = std::min(room.size(), bytes.size() - at);
        std::memcpy(room.data(), bytes.data() + at, count);
        buffer.commit(count);
        at += count;
        if (!buffer.decodable()) break;
        const bool found = buffer.endMarkerArrived();
        // Earlier reads found none, so a marker now is one that ends in this read.
        if (found != framing::endMarkerArrived(bytes.substr(0, at), from)) __builtin_trap();
        if (found) break;
    }
    if (buffer.size() != at) __builtin_trap();
    const std::string_view received = bytes.substr(0, at);
    framing::Unwrapped unwrapped = buffer.unwrap();
    const framing::Unwrapped expected = reference(received);
    if (buffer.decodable() &&
        (unwrapped.status != expected.status || unwrapped.text != expected.text))
        __builtin_trap();
    if (unwrapped.status != framing::Unwrapped::Status::ok) return 0;
    NetworkService service(s.queue, s.config, s.bundle);
    const SignatureDescriptor descriptor = service.parseResponse(std::move(unwrapped.text));
    if (descriptor.noSetting && !descriptor.additionalSignatures.empty()) __builtin_trap();
    return 0;
}
