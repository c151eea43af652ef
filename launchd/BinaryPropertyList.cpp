/*
 * Decodes a binary property list into a PlistValue tree, building only the parts that the caller's
 * Shape asks for. The trailer is read and checked first, because it gives the widths and the table
 * position on which every later read depends. From the top object on, a reference is turned into
 * an offset through the offset table, the high half of the marker byte there picks the decoder,
 * and arrays and dictionaries recurse with a nested shape. The first failure ends the decoding and
 * is returned with the key path where it arose.
 */
#include "launchd/BinaryPropertyList.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Text.h"

namespace quillary::launchd {

namespace {

using coding::Shape;
using platform::PlistValue;

constexpr std::uint64_t kTrailerSize = 32;
// The length of "bplist00"; an object offset below this would point into the header and is
// refused.
constexpr std::uint64_t kHeaderSize = 8;

// Keeps a view of the bytes, not a copy, so they must outlive the reader. The other methods rely
// on the sizes and the table offset that document() stores, so it has to run first.
class BinaryReader {
  public:
    explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {}

    std::expected<PlistValue, LaunchError> document(const Shape& shape) {
        if (!bytes_.starts_with("bplist00"))
            return fail("", "not a binary property list of version 00");
        // Must come before the subtraction below, which is unsigned and would wrap for fewer than
        // 40 bytes.
        if (bytes_.size() < kHeaderSize + kTrailerSize) return fail("", "truncated");
        const std::uint64_t trailer = bytes_.size() - kTrailerSize;
        offsetSize_ = byteAt(trailer + 6);
        refSize_ = byteAt(trailer + 7);
        const std::uint64_t objects = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        // The order matters: the width is known to be nonzero before it divides, and the table to
        // start no later than the trailer before the subtraction. Dividing also avoids a product
        // that could overflow. With the trailer at 100, the table at 90 and 2-byte offsets, at
        // most 5 objects are accepted.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 ||
            tableOffset_ < kHeaderSize || tableOffset_ > trailer || objects == 0 ||
            objects > (trailer - tableOffset_) / offsetSize_ || top >= objects)
            return fail("", "malformed trailer");
        objectCount_ = objects;
        return object(top, shape, "");
    }

  private:
    static std::unexpected<LaunchError> fail(std::string_view where, std::string_view what) {
        return std::unexpected(
            coding::decodingError(where, "binary property list: " + std::string(what)));
    }

    std::uint8_t byteAt(std::uint64_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }

    // The unsigned big-endian number of `size` (1 to 8) bytes at `at`, which the caller checked.
    std::uint64_t bigEndian(std::uint64_t at, std::uint64_t size) const {
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < size; ++i) value = (value << 8) | byteAt(at + i);
        return value;
    }

    // Whether `size` bytes from `at` lie within the object area (before the offset table).
    bool inObjects(std::uint64_t at, std::uint64_t size) const {
        // Compares with the space left instead of adding, since `at + size` could overflow for a
        // size taken from the file.
        return at <= tableOffset_ && size <= tableOffset_ - at;
    }

    std::expected<std::uint64_t, LaunchError> offsetOf(std::uint64_t ref,
                                                       std::string_view where) const {
        if (ref >= objectCount_) return fail(where, "reference outside the object table");
        // The product cannot overflow or leave the table, as the trailer check made room for
        // objectCount_ entries. The offset that comes out is inside the object area, so callers
        // may read its marker byte unchecked.
        const std::uint64_t offset = bigEndian(tableOffset_ + ref * offsetSize_, offsetSize_);
        if (offset < kHeaderSize || offset >= tableOffset_)
            return fail(where, "object offset outside the file");
        return offset;
    }

    struct Extent {
        std::uint64_t count;  // elements, bytes or UTF-16 units
        std::uint64_t start;  // where they begin
    };

    // The count of the object at `offset` (in its marker, or in the integer after it).
    std::expected<Extent, LaunchError> extentOf(std::uint64_t offset,
                                                std::string_view where) const {
        // A low half below 15 is the count itself: 0xA5 is an array of 5 starting at the next
        // byte. With 15, an integer object follows: 5F 10 14 gives a count of 20 and a start at
        // offset + 3. The count is not compared with the space available here; each caller does
        // that with its own element size.
        const std::uint64_t info = byteAt(offset) & 0xF;
        if (info != 0xF) return Extent{info, offset + 1};
        if (!inObjects(offset + 1, 1)) return fail(where, "truncated length");
        const std::uint8_t marker = byteAt(offset + 1);
        const std::uint64_t size = std::uint64_t{1} << (marker & 0xF);
        if ((marker >> 4) != 0x1 || size > 8 || !inObjects(offset + 2, size))
            return fail(where, "malformed length");
        return Extent{bigEndian(offset + 2, size), offset + 2 + size};
    }

    std::uint64_t refAt(std::uint64_t at) const { return bigEndian(at, refSize_); }

    std::expected<PlistValue, LaunchError> integer(std::uint64_t offset, std::string_view where) {
        const std::uint64_t width = byteAt(offset) & 0xF;
        // Checked before the shift; the accepted widths 0 to 4 mean 1, 2, 4, 8 or 16 bytes.
        if (width > 4) return fail(where, "integer of an unknown width");
        const std::uint64_t size = std::uint64_t{1} << width;
        if (!inObjects(offset + 1, size)) return fail(where, "truncated integer");
        // Up to four bytes are unsigned, while eight are signed: a single FF reads as 255, eight
        // of them as -1.
        if (size <= 4) return PlistValue(static_cast<std::int64_t>(bigEndian(offset + 1, size)));
        if (size == 8) return PlistValue(static_cast<std::int64_t>(bigEndian(offset + 1, 8)));
        // Sixteen bytes, signed: in range only when the high half extends the low half's sign.
        const std::uint64_t high = bigEndian(offset + 1, 8);
        const auto low = static_cast<std::int64_t>(bigEndian(offset + 9, 8));
        // For -1 both halves are all ones and the value passes. For 2^63 the high half is 0 but
        // the low half is negative as a signed number, so it is refused instead of turning into a
        // negative value.
        if (high != (low < 0 ? ~std::uint64_t{0} : 0))
            return std::unexpected(
                coding::decodingError(where, "an integer outside the signed 64-bit range"));
        return PlistValue(low);
    }

    // The text of a string object, or nothing when the object is no string.
    std::expected<std::optional<std::string>, LaunchError> text(std::uint64_t offset,
                                                                std::string_view where) const {
        const std::uint8_t type = byteAt(offset) >> 4;
        if (type != 0x5 && type != 0x6) return std::optional<std::string>();
        auto extent = extentOf(offset, where);
        if (!extent) return std::unexpected(extent.error());
        std::string result;
        if (type == 0x5) {
            if (!inObjects(extent->start, extent->count)) return fail(where, "truncated string");
            result.assign(bytes_.substr(extent->start, extent->count));
            // The result is used as UTF-8, where a lone byte of 0x80 or above would be invalid.
            for (char c : result)
                if (static_cast<unsigned char>(c) >= 0x80)
                    return fail(where, "an ASCII string holding other bytes");
            return result;
        }
        // The first test keeps the doubling of the count from overflowing, so the second can be
        // relied on.
        if (extent->count > tableOffset_ / 2 || !inObjects(extent->start, extent->count * 2))
            return fail(where, "truncated string");
        for (std::uint64_t i = 0; i < extent->count; ++i) {
            std::uint32_t unit = static_cast<std::uint32_t>(bigEndian(extent->start + 2 * i, 2));
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < extent->count) {
                const auto next =
                    static_cast<std::uint32_t>(bigEndian(extent->start + 2 * (i + 1), 2));
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    // A surrogate pair joins into one character: D83D DE00 gives 0x10000 + 0xF400
                    // + 0x200 = 0x1F600. The extra increment steps over the second unit.
                    platform::appendUtf8(result,
                                         0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // Reached by a high surrogate with no low one after it, including one at the very end,
            // and by a low one on its own.
            if (unit >= 0xD800 && unit <= 0xDFFF)
                return fail(where, "a UTF-16 string with an unpaired surrogate");
            platform::appendUtf8(result, unit);
        }
        return result;
    }

    // The object `ref`, built as far as `shape` reaches; `where` is its key path.
    std::expected<PlistValue, LaunchError> object(std::uint64_t ref, const Shape& shape,
                                                  const std::string& where) {
        auto offset = offsetOf(ref, where);
        if (!offset) return std::unexpected(offset.error());
        const std::uint8_t marker = byteAt(*offset);
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08 || marker == 0x09) return PlistValue(marker == 0x09);
                return fail(where, "a null or fill object, which no job key takes");
            case 0x1:
                return integer(*offset, where);
            case 0x2:
                // For reals, dates and data only the kind is kept: the payload is neither read nor
                // checked, and the value is a zero or empty one.
                return PlistValue(0.0);
            case 0x3:
                return PlistValue(PlistValue::Date{});
            case 0x4:
                return PlistValue(PlistValue::Data{});
            case 0x5:
            case 0x6: {
                auto string = text(*offset, where);
                if (!string) return std::unexpected(string.error());
                // text() lets NUL through because a dictionary may skip such a key; as a value it
                // is an error. The optional is always filled here, since the marker is already
                // known to be a string's.
                if ((*string)->find('\0') != std::string::npos)
                    return fail(where, "a string holding a NUL character");
                return PlistValue(std::move(**string));
            }
            case 0x8:
                return fail(where, "a UID, which no job key takes");
            case 0xA:
                return array(*offset, shape, where);
            case 0xD:
                return dictionary(*offset, shape, where);
            default:
                return fail(where, "an object of an unknown type");
        }
    }

    std::expected<PlistValue, LaunchError> array(std::uint64_t offset, const Shape& shape,
                                                 const std::string& where) {
        PlistValue::Array items;
        // Without an element shape the result is an empty array, and neither the count nor the
        // elements are looked at.
        if (shape.each == nullptr) return PlistValue(std::move(items));
        auto extent = extentOf(offset, where);
        if (!extent) return std::unexpected(extent.error());
        // Bounding the count by division first keeps the multiplication by the reference width
        // from overflowing.
        if (extent->count > tableOffset_ / refSize_ ||
            !inObjects(extent->start, extent->count * refSize_))
            return fail(where, "truncated array");
        for (std::uint64_t i = 0; i < extent->count; ++i) {
            // Each level down uses a nested shape, so an array that contains itself is followed
            // only as far as the shapes nest. An object referred to twice is decoded twice.
            auto item = object(refAt(extent->start + i * refSize_), *shape.each,
                               coding::childPath(where, std::to_string(i)));
            if (!item) return item;
            items.push_back(std::move(*item));
        }
        return PlistValue(std::move(items));
    }

    std::expected<PlistValue, LaunchError> dictionary(std::uint64_t offset, const Shape& shape,
                                                      const std::string& where) {
        PlistValue::Dict entries;
        if (shape.each == nullptr && shape.keys.empty()) return PlistValue(std::move(entries));
        auto extent = extentOf(offset, where);
        if (!extent) return std::unexpected(extent.error());
        if (extent->count > tableOffset_ / refSize_ / 2 ||
            !inObjects(extent->start, extent->count * refSize_ * 2))
            return fail(where, "truncated dictionary");
        // All key references come first, then all value references in the same order. With 3
        // entries and 2-byte references, the values begin 6 bytes after the keys.
        const std::uint64_t values = extent->start + extent->count * refSize_;
        for (std::uint64_t i = 0; i < extent->count; ++i) {
            // A key reference that cannot be resolved fails the whole dictionary, even where an
            // unusable key would merely be skipped.
            auto keyOffset = offsetOf(refAt(extent->start + i * refSize_), where);
            if (!keyOffset) return std::unexpected(keyOffset.error());
            auto key = text(*keyOffset, where);
            if (!key || !*key || (*key)->find('\0') != std::string::npos) {
                // Such a key is none of the known keys; in a map, where every key counts, it is
                // an error.
                if (!shape.keys.empty()) continue;
                if (!key) return std::unexpected(key.error());
                return fail(where, "a dictionary key that is not a string without NUL");
            }
            const Shape* entry = shape.entry(**key);
            // The value of an unwanted key is never resolved, so a malformed object under it does
            // not make the document fail.
            if (entry == nullptr) continue;
            auto item =
                object(refAt(values + i * refSize_), *entry, coding::childPath(where, **key));
            if (!item) return item;
            // When a key occurs twice, the later entry wins.
            entries.insert_or_assign(std::move(**key), std::move(*item));
        }
        return PlistValue(std::move(entries));
    }

    std::string_view bytes_;
    std::uint64_t offsetSize_ = 0;
    std::uint64_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    // Where the offset table starts, which is also the end of the area that objects may occupy.
    std::uint64_t tableOffset_ = 0;
};

}  // namespace

// Looks at the prefix without the version, so a list of another version counts as binary here and
// is then refused by the reader with an error that says so.
bool isBinaryPropertyList(std::string_view bytes) { return bytes.starts_with("bplist"); }

std::expected<platform::PlistValue, LaunchError> readBinaryPropertyList(
    std::string_view bytes, const coding::Shape& shape) {
    return BinaryReader(bytes).document(shape);
}

}  // namespace quillary::launchd
