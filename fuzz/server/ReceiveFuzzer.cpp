// Arbitrary bytes as an answer arriving on the agent's receive path: into a ReceiveBuffer in
// reads of a chosen size, the end marker looked for after each read, the segments unwrapped as
// they are released, and the text parsed. The first two bytes choose the segment and read sizes;
// the buffer must agree with the same steps on one flat copy of the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/testing/VirtualClockQueue.h"
#include "server/Framing.h"
#include "server/NetworkService.h"
#include "server/ReceiveBuffer.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace {
struct Service {
    Service() { quillary::setLogFilePath("/dev/null"); }
    quillary::platform::testing::VirtualClockQueue queue;
    quillary::Config config{quillary::ConfigSources{"/nonexistent", "/nonexistent", "", nullptr}};
    quillary::platform::Bundle bundle{"/nonexistent"};
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillary;
    static Service s;
    if (size < 2) return 0;
    // Small segments, so an answer of a few hundred bytes spans many of them and the end marker
    // (48 bytes) lies across several (each read scans every segment, so not smaller than 8).
    const std::size_t segmentSize = 8 * (1 + data[0] % 64);
    const std::size_t readSize = 1 + data[1] % 200;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    ReceiveBuffer buffer(segmentSize);
    const std::string& endMarker = framing::encodedEndMarker();
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t from = buffer.size();
        const auto room = buffer.room(readSize);
        if (room.empty()) __builtin_trap();
        const std::size_t count = std::min(room.size(), bytes.size() - at);
        std::memcpy(room.data(), bytes.data() + at, count);
        buffer.commit(count);
        at += count;
        const bool found = buffer.containsAtEvenOffsetAfter(endMarker, from);
        if (found != framing::endMarkerArrived(bytes.substr(0, at), from)) __builtin_trap();
        if (found) break;
    }
    const std::string_view received = bytes.substr(0, at);
    if (buffer.size() != at || buffer.copy(0, at) != received) __builtin_trap();
    const std::size_t middle = at / 2;
    if (buffer.copy(middle, at) != received.substr(middle)) __builtin_trap();

    const framing::Unwrapped flat = framing::unwrapResponse(received);
    framing::Unwrapped pieces = framing::unwrapResponse(
        buffer.pieces(), [&buffer](std::size_t index) { buffer.releaseSegment(index); });
    buffer.clear();
    if (pieces.status != flat.status || pieces.text != flat.text) __builtin_trap();
    if (pieces.status != framing::Unwrapped::Status::ok) return 0;
    NetworkService service(s.queue, s.config, s.bundle);
    const SignatureDescriptor descriptor = service.parseResponse(std::move(pieces.text));
    if (descriptor.noSetting && !descriptor.additionalSignatures.empty()) __builtin_trap();
    return 0;
}
