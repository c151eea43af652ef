/*
 * Converts between version 00 of the binary property list format and PlistValue trees. Reading
 * starts from the trailer at the end, which locates the offset table; a reference is an index into
 * that table, and the entry there gives the position of an object's marker byte. BinaryReader
 * follows references down from the top object, builds what the PlistShape asks for and holds
 * values, copied bytes and nesting to limits. BinaryWriter first numbers all objects, then lays
 * out the bytes in finish(), when the width of references is known.
 */
#include "platform/BinaryPropertyList.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlistDate.h"
#include "platform/Text.h"

namespace quillary::platform {

namespace {

using Shape = PlistShape;

// Builds the key path for error messages: "" and "items" give "items", then "items" and "0" give
// "items.0". A dot within a key is not escaped.
std::string childPath(std::string_view parent, std::string_view key) {
    if (parent.empty()) return std::string(key);
    return std::string(parent) + "." + std::string(key);
}

constexpr std::uint64_t kTrailerSize = 32;
constexpr std::uint64_t kHeaderSize = 8;
// As much text and data as the largest list holds; only shared objects copy out to more.
constexpr std::uint64_t kMaxCopiedBytes = std::uint64_t{64} << 20;

// Reads a single list: built_ and copied_ grow over the whole document and are not reset. byteAt()
// and bigEndian() check nothing, so a position in the object area has to pass offsetOf() or
// inObjects() before its bytes are read.
class BinaryReader {
  public:
    explicit BinaryReader(std::string_view bytes) : bytes_(bytes) {}

    Result<PlistValue> document(const Shape& shape) {
        if (!bytes_.starts_with("bplist00"))
            return fail("", "not a binary property list of version 00");
        // Both fixed parts must fit before the subtraction below, which would otherwise wrap round
        // to a huge position.
        if (bytes_.size() < kHeaderSize + kTrailerSize) return fail("", "truncated");
        // The last 26 bytes of the trailer hold the width of a table entry, the width of a
        // reference, the count of objects, the number of the top object and the position of the
        // table. The smallest list, a lone true, has 42 bytes: the header, 0x09 at 8, the table
        // entry 0x08 at 9 and the trailer at 10.
        const std::uint64_t trailer = bytes_.size() - kTrailerSize;
        offsetSize_ = byteAt(trailer + 6);
        refSize_ = byteAt(trailer + 7);
        const std::uint64_t objects = bigEndian(trailer + 8, 8);
        const std::uint64_t top = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        // The count is compared with a quotient because multiplying an unchecked count could wrap.
        // Once this test is passed, a reference below the count has its whole table entry within
        // the bytes.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 ||
            tableOffset_ < kHeaderSize || tableOffset_ > trailer || objects == 0 ||
            objects > (trailer - tableOffset_) / offsetSize_ || top >= objects)
            return fail("", "malformed trailer");
        objectCount_ = objects;
        return object(top, shape, "", 0);
    }

  private:
    static std::unexpected<Error> fail(std::string_view where, std::string_view what) {
        return std::unexpected(
            Error{0, std::string(where), "binary property list: " + std::string(what)});
    }

    std::uint8_t byteAt(std::uint64_t at) const { return static_cast<std::uint8_t>(bytes_[at]); }

    // The unsigned big-endian number of `size` (1 to 8) bytes at `at`, which the caller checked.
    std::uint64_t bigEndian(std::uint64_t at, std::uint64_t size) const {
        // Each step moves the earlier bytes up by eight bits: 0x01 0x2C gives 1, then 256 + 44 =
        // 300.
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < size; ++i) value = (value << 8) | byteAt(at + i);
        return value;
    }

    // Whether `size` bytes from `at` lie within the object area (before the offset table).
    bool inObjects(std::uint64_t at, std::uint64_t size) const {
        // Compares with the room that is left instead of adding the two numbers, as the sum could
        // wrap for a size taken from the list.
        return at <= tableOffset_ && size <= tableOffset_ - at;
    }

    // Turns an object number into the position of its marker. The result lies between the header
    // and the table, so the caller can read the marker byte without another check.
    Result<std::uint64_t> offsetOf(std::uint64_t ref, std::string_view where) const {
        if (ref >= objectCount_) return fail(where, "reference outside the object table");
        const std::uint64_t offset = bigEndian(tableOffset_ + ref * offsetSize_, offsetSize_);
        if (offset < kHeaderSize || offset >= tableOffset_)
            return fail(where, "object offset outside the file");
        return offset;
    }

    // The count is what the list claims, so the caller has to check it against the object area
    // before using it.
    struct Extent {
        std::uint64_t count;  // elements, bytes or UTF-16 units
        std::uint64_t start;  // where they begin
    };

    // The count of the object at `offset` (in its marker, or in the integer after it).
    Result<Extent> extentOf(std::uint64_t offset, std::string_view where) const {
        // Counts up to 14 sit in the marker itself; 0xF means that an integer object follows. In
        // 0x5F 0x10 0x14 the second byte announces 1 << 0 = 1 byte, so the count is 20 and the
        // text begins at offset + 3.
        const std::uint64_t info = byteAt(offset) & 0xF;
        if (info != 0xF) return Extent{info, offset + 1};
        if (!inObjects(offset + 1, 1)) return fail(where, "truncated length");
        const std::uint8_t marker = byteAt(offset + 1);
        const std::uint64_t size = std::uint64_t{1} << (marker & 0xF);
        // The limit of 8 is the most that bigEndian() can hold in its result.
        if ((marker >> 4) != 0x1 || size > 8 || !inObjects(offset + 2, size))
            return fail(where, "malformed length");
        return Extent{bigEndian(offset + 2, size), offset + 2 + size};
    }

    std::uint64_t refAt(std::uint64_t at) const { return bigEndian(at, refSize_); }

    Result<PlistValue> integer(std::uint64_t offset, std::string_view where) {
        const std::uint64_t width = byteAt(offset) & 0xF;
        if (width > 4) return fail(where, "integer of an unknown width");
        const std::uint64_t size = std::uint64_t{1} << width;
        if (!inObjects(offset + 1, size)) return fail(where, "truncated integer");
        // One, two and four bytes are unsigned, eight are two's complement: 0x10 0xFF is 255,
        // while 0x13 with eight bytes of 0xFF is -1.
        if (size <= 4) return PlistValue(static_cast<std::int64_t>(bigEndian(offset + 1, size)));
        if (size == 8) return PlistValue(static_cast<std::int64_t>(bigEndian(offset + 1, 8)));
        // Sixteen bytes, signed: in range only when the high half extends the low half's sign.
        const std::uint64_t high = bigEndian(offset + 1, 8);
        const auto low = static_cast<std::int64_t>(bigEndian(offset + 9, 8));
        // This refuses 2^63, for example: its high half is 0, but its low half is negative as a
        // signed number and so calls for a high half of all ones.
        if (high != (low < 0 ? ~std::uint64_t{0} : 0))
            return fail(where, "an integer outside the signed 64-bit range");
        return PlistValue(low);
    }

    // The text of a string object, or nothing when the object is no string.
    Result<std::optional<std::string>> text(std::uint64_t offset, std::string_view where) const {
        const std::uint8_t type = byteAt(offset) >> 4;
        if (type != 0x5 && type != 0x6) return std::optional<std::string>();
        auto extent = extentOf(offset, where);
        if (!extent) return std::unexpected(extent.error());
        std::string result;
        if (type == 0x5) {
            if (!inObjects(extent->start, extent->count)) return fail(where, "truncated string");
            result.assign(bytes_.substr(extent->start, extent->count));
            for (char c : result)
                if (static_cast<unsigned char>(c) >= 0x80)
                    return fail(where, "an ASCII string holding other bytes");
            return result;
        }
        // The first test keeps the doubled count in the second from wrapping.
        if (extent->count > tableOffset_ / 2 || !inObjects(extent->start, extent->count * 2))
            return fail(where, "truncated string");
        for (std::uint64_t i = 0; i < extent->count; ++i) {
            std::uint32_t unit = static_cast<std::uint32_t>(bigEndian(extent->start + 2 * i, 2));
            // A high surrogate is joined with the low one after it: 0xD83D 0xDE00 gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600. The extra step of i passes over the second unit.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < extent->count) {
                const auto next =
                    static_cast<std::uint32_t>(bigEndian(extent->start + 2 * (i + 1), 2));
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    appendUtf8(result, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // Reached by a low surrogate without a high one before it, and by a high one that is
            // last or has no low one after it.
            if (unit >= 0xD800 && unit <= 0xDFFF)
                return fail(where, "a UTF-16 string with an unpaired surrogate");
            appendUtf8(result, unit);
        }
        return result;
    }

    // The object `ref` below `depth` containers, built as far as `shape` reaches; `where` is
    // its key path.
    Result<PlistValue> object(std::uint64_t ref, const Shape& shape, const std::string& where,
                              std::size_t depth) {
        // Built objects are not remembered, so a shared one is built and counted again at each
        // use. Without the count below a small list could grow without bound: ten levels of
        // arrays, each referring ten times to the next, come to ten billion values. A container
        // that refers to itself runs until the shape, the nesting limit or this count stops it.
        auto offset = offsetOf(ref, where);
        if (!offset) return std::unexpected(offset.error());
        // Limits of the whole list, named at no key path: it would be as long as the nesting.
        if (++built_ > kMaxPropertyListValues)
            return std::unexpected(Error{0, "",
                                         "shared values expand to more than " +
                                             std::to_string(kMaxPropertyListValues) + " values"});
        const std::uint8_t marker = byteAt(*offset);
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08 || marker == 0x09) return PlistValue(marker == 0x09);
                return fail(where, "a null or fill object, which a property list value cannot be");
            case 0x1:
                return integer(*offset, where);
            case 0x2:
                return real(*offset, where);
            case 0x3:
                return date(*offset, where);
            case 0x4: {
                auto extent = extentOf(*offset, where);
                if (!extent) return std::unexpected(extent.error());
                if (!inObjects(extent->start, extent->count)) return fail(where, "truncated data");
                // Charged ahead of the copy, so that the limit takes effect before the memory is
                // allocated.
                if (auto charged = charge(extent->count); !charged)
                    return std::unexpected(charged.error());
                const auto* start =
                    reinterpret_cast<const std::uint8_t*>(bytes_.data()) + extent->start;
                return PlistValue(PlistValue::Data(start, start + extent->count));
            }
            case 0x5:
            case 0x6: {
                auto string = text(*offset, where);
                if (!string) return std::unexpected(string.error());
                // text() gives nothing only for other types, so the optional is filled here. The
                // charge is the size in UTF-8, not the stored count: the single unit 0x20AC takes
                // three bytes.
                if (auto charged = charge((*string)->size()); !charged)
                    return std::unexpected(charged.error());
                if ((*string)->find('\0') != std::string::npos)
                    return fail(where, "a string holding a NUL character");
                return PlistValue(std::move(**string));
            }
            case 0x8:
                return fail(where, "a UID, which a property list value cannot be");
            case 0xA:
            case 0xD: {
                // The top object has depth 0, and depth rises only here: array() and dictionary()
                // receive their own level and hand it on unchanged to their elements.
                if (depth + 1 > kMaxPropertyListNesting)
                    return std::unexpected(Error{0, "",
                                                 "nested deeper than " +
                                                     std::to_string(kMaxPropertyListNesting) +
                                                     " levels"});
                return (marker >> 4) == 0xA ? array(*offset, shape, where, depth + 1)
                                            : dictionary(*offset, shape, where, depth + 1);
            }
            default:
                return fail(where, "an object of an unknown type");
        }
    }

    // Counts `bytes` more of text and data copied out; shared ones count at every use.
    Result<void> charge(std::uint64_t bytes) {
        // At most 64 MiB are in the sum beforehand, and the addition is bounded by the size of the
        // input in memory, so it cannot wrap.
        copied_ += bytes;
        if (copied_ > kMaxCopiedBytes)
            return std::unexpected(
                Error{0, "", "shared values expand to more than 64 MiB of text and data"});
        return {};
    }

    Result<PlistValue> real(std::uint64_t offset, std::string_view where) const {
        const std::uint64_t width = byteAt(offset) & 0xF;
        // Widths 2 and 3 mean four and eight bytes. 0x22 0x3F 0xC0 0x00 0x00 holds the bits of the
        // float 1.5, which becomes a double without loss.
        if (width != 2 && width != 3) return fail(where, "a real of an unknown width");
        const std::uint64_t size = std::uint64_t{1} << width;
        if (!inObjects(offset + 1, size)) return fail(where, "truncated real");
        const std::uint64_t bits = bigEndian(offset + 1, size);
        if (size == 4)
            return PlistValue(
                static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits))));
        return PlistValue(std::bit_cast<double>(bits));
    }

    Result<PlistValue> date(std::uint64_t offset, std::string_view where) const {
        // A date has a single width, eight bytes, so the marker is compared as a whole.
        if (byteAt(offset) != 0x33 || !inObjects(offset + 1, 8))
            return fail(where, "malformed date");
        const double seconds = std::bit_cast<double>(bigEndian(offset + 1, 8));
        if (!plistDateInRange(seconds)) return fail(where, "a date outside the years 1 to 9999");
        return PlistValue(PlistValue::Date{seconds});
    }

    Result<PlistValue> array(std::uint64_t offset, const Shape& shape, const std::string& where,
                             std::size_t depth) {
        PlistValue::Array items;
        // A shape without each asks for no elements: the array comes back empty, and its count and
        // references are not looked at.
        if (shape.each == nullptr) return PlistValue(std::move(items));
        auto extent = extentOf(offset, where);
        if (!extent) return std::unexpected(extent.error());
        // Dividing first keeps the product in the second test from wrapping.
        if (extent->count > tableOffset_ / refSize_ ||
            !inObjects(extent->start, extent->count * refSize_))
            return fail(where, "truncated array");
        for (std::uint64_t i = 0; i < extent->count; ++i) {
            auto item = object(refAt(extent->start + i * refSize_), *shape.each,
                               childPath(where, std::to_string(i)), depth);
            if (!item) return item;
            items.push_back(std::move(*item));
        }
        return PlistValue(std::move(items));
    }

    Result<PlistValue> dictionary(std::uint64_t offset, const Shape& shape,
                                  const std::string& where, std::size_t depth) {
        PlistValue::Dict entries;
        // With no named keys and no shape for the others nothing is wanted, so the entries stay
        // unread and unchecked.
        if (shape.each == nullptr && shape.keys.empty()) return PlistValue(std::move(entries));
        auto extent = extentOf(offset, where);
        if (!extent) return std::unexpected(extent.error());
        if (extent->count > tableOffset_ / refSize_ / 2 ||
            !inObjects(extent->start, extent->count * refSize_ * 2))
            return fail(where, "truncated dictionary");
        // All key references come first, then all value references in the same order. Two entries
        // with one-byte references stand as key 0, key 1, value 0, value 1, so each value
        // reference lies count * refSize_ bytes after that of its key.
        const std::uint64_t values = extent->start + extent->count * refSize_;
        for (std::uint64_t i = 0; i < extent->count; ++i) {
            // A key reference that leads nowhere fails the list even when only named keys are
            // wanted; just the content of a key object can be passed over below.
            auto keyOffset = offsetOf(refAt(extent->start + i * refSize_), where);
            if (!keyOffset) return std::unexpected(keyOffset.error());
            auto key = text(*keyOffset, where);
            // A key is charged even if it is then passed over, because its text has been copied by
            // now.
            if (key && *key)
                if (auto charged = charge((*key)->size()); !charged)
                    return std::unexpected(charged.error());
            if (!key || !*key || (*key)->find('\0') != std::string::npos) {
                // Such a key is none of the named keys; where every key counts, it is an error.
                if (!shape.keys.empty()) continue;
                if (!key) return std::unexpected(key.error());
                return fail(where, "a dictionary key that is not a string without NUL");
            }
            const Shape* entry = shape.entry(**key);
            // The value of an unwanted key is not followed, so a malformed object there does not
            // fail the read.
            if (entry == nullptr) continue;
            auto item =
                object(refAt(values + i * refSize_), *entry, childPath(where, **key), depth);
            if (!item) return item;
            // Of two equal keys the later one wins. The key is moved from only here, after the
            // path of its value was made from it.
            entries.insert_or_assign(std::move(**key), std::move(*item));
        }
        return PlistValue(std::move(entries));
    }

    std::string_view bytes_;
    std::uint64_t offsetSize_ = 0;
    std::uint64_t refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t built_ = 0;
    std::uint64_t copied_ = 0;
};

}  // namespace

// Leaves out the version digits, so a list of another version is recognized here and then refused
// with an error by readBinaryPropertyList().
bool isBinaryPropertyList(std::string_view bytes) { return bytes.starts_with("bplist"); }

// A new reader for each call starts the limits from zero. The result holds copies of text and
// data, so it does not depend on the input bytes afterwards.
Result<PlistValue> readBinaryPropertyList(std::string_view bytes, const PlistShape& shape) {
    return BinaryReader(bytes).document(shape);
}

namespace {

// Writes a value's objects depth first, each once (nothing is shared), then the offset table and
// the trailer. References are as wide as the count of objects needs; offsets as the table's.
class BinaryWriter {
  public:
    // Serves one document, since finish() moves out_ away and objects_ is not cleared. The top
    // value is added first and so gets number 0, which the trailer relies on.
    Result<std::string> document(const PlistValue& value) {
        out_ = "bplist00";
        auto top = object(value, "", 1);
        if (!top) return std::unexpected(top.error());
        return finish();
    }

  private:
    // References are kept as numbers until finish(), because their width depends on the count of
    // all objects.
    struct Object {
        std::string bytes;                // the marker and the payload
        std::vector<std::uint64_t> refs;  // what follows the payload, in order
    };

    static std::unexpected<Error> fail(std::string_view where, std::string_view what) {
        return std::unexpected(
            Error{0, std::string(where), "binary property list: " + std::string(what)});
    }

    static void appendBigEndian(std::string& out, std::uint64_t value, std::size_t size) {
        for (std::size_t i = size; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }

    static std::string integerBytes(std::int64_t value) {
        std::string bytes;
        // The reader takes shorter integers as unsigned, so -1 written in one byte would come back
        // as 255.
        const auto bits = static_cast<std::uint64_t>(value);
        // A negative number takes all eight bytes.
        const std::size_t width = value < 0 ? 8 : widthFor(bits);
        // The low bits hold the power of two of the width: 1, 2, 4 and 8 bytes give 0 to 3. So 300
        // becomes 0x11 0x01 0x2C.
        bytes += static_cast<char>(0x10 | std::countr_zero(width));
        appendBigEndian(bytes, bits, width);
        return bytes;
    }

    // A marker with a count: in its low four bits, or 0xF and an integer after it.
    static std::string counted(std::uint8_t type, std::uint64_t count) {
        std::string bytes;
        // Fifteen already needs the long form, as 0xF in the marker announces it. An ASCII string
        // of 20 characters begins 0x5F 0x10 0x14.
        if (count < 15) {
            bytes += static_cast<char>((type << 4) | count);
        } else {
            bytes += static_cast<char>((type << 4) | 0xF);
            bytes += integerBytes(static_cast<std::int64_t>(count));
        }
        return bytes;
    }

    Result<std::string> stringBytes(const std::string& text, std::string_view where) const {
        bool ascii = true;
        for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) return counted(0x5, text.size()) + text;
        if (!isValidUtf8(text)) return fail(where, "a string that is not UTF-8");
        std::u16string units;
        for (std::size_t at = 0; at < text.size();) {
            const auto lead = static_cast<unsigned char>(text[at]);
            // The lead byte tells the length, and the mask keeps its payload bits: 0xE2 0x82 0xAC
            // has length 3 and mask 0x0F, which gives 2, then 0x82, then 0x20AC. The UTF-8 check
            // above has to come first, as this loop reads the following bytes without testing that
            // they are there.
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            char32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
            for (std::size_t i = 1; i < length; ++i)
                code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
            at += length;
            // A code above 16 bits takes two units: 0x1F600 less 0x10000 is 0xF600, whose upper
            // part 0x3D gives 0xD83D and whose lower ten bits 0x200 give 0xDE00.
            if (code >= 0x10000) {
                code -= 0x10000;
                units += static_cast<char16_t>(0xD800 + (code >> 10));
                units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
            } else {
                units += static_cast<char16_t>(code);
            }
        }
        // The count is in UTF-16 units, neither bytes nor characters, which is what the reader
        // doubles to get the size.
        std::string bytes = counted(0x6, units.size());
        for (const char16_t unit : units) appendBigEndian(bytes, unit, 2);
        return bytes;
    }

    // Adds the object for `value` (and those below it); returns its number.
    Result<std::uint64_t> object(const PlistValue& value, const std::string& where,
                                 std::size_t depth) {
        if (depth > kMaxPropertyListNesting) return fail(where, "nested too deeply");
        // The number is taken before the children take theirs, so a container precedes its
        // contents. The object is built in a local and stored by index at the end, because the
        // recursion grows objects_ and may move its elements, which would leave a reference
        // dangling.
        const std::uint64_t number = objects_.size();
        objects_.emplace_back();
        Object made;
        if (const auto* text = value.get<std::string>()) {
            auto bytes = stringBytes(*text, where);
            if (!bytes) return std::unexpected(bytes.error());
            made.bytes = std::move(*bytes);
        } else if (const auto* flag = value.get<bool>()) {
            made.bytes = *flag ? "\x09" : "\x08";
        } else if (const auto* integer = value.get<std::int64_t>()) {
            made.bytes = integerBytes(*integer);
        } else if (const auto* real = value.get<double>()) {
            // Reals are written in eight bytes, including one that was read from four.
            made.bytes = "\x23";
            appendBigEndian(made.bytes, std::bit_cast<std::uint64_t>(*real), 8);
        } else if (const auto* data = value.get<PlistValue::Data>()) {
            made.bytes = counted(0x4, data->size());
            made.bytes.append(data->begin(), data->end());
        } else if (const auto* date = value.get<PlistValue::Date>()) {
            // The same bound as in the reader, so that a date written here is accepted when read
            // back.
            if (!plistDateInRange(date->seconds))
                return fail(where, "a date outside the years 1 to 9999");
            made.bytes = "\x33";
            appendBigEndian(made.bytes, std::bit_cast<std::uint64_t>(date->seconds), 8);
        } else if (const auto* array = value.get<PlistValue::Array>()) {
            made.bytes = counted(0xA, array->size());
            for (std::size_t i = 0; i < array->size(); ++i) {
                auto item = object((*array)[i], childPath(where, std::to_string(i)), depth + 1);
                if (!item) return item;
                made.refs.push_back(*item);
            }
        } else if (const auto* dict = value.get<PlistValue::Dict>()) {
            made.bytes = counted(0xD, dict->size());
            // The format wants all keys before all values, while the loop makes them in pairs, so
            // the values wait here. For {a: 1, b: 2} the dictionary is 0, a is 1, its value 2, b
            // is 3 and its value 4; the references are written as 1, 3, 2, 4.
            std::vector<std::uint64_t> values;
            for (const auto& [key, entry] : *dict) {
                auto named = object(PlistValue(key), childPath(where, key), depth + 1);
                if (!named) return named;
                made.refs.push_back(*named);
                auto item = object(entry, childPath(where, key), depth + 1);
                if (!item) return item;
                values.push_back(*item);
            }
            made.refs.insert(made.refs.end(), values.begin(), values.end());
        }
        objects_[number] = std::move(made);
        return number;
    }

    static std::size_t widthFor(std::uint64_t most) {
        // The widths are the powers of two that an integer marker can state: 255 takes one byte,
        // 256 two and 65536 four.
        return most <= 0xFF ? 1 : most <= 0xFFFF ? 2 : most <= 0xFFFFFFFFULL ? 4 : 8;
    }

    std::string finish() {
        // The highest number is one less than the count, so 256 objects still get one-byte
        // references. The top object is there by now, so the subtraction cannot wrap.
        const std::size_t refSize = widthFor(objects_.size() - 1);
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& made : objects_) {
            offsets.push_back(out_.size());
            out_ += made.bytes;
            for (const std::uint64_t ref : made.refs) appendBigEndian(out_, ref, refSize);
        }
        const std::uint64_t table = out_.size();
        // The table begins after the last object, so a width that holds its position holds every
        // offset in it.
        const std::size_t offsetSize = widthFor(table);
        for (const std::uint64_t offset : offsets) appendBigEndian(out_, offset, offsetSize);
        // Six zero bytes, two widths and three eight-byte numbers make up the 32 bytes of the
        // trailer, in the order in which the reader picks them out.
        out_.append(6, '\0');
        out_ += static_cast<char>(offsetSize);
        out_ += static_cast<char>(refSize);
        appendBigEndian(out_, objects_.size(), 8);
        appendBigEndian(out_, 0, 8);  // the top object is the first
        appendBigEndian(out_, table, 8);
        return std::move(out_);
    }

    std::string out_;
    std::vector<Object> objects_;
};

}  // namespace

Result<std::string> writeBinaryPropertyList(const PlistValue& value) {
    return BinaryWriter().document(value);
}

}  // namespace quillary::platform
