#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::platform {

/// One message of the D-Bus wire protocol, as much of it as a client that calls the bus daemon
/// and listens for one signal needs: the header fields that name it and the raw body.
struct BusMessage {
    enum class Type : std::uint8_t {
        methodCall = 1,
        methodReturn = 2,
        error = 3,
        signal = 4,
    };

    /// The fixed part of every header: endianness, type, flags, version, body length, serial and
    /// the length of the header fields' array.
    static constexpr std::size_t kFixedHeader = 16;
    /// The protocol's limit on a whole message.
    static constexpr std::size_t kMaxLength = std::size_t{1} << 27;

    Type type = Type::signal;
    std::uint32_t serial = 0;
    std::uint32_t replySerial = 0;  // 0: none
    std::string path;
    std::string interface;
    std::string member;
    std::string errorName;
    std::string destination;
    std::string sender;
    std::string signature;
    std::string body;
    bool bigEndian = false;

    /// The length of the whole message whose first kFixedHeader bytes are `fixedHeader`; nothing
    /// when they are not a D-Bus header (wrong endianness mark or version, a length past
    /// kMaxLength) or are fewer than kFixedHeader bytes.
    static std::optional<std::size_t> length(std::string_view fixedHeader);
    /// Reads one whole message (exactly length() bytes); nothing when it is malformed or has a
    /// header field of a type that no header field has.
    static std::optional<BusMessage> parse(std::string_view bytes);
    /// A little-endian method call to the bus daemon (org.freedesktop.DBus on its own path) of
    /// `member` with string arguments. Never fails.
    static std::string callBus(std::uint32_t serial, std::string_view member,
                               const std::vector<std::string>& arguments);

    /// The body's value when the body is one boolean (signature "b"); nothing otherwise.
    std::optional<bool> booleanArgument() const;
};

}  // namespace quillary::platform
