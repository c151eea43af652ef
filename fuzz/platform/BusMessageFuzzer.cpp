// Arbitrary bytes as a message from the system bus (anybody on it may send this connection a
// message): the header's length, the message read from it and its boolean argument.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/BusMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quillary::platform::BusMessage;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto length = BusMessage::length(bytes);
    if (length && (*length < BusMessage::kFixedHeader || *length > BusMessage::kMaxLength))
        __builtin_trap();
    const auto message = BusMessage::parse(bytes);
    if (!message) return 0;
    // Only a whole message reads, and its body is the end of it.
    if (length != bytes.size() || !bytes.ends_with(message->body)) __builtin_trap();
    const auto flag = message->booleanArgument();
    if (flag && (message->signature != "b" || message->body.size() != 4)) __builtin_trap();
    return 0;
}
