/*
 * Converts between D-Bus messages as bytes and BusMessage values. Incoming data goes through
 * length(), which sizes a message from its first 16 bytes, then parse(), which walks the header
 * fields with a bounds-checked Reader and keeps the body raw for booleanArgument() to decode.
 * Outgoing calls are built by callBus() from the put helpers, which append to one string and pad
 * by its current size, so that string must start where the message or body starts.
 */
#include "platform/linux/BusMessage.h"

namespace quillary::platform {

namespace {

// These are the codes as they stand on the wire, so they must not be renumbered.
enum Field : std::uint8_t {
    kPath = 1,
    kInterface = 2,
    kMember = 3,
    kErrorName = 4,
    kReplySerial = 5,
    kDestination = 6,
    kSender = 7,
    kSignature = 8,
    kUnixFds = 9,
};

// Rounds up to the next multiple: 13 with alignment 8 gives 20 / 8 * 8 = 16, while 16 stays 16.
constexpr std::size_t padded(std::size_t offset, std::size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

// Reads values at offsets from the start of the message, which is also what they are aligned to.
class Reader {
  public:
    Reader(std::string_view bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

    std::size_t offset() const { return offset_; }
    // On failure the offset may already have moved over some padding, so a caller gives up rather
    // than retrying.
    bool align(std::size_t alignment) {
        const std::size_t to = padded(offset_, alignment);
        if (to > bytes_.size()) return false;
        for (; offset_ < to; ++offset_)
            if (bytes_[offset_] != '\0') return false;  // padding must be zero
        return true;
    }
    std::optional<std::uint8_t> byte() {
        if (offset_ >= bytes_.size()) return std::nullopt;
        return static_cast<std::uint8_t>(bytes_[offset_++]);
    }
    std::optional<std::uint32_t> uint32() {
        // The subtraction cannot wrap, because the offset never passes the end of the bytes.
        if (!align(4) || bytes_.size() - offset_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto part = static_cast<std::uint8_t>(bytes_[offset_ + static_cast<unsigned>(i)]);
            // The first byte is shifted by 24 in big-endian order and by 0 in little-endian order,
            // whatever the host's own order.
            value |= std::uint32_t{part} << (bigEndian_ ? 8 * (3 - i) : 8 * i);
        }
        offset_ += 4;
        return value;
    }
    // A string or object path (a 32-bit length), or with `shortLength` a signature (an 8-bit
    // one); either ends in a NUL that the length leaves out.
    std::optional<std::string> text(bool shortLength) {
        std::optional<std::uint32_t> size;
        if (shortLength) {
            if (auto one = byte()) size = *one;
        } else {
            size = uint32();
        }
        // With `<=` one byte beyond the text must remain for the NUL: a length of 4 needs 5 bytes
        // left.
        if (!size || bytes_.size() - offset_ <= *size || bytes_[offset_ + *size] != '\0')
            return std::nullopt;
        std::string value(bytes_.substr(offset_, *size));
        offset_ += *size + 1;
        return value;
    }

  private:
    std::string_view bytes_;
    bool bigEndian_;
    std::size_t offset_ = 0;
};

void putUint32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void pad(std::string& out, std::size_t alignment) {
    out.resize(padded(out.size(), alignment), '\0');
}

void putText(std::string& out, std::string_view value) {
    pad(out, 4);
    putUint32(out, static_cast<std::uint32_t>(value.size()));
    out.append(value);
    out.push_back('\0');
}

// A field is a structure aligned to 8 bytes: its code, then a variant, whose own signature (length
// 1, the type character, NUL) precedes the value. These four bytes leave the value aligned to 4
// already.
void putField(std::string& out, Field code, char type, std::string_view value) {
    pad(out, 8);
    out.push_back(static_cast<char>(code));
    out.push_back('\1');
    out.push_back(type);
    out.push_back('\0');
    if (type == 'g') {
        out.push_back(static_cast<char>(value.size()));
        out.append(value);
        out.push_back('\0');
    } else {
        putText(out, value);
    }
}

}  // namespace

std::optional<std::size_t> BusMessage::length(std::string_view fixedHeader) {
    if (fixedHeader.size() < kFixedHeader || fixedHeader[3] != '\1') return std::nullopt;
    if (fixedHeader[0] != 'l' && fixedHeader[0] != 'B') return std::nullopt;
    Reader reader(fixedHeader.substr(0, kFixedHeader), fixedHeader[0] == 'B');
    // Skips the four single bytes (endianness, type, flags, version) as one number; the later
    // unnamed read skips the serial.
    reader.uint32();
    const auto body = reader.uint32();
    reader.uint32();
    const auto fields = reader.uint32();
    // Bounding both lengths before adding them keeps the sum from overflowing.
    if (!body || !fields || *body > kMaxLength || *fields > kMaxLength) return std::nullopt;
    // The body starts on an 8-byte boundary: 61 bytes of fields end at 77, the body starts at 80,
    // and a body of 10 bytes makes 90 in all.
    const std::size_t total = padded(kFixedHeader + *fields, 8) + *body;
    if (total > kMaxLength) return std::nullopt;
    return total;
}

std::optional<BusMessage> BusMessage::parse(std::string_view bytes) {
    const auto total = length(bytes);
    if (!total || *total != bytes.size()) return std::nullopt;
    BusMessage message;
    message.bigEndian = bytes[0] == 'B';
    const auto type = static_cast<std::uint8_t>(bytes[1]);
    if (type < 1 || type > 4) return std::nullopt;
    message.type = static_cast<Type>(type);
    Reader reader(bytes, message.bigEndian);
    reader.uint32();
    const auto bodyLength = reader.uint32();
    // A serial that cannot be read becomes 0, which is refused below just as a 0 on the wire is.
    message.serial = reader.uint32().value_or(0);
    const auto fieldsLength = reader.uint32();
    if (!bodyLength || !fieldsLength || message.serial == 0) return std::nullopt;
    // The fields' length leaves out the padding between the last field and the body, which is
    // checked after the loop.
    const std::size_t fieldsEnd = kFixedHeader + *fieldsLength;
    while (reader.offset() < fieldsEnd) {
        if (!reader.align(8)) return std::nullopt;
        const auto code = reader.byte();
        const auto variant = reader.text(true);
        if (!code || !variant || variant->size() != 1) return std::nullopt;
        // The type character decides how the value is read, and the code only where it is stored.
        // Values with other codes are still read, so that the reader reaches the next field.
        const char kind = (*variant)[0];
        if (kind == 'u') {
            const auto value = reader.uint32();
            if (!value) return std::nullopt;
            if (*code == kReplySerial) message.replySerial = *value;
        } else if (kind == 's' || kind == 'o' || kind == 'g') {
            auto value = reader.text(kind == 'g');
            if (!value) return std::nullopt;
            switch (*code) {
                case kPath:
                    message.path = std::move(*value);
                    break;
                case kInterface:
                    message.interface = std::move(*value);
                    break;
                case kMember:
                    message.member = std::move(*value);
                    break;
                case kErrorName:
                    message.errorName = std::move(*value);
                    break;
                case kDestination:
                    message.destination = std::move(*value);
                    break;
                case kSender:
                    message.sender = std::move(*value);
                    break;
                case kSignature:
                    message.signature = std::move(*value);
                    break;
                default:
                    break;
            }
        } else {
            // The length of a value of another type is not known here, so it cannot be skipped.
            return std::nullopt;
        }
        // The reader covers the whole message, so a value could run on into the body without
        // failing; this catches it.
        if (reader.offset() > fieldsEnd) return std::nullopt;
    }
    if (!reader.align(8) || reader.offset() + *bodyLength != bytes.size()) return std::nullopt;
    message.body = std::string(bytes.substr(reader.offset()));
    return message;
}

// The body is built first because the header states its length. Its padding is counted from its
// own start, which still holds in the finished message because the header is padded to 8 bytes.
std::string BusMessage::callBus(std::uint32_t serial, std::string_view member,
                                const std::vector<std::string>& arguments) {
    std::string body;
    for (const auto& argument : arguments) putText(body, argument);
    std::string out = {'l', static_cast<char>(Type::methodCall), '\0', '\1'};
    putUint32(out, static_cast<std::uint32_t>(body.size()));
    putUint32(out, serial);
    putUint32(out, 0);  // the fields' length, set below
    putField(out, kPath, 'o', "/org/freedesktop/DBus");
    putField(out, kInterface, 's', "org.freedesktop.DBus");
    putField(out, kMember, 's', member);
    putField(out, kDestination, 's', "org.freedesktop.DBus");
    // One 's' for each argument, so two give "ss"; without arguments the body is empty and the
    // field is left out.
    if (!arguments.empty()) putField(out, kSignature, 'g', std::string(arguments.size(), 's'));
    // Measured before the final padding, which the length must not include, then written over the
    // placeholder at bytes 12 to 15.
    const auto fields = static_cast<std::uint32_t>(out.size() - kFixedHeader);
    for (int i = 0; i < 4; ++i)
        out[12 + static_cast<unsigned>(i)] = static_cast<char>((fields >> (8 * i)) & 0xff);
    pad(out, 8);
    return out + body;
}

std::optional<bool> BusMessage::booleanArgument() const {
    if (signature != "b" || body.size() != 4) return std::nullopt;
    // The body keeps the sender's byte order, so the flag that parse() stored is needed here. A
    // boolean takes four bytes, and values other than 0 and 1 are refused.
    const auto value = Reader(body, bigEndian).uint32();
    if (!value || *value > 1) return std::nullopt;
    return *value == 1;
}

}  // namespace quillary::platform
