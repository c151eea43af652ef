// UTF-16 decoding and encoding: a decodable input must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/Utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto text = quillary::utf16::decodeLittleEndian(bytes)) {
        if (quillary::utf16::encodeLittleEndian(*text) != bytes) __builtin_trap();
    }
    // Arbitrary bytes as UTF-8: the encoding always decodes again.
    if (!quillary::utf16::decodeLittleEndian(quillary::utf16::encodeLittleEndian(bytes))) {
        __builtin_trap();
    }
    return 0;
}
