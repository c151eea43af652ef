// Raw answer bytes through unwrapping and parseResponse, as a read would hand them over.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/server/FuzzService.h"
#include "server/Framing.h"
#include "server/NetworkService.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quillary::fuzzing::FuzzService s;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quillary::framing::endMarkerArrived(bytes, size / 2);
    auto unwrapped = quillary::framing::unwrapResponse(bytes);
    quillary::NetworkService service(s.queue, s.config, s.bundle);
    // Also the plain UTF-8 form, so the fuzzer reaches the XML paths without encoding them.
    service.parseResponse(unwrapped.text);
    auto descriptor = service.parseResponse(bytes);
    if (descriptor.noSetting && !descriptor.additionalSignatures.empty()) __builtin_trap();
    service.deploymentLogDocument(true, bytes, std::chrono::system_clock::time_point{});
    return 0;
}
