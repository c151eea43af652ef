/*
 * Assembles the bytes of a binary property list from objects added one at a time. Each adding call
 * stores an encoded object and returns its index, and arrays, dictionaries and bytes() take such
 * indices as references. bytes() then lays out the header, the objects, the offset table and the
 * trailer without changing the builder.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillary::testing {

/// `bytes` as lower-case hexadecimal digits, two a byte (as Python's bytes.hex()).
inline std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Unsigned bytes keep `c >> 4` within 0 to 15; a negative char would index outside the digits.
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 0xF];
    }
    return text;
}

// A binary property list put together object by object, with four-byte offsets and references.
class BinaryPlist {
  public:
    std::uint32_t add(std::string object) {
        objects_.push_back(std::move(object));
        return static_cast<std::uint32_t>(objects_.size() - 1);
    }
    std::uint32_t ascii(std::string_view text) { return add(counted(0x50, text.size()) += text); }
    // `units` UTF-16 code units, big-endian.
    std::uint32_t utf16(const std::vector<std::uint16_t>& units) {
        // The count is in code units, not bytes or characters: a surrogate pair counts as two.
        std::string object = counted(0x60, units.size());
        for (auto unit : units) object += be(unit, 2);
        return add(object);
    }
    std::uint32_t boolean(bool value) { return add(value ? "\x09" : "\x08"); }
    std::uint32_t integer(std::int64_t value) {
        return add("\x13" + be(static_cast<std::uint64_t>(value), 8));
    }
    std::uint32_t real(double value) {
        return add("\x23" + be(std::bit_cast<std::uint64_t>(value), 8));
    }
    std::uint32_t date(double seconds) {
        return add("\x33" + be(std::bit_cast<std::uint64_t>(seconds), 8));
    }
    std::uint32_t data(std::string_view bytes) { return add(counted(0x40, bytes.size()) += bytes); }
    std::uint32_t array(const std::vector<std::uint32_t>& refs) {
        std::string object = counted(0xA0, refs.size());
        for (auto ref : refs) object += be(ref, 4);
        return add(object);
    }
    std::uint32_t dict(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
        std::string object = counted(0xD0, entries.size());
        // All key references come before all value references: {1,2},{3,4} is stored as 1, 3, 2,
        // 4.
        for (const auto& entry : entries) object += be(entry.first, 4);
        for (const auto& entry : entries) object += be(entry.second, 4);
        return add(object);
    }
    // The list whose top object is `top`.
    std::string bytes(std::uint32_t top) const {
        std::string out = "bplist00";
        std::vector<std::uint64_t> offsets;
        for (const auto& object : objects_) {
            // Taken before the object is appended, so the first offset is 8, just past the header.
            offsets.push_back(out.size());
            out += object;
        }
        const std::uint64_t table = out.size();
        for (auto offset : offsets) out += be(offset, 4);
        // The 32-byte trailer: six zero bytes, the offset and reference widths (4 each, matching
        // the be(…, 4) calls), then object count, top index and table position.
        out +=
            std::string(6, '\0') + "\x04\x04" + be(objects_.size(), 8) + be(top, 8) + be(table, 8);
        return out;
    }

  private:
    static std::string be(std::uint64_t value, int size) {
        std::string out;
        for (int i = size - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    }
    static std::string counted(int marker, std::size_t count) {
        // Counts up to 14 fit in the marker's low half: three ASCII characters give 0x53. From 15
        // on, that half is 0xF and a four-byte integer object follows: 20 gives 5F 12 00 00 00 14.
        if (count < 15) return std::string(1, static_cast<char>(marker | static_cast<int>(count)));
        return std::string(1, static_cast<char>(marker | 0xF)) + "\x12" + be(count, 4);
    }

    std::vector<std::string> objects_;
};

}  // namespace quillary::testing
