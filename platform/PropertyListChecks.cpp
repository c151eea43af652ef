#include "platform/PropertyListChecks.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillary::platform {

namespace {

// ---- binary property lists ----

// The big-endian unsigned integer of `size` bytes at `at`; false when it runs past the end.
bool readBigEndian(std::string_view bytes, std::uint64_t at, std::uint64_t size,
                   std::uint64_t& value) {
    if (size == 0 || size > 8 || at > bytes.size() || bytes.size() - at < size) return false;
    value = 0;
    for (std::uint64_t i = 0; i < size; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return true;
}

// The trailer of a binary property list and the objects its offset table names.
struct BinaryLayout {
    std::string_view bytes;
    std::uint64_t offsetSize = 0;
    std::uint64_t refSize = 0;
    std::uint64_t objects = 0;
    std::uint64_t top = 0;
    std::uint64_t table = 0;

    static std::optional<BinaryLayout> read(std::string_view bytes) {
        if (!bytes.starts_with("bplist00") || bytes.size() < 8 + 32) return std::nullopt;
        BinaryLayout layout{bytes};
        const std::uint64_t trailer = bytes.size() - 32;
        layout.offsetSize = static_cast<unsigned char>(bytes[trailer + 6]);
        layout.refSize = static_cast<unsigned char>(bytes[trailer + 7]);
        if (!readBigEndian(bytes, trailer + 8, 8, layout.objects) ||
            !readBigEndian(bytes, trailer + 16, 8, layout.top) ||
            !readBigEndian(bytes, trailer + 24, 8, layout.table))
            return std::nullopt;
        if (layout.offsetSize == 0 || layout.offsetSize > 8 || layout.refSize == 0 ||
            layout.refSize > 8)
            return std::nullopt;
        // An offset table that cannot lie inside the file (libplist refuses the list): this
        // also bounds the object count by the file's size for every walk over the objects.
        if (layout.table >= bytes.size() ||
            (bytes.size() - layout.table) / layout.offsetSize < layout.objects)
            return std::nullopt;
        return layout;
    }

    // The offset of object `index`, or nothing when it lies outside the file.
    std::optional<std::uint64_t> offsetOf(std::uint64_t index) const {
        std::uint64_t offset = 0;
        if (index >= objects ||
            !readBigEndian(bytes, table + index * offsetSize, offsetSize, offset) ||
            offset >= bytes.size())
            return std::nullopt;
        return offset;
    }

    // The count in the low nibble of the marker at `offset` (or the integer after it) and where
    // the object's content begins.
    bool countAt(std::uint64_t offset, std::uint64_t& count, std::uint64_t& content) const {
        count = static_cast<unsigned char>(bytes[offset]) & 0xF;
        content = offset + 1;
        if (count != 0xF) return true;
        if (content >= bytes.size()) return false;
        const auto sizeMarker = static_cast<unsigned char>(bytes[content]);
        const std::uint64_t size = std::uint64_t{1} << (sizeMarker & 0xF);
        if ((sizeMarker >> 4) != 0x1 || !readBigEndian(bytes, content + 1, size, count))
            return false;
        content += 1 + size;
        return true;
    }

    // The references of the container at `index` (keys and values of a dictionary alike):
    // false for a scalar or an object that does not fit in the file.
    bool references(std::uint64_t index, std::uint64_t& at, std::uint64_t& count) const {
        const auto offset = offsetOf(index);
        if (!offset) return false;
        const auto type = static_cast<unsigned char>(bytes[*offset]) >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return false;
        if (!countAt(*offset, count, at) || at > bytes.size()) return false;
        const std::uint64_t room = (bytes.size() - at) / refSize;
        if (count > room || (type == 0xD && count > room / 2)) return false;
        if (type == 0xD) count *= 2;
        return true;
    }

    std::uint64_t reference(std::uint64_t at, std::uint64_t k) const {
        std::uint64_t value = 0;
        readBigEndian(bytes, at + k * refSize, refSize, value);
        return value;
    }
};

// Container levels and values below each object, found depth-first from the top object
// without recursion; an object that several containers share is measured once but counted
// for each reference, as libplist copies it for each.
PlistShape binaryShape(std::string_view bytes, std::size_t maxNesting, std::uint64_t maxValues) {
    const auto layout = BinaryLayout::read(bytes);
    // No layout, or a top object outside it: libplist refuses the list.
    if (!layout || layout->top >= layout->objects) return PlistShape::fits;
    // 0: not seen; kOpen: on the current path; else the object's levels plus one.
    constexpr std::uint16_t kOpen = 0xFFFF;
    std::vector<std::uint16_t> seen(layout->objects, 0);
    std::vector<std::uint32_t> values(layout->objects, 0);  // valid once seen and not open
    const std::uint64_t valueLimit = std::min<std::uint64_t>(maxValues, 0xFFFFFFFEu);
    struct Frame {
        std::uint64_t object;
        std::uint64_t at;
        std::uint64_t count;
        std::uint64_t next = 0;
        std::uint16_t deepestChild = 0;  // levels of the deepest container below
        std::uint64_t values = 1;        // this container and everything below it so far
    };
    std::vector<Frame> path;
    // Enters `object`: false for a scalar, which is measured at once.
    const auto enter = [&](std::uint64_t object) {
        Frame frame{object, 0, 0};
        if (!layout->references(object, frame.at, frame.count)) {
            seen[object] = 1;
            values[object] = 1;
            return false;
        }
        seen[object] = kOpen;
        path.push_back(frame);
        return true;
    };
    if (!enter(layout->top)) return PlistShape::fits;
    if (maxNesting == 0) return PlistShape::tooDeep;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.count) {
            const std::uint64_t child = layout->reference(frame.at, frame.next++);
            if (child >= layout->objects) continue;  // libplist refuses the list
            const std::uint16_t state = seen[child];
            if (state == kOpen) return PlistShape::tooDeep;  // a cycle nests without end
            if (state == 0 && enter(child)) {
                if (path.size() > maxNesting) return PlistShape::tooDeep;
                continue;
            }
            const std::uint16_t levels = seen[child] - 1;
            if (path.size() + levels > maxNesting) return PlistShape::tooDeep;
            frame.deepestChild = std::max(frame.deepestChild, levels);
            frame.values += values[child];
            if (frame.values > valueLimit) return PlistShape::tooLarge;
            continue;
        }
        const auto levels = static_cast<std::uint16_t>(frame.deepestChild + 1);
        const std::uint64_t object = frame.object;
        const std::uint64_t below = frame.values;
        seen[object] = static_cast<std::uint16_t>(levels + 1);
        values[object] = static_cast<std::uint32_t>(below);
        path.pop_back();
        if (!path.empty()) {
            Frame& parent = path.back();
            parent.deepestChild = std::max(parent.deepestChild, levels);
            parent.values += below;
            if (parent.values > valueLimit) return PlistShape::tooLarge;
        }
    }
    return PlistShape::fits;
}

// ---- XML property lists ----

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
}

// Whether `text` holds the element name `name` at `at`, in any letter case, as a whole name.
bool nameAt(std::string_view text, std::size_t at, std::string_view name) {
    if (text.size() - std::min(at, text.size()) < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = text[at + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) return false;
    }
    return at + name.size() == text.size() || !isNameCharacter(text[at + name.size()]);
}

constexpr std::string_view kContainers[] = {"array", "dict"};
constexpr std::string_view kLeaves[] = {"string", "key", "data", "date", "integer", "real"};

// Opening tags count wherever they stand, even inside a comment or a text: that errs towards too
// deep. A closing tag counts only outside the stretches libplist may read as something else
// (comments, CDATA, processing instructions, the document type, a leaf element's text), each
// taken to its latest possible end, which errs the same way.
bool xmlNestsWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t opaqueUntil = 0;  // closing tags before this offset do not count
    const auto opaqueTo = [&](std::size_t from, std::string_view end) {
        const std::size_t at = text.find(end, from);
        opaqueUntil = std::max(opaqueUntil, at == std::string_view::npos ? text.size() : at);
    };
    for (std::size_t at = text.find('<'); at != std::string_view::npos;
         at = text.find('<', at + 1)) {
        const std::string_view rest = text.substr(at);
        bool container = false;
        for (auto name : kContainers) container = container || nameAt(text, at + 1, name);
        if (container) {
            const bool empty = rest.starts_with("<array/>") || rest.starts_with("<dict/>");
            if (!empty && ++depth > limit) return false;
            continue;
        }
        if (rest.starts_with("<!--")) {
            opaqueTo(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            opaqueTo(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            opaqueTo(at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            const std::size_t close = text.find('>', at);
            const std::size_t subset = text.find('[', at);
            opaqueTo(at + 2, subset < close ? "]>" : ">");
        } else if (rest.starts_with("</")) {
            bool closesContainer = false;
            for (auto name : kContainers)
                closesContainer = closesContainer || nameAt(text, at + 2, name);
            if (closesContainer && at >= opaqueUntil && depth > 0) --depth;
        } else {
            for (auto name : kLeaves) {
                if (nameAt(text, at + 1, name) && text.substr(at + 1 + name.size(), 2) != "/>")
                    opaqueTo(at + 1, "</" + std::string(name));
            }
        }
    }
    return true;
}

}  // namespace

PlistShape propertyListShape(std::string_view bytes, std::size_t maxNesting,
                             std::uint64_t maxValues) {
    if (bytes.starts_with("bplist00")) return binaryShape(bytes, maxNesting, maxValues);
    return xmlNestsWithin(bytes, maxNesting) ? PlistShape::fits : PlistShape::tooDeep;
}

bool binaryHasNulInUtf16String(std::string_view bytes) {
    const auto layout = BinaryLayout::read(bytes);
    if (!layout) return false;
    // The byte stretches of the UTF-16 strings. Strings may overlap (a crafted table can make
    // every object one long string): each stretch is scanned once after merging, so the cost
    // stays in proportion to the file, not to objects times string length.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches[2];  // by offset parity
    for (std::uint64_t i = 0; i < layout->objects; ++i) {
        const auto offset = layout->offsetOf(i);
        if (!offset) continue;
        if ((static_cast<unsigned char>(bytes[*offset]) >> 4) != 0x6) continue;
        std::uint64_t count = 0;
        std::uint64_t at = 0;
        if (!layout->countAt(*offset, count, at) || at >= bytes.size()) continue;
        const std::uint64_t room = (bytes.size() - at) / 2;
        stretches[at % 2].emplace_back(at, at + 2 * std::min(count, room));
    }
    for (auto& parity : stretches) {
        std::sort(parity.begin(), parity.end());
        std::uint64_t done = 0;  // every unit before this offset has been looked at
        for (auto [from, to] : parity) {
            // Stretches of one parity keep the unit grid, so `done` stays on it.
            for (std::uint64_t at = std::max(from, done); at + 1 < to; at += 2)
                if (bytes[at] == 0 && bytes[at + 1] == 0) return true;
            done = std::max(done, to);
        }
    }
    return false;
}

}  // namespace quillary::platform
