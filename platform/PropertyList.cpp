/*
 * Reads property lists into PlistValue trees and writes them back as XML, with libplist doing the
 * encoding. Input passes the size, shape and NUL checks on its raw bytes before libplist parses
 * it; convert() then copies the node tree into values, and the tree is freed. Writing goes the
 * other way: makeNode() builds a node tree that toXmlPropertyList() owns and serializes. Both
 * recursions carry the depth and share one nesting bound.
 */
#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/Files.h"
#include "platform/PropertyListChecks.h"

namespace quillary::platform {

namespace {

// 64 MiB, which also keeps the size within the 32-bit length that plist_from_memory() takes.
constexpr std::size_t kMaxPropertyListBytes = std::size_t{64} << 20;
// More values than an XML list within the size limit can hold.
constexpr std::uint64_t kMaxPropertyListValues = std::uint64_t{1} << 22;
// libplist nests recursively; a hostile file must not exhaust the stack. The same bound holds
// for what is read (measured before libplist sees the bytes) and for what is written: a node
// deeper than this lies below more containers than a list may nest.
constexpr int kMaxDepth = static_cast<int>(kMaxPropertyListNesting);

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// libplist reads and writes reals with the C library's current numeric locale.
class CLocaleScope {
  public:
    // uselocale() switches only the calling thread, so other threads keep their number format. If
    // no "C" locale can be made, the current one stays in force.
    CLocaleScope() : c_(newlocale(LC_ALL_MASK, "C", nullptr)) {
        if (c_ != nullptr) previous_ = uselocale(c_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;
    ~CLocaleScope() {
        if (c_ == nullptr) return;
        // The previous locale goes back first, because a locale must not be freed while a thread
        // still uses it.
        uselocale(previous_);
        freelocale(c_);
    }

  private:
    locale_t c_ = nullptr;
    locale_t previous_ = nullptr;
};

// Takes ownership of a malloc'd string from libplist and frees it after copying; null gives an
// empty string.
std::string takeString(char* text) {
    std::string result = text != nullptr ? text : "";
    std::free(text);
    return result;
}

// Copies a node and everything below it into a PlistValue. The nodes are only borrowed: the
// caller's tree keeps owning them, and nothing in the result points into it. The first failure at
// any level ends the whole conversion.
Result<PlistValue> convert(plist_t node, int depth) {
    if (depth > kMaxDepth) return std::unexpected(Error{0, "", "nesting too deep"});
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return PlistValue(value != 0);
        }
        case PLIST_UINT: {
            std::uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return PlistValue(static_cast<std::int64_t>(value));
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            return PlistValue(value);
        }
        case PLIST_STRING: {
            // plist_get_string_val asserts (aborts) on a string holding a NUL, which a binary
            // list can carry; such a string cannot be written back either, so refuse it.
            std::uint64_t length = 0;
            const char* text = plist_get_string_ptr(node, &length);
            std::string value = text != nullptr ? std::string(text, length) : std::string();
            if (value.find('\0') != std::string::npos)
                return std::unexpected(Error{0, "", "string holds a NUL character"});
            return PlistValue(std::move(value));
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            // With null bytes the range is empty, whatever the length says.
            PlistValue::Data data(bytes, bytes + (bytes != nullptr ? length : 0));
            std::free(bytes);
            return PlistValue(std::move(data));
        }
        case PLIST_DATE: {
            std::int32_t seconds = 0;
            std::int32_t micros = 0;
            plist_get_date_val(node, &seconds, &micros);
            // A date libplist cannot hold in 32-bit seconds (1e300, NaN, 2^40) comes back as
            // INT32_MIN seconds: refuse it rather than read another date.
            if (seconds == INT32_MIN || micros <= -1000000 || micros >= 1000000)
                return std::unexpected(Error{0, "", "date out of range"});
            // Joins the two parts: 10 seconds and 250000 microseconds give 10.25.
            return PlistValue(PlistValue::Date{seconds + micros / 1e6});
        }
        case PLIST_ARRAY: {
            PlistValue::Array array;
            const std::uint32_t size = plist_array_get_size(node);
            array.reserve(size);
            for (std::uint32_t i = 0; i < size; ++i) {
                auto item = convert(plist_array_get_item(node, i), depth + 1);
                if (!item) return item;
                array.push_back(std::move(*item));
            }
            return PlistValue(std::move(array));
        }
        case PLIST_DICT: {
            PlistValue::Dict dict;
            plist_dict_iter iter = nullptr;
            // The iterator is a separate allocation, so each way out of the loop below has to free
            // it.
            plist_dict_new_iter(node, &iter);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iter, &key, &value);
                // A null value marks the end of the dictionary.
                if (value == nullptr) {
                    std::free(key);
                    break;
                }
                std::string name = takeString(key);
                auto item = convert(value, depth + 1);
                if (!item) {
                    std::free(iter);
                    return item;
                }
                // Should a key come up twice, the later value replaces the earlier one.
                dict.insert_or_assign(std::move(name), std::move(*item));
            }
            std::free(iter);
            return PlistValue(std::move(dict));
        }
        // Kinds that PlistValue has no counterpart for fail the whole list instead of being
        // dropped silently.
        case PLIST_UID:
        case PLIST_KEY:
        case PLIST_NONE:
        default:
            return std::unexpected(Error{0, "", "unsupported property-list value"});
    }
}

// Builds a new node tree that the caller owns, or returns null when any value in it cannot be
// written. Null travels up through each enclosing container, so a partial tree is never returned.
plist_t makeNode(const PlistValue& value, int depth) {
    if (depth > kMaxDepth) return nullptr;
    struct Visitor {
        int depth;
        plist_t operator()(const std::string& v) const { return plist_new_string(v.c_str()); }
        plist_t operator()(bool v) const { return plist_new_bool(v ? 1 : 0); }
        plist_t operator()(std::int64_t v) const {
            return plist_new_uint(static_cast<std::uint64_t>(v));
        }
        plist_t operator()(double v) const { return plist_new_real(v); }
        plist_t operator()(const PlistValue::Data& v) const {
            return plist_new_data(reinterpret_cast<const char*>(v.data()), v.size());
        }
        plist_t operator()(const PlistValue::Date& v) const {
            // Rounding down keeps the microseconds from going negative before 2001: -0.25 becomes
            // -1 second and 750000 microseconds, which convert() adds up to -0.25 again. NaN fails
            // the negated comparison below and is refused too.
            const double whole = std::floor(v.seconds);
            // Beyond 32-bit seconds the conversion is undefined: refuse to write it.
            if (!(whole >= INT32_MIN && whole <= INT32_MAX)) return nullptr;
            return plist_new_date(static_cast<std::int32_t>(whole),
                                  static_cast<std::int32_t>((v.seconds - whole) * 1e6));
        }
        plist_t operator()(const PlistValue::Array& v) const {
            // At the deepest level a plain value is still allowed, but a container is not, even an
            // empty one.
            if (depth >= kMaxDepth) return nullptr;
            // Held by a PlistPtr until release(), so a failing child frees the array with the
            // items already appended.
            PlistPtr array(plist_new_array());
            for (const auto& item : v) {
                plist_t child = makeNode(item, depth + 1);
                if (child == nullptr) return nullptr;
                // Appending hands the child over to the array, which frees it from then on.
                plist_array_append_item(array.get(), child);
            }
            return array.release();
        }
        plist_t operator()(const PlistValue::Dict& v) const {
            if (depth >= kMaxDepth) return nullptr;
            PlistPtr dict(plist_new_dict());
            for (const auto& [key, item] : v) {
                plist_t child = makeNode(item, depth + 1);
                if (child == nullptr) return nullptr;
                // The dictionary copies the key but takes over the child node.
                plist_dict_set_item(dict.get(), key.c_str(), child);
            }
            return dict.release();
        }
    };
    return std::visit(Visitor{depth}, value.storage());
}

}  // namespace

Result<PlistValue> parsePropertyList(std::string_view bytes) {
    // A UTF-8 byte order mark is dropped first, so a file holding nothing else counts as empty and
    // the checks below start at the real content.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (bytes.empty()) return std::unexpected(Error{0, "", "empty property list"});
    if (bytes.size() > kMaxPropertyListBytes)
        return std::unexpected(Error{0, "", "property list too large"});
    // Must run before plist_from_memory(): the depth test in convert() comes too late to protect
    // libplist's own recursion.
    switch (propertyListShape(bytes, kMaxPropertyListNesting, kMaxPropertyListValues)) {
        case PlistShape::fits:
            break;
        case PlistShape::tooDeep:
            return std::unexpected(
                Error{0, "",
                      "nested deeper than " + std::to_string(kMaxPropertyListNesting) + " levels"});
        case PlistShape::tooLarge:
            return std::unexpected(Error{0, "",
                                         "shared values expand to more than " +
                                             std::to_string(kMaxPropertyListValues) + " values"});
    }
    // Looks at the raw bytes; convert() makes its own NUL test on the strings libplist has
    // decoded.
    if (binaryHasNulInUtf16String(bytes))
        return std::unexpected(Error{0, "", "string holds a NUL character"});
    plist_t root = nullptr;
    {
        // The scope covers just the libplist call, where text is turned into reals.
        CLocaleScope locale;
        plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    }
    if (root == nullptr) return std::unexpected(Error{0, "", "not a valid property list"});
    // Frees the tree on return, after convert() has copied what it needs.
    PlistPtr owner(root);
    return convert(root, 0);
}

Result<PlistValue> readPropertyListFile(const std::filesystem::path& file) {
    auto bytes = readWholeFile(file, kMaxPropertyListBytes);
    if (!bytes) return std::unexpected(bytes.error());
    auto value = parsePropertyList(*bytes);
    // The parser knows no file name, so its message is wrapped in a new error that carries the
    // path.
    if (!value) return std::unexpected(Error{0, file.string(), value.error().message});
    return value;
}

Result<std::string> toXmlPropertyList(const PlistValue& value) {
    PlistPtr root(makeNode(value, 0));
    // makeNode() reports no reason, hence one message for both causes.
    if (!root)
        return std::unexpected(Error{0, "", "value nested too deeply or a date out of range"});
    char* xml = nullptr;
    std::uint32_t length = 0;
    {
        // Without the "C" locale, a decimal comma could end up in the XML reals.
        CLocaleScope locale;
        plist_to_xml(root.get(), &xml, &length);
    }
    if (xml == nullptr) return std::unexpected(Error{0, "", "encoding failed"});
    // Copied by length, then the buffer goes back through libplist's own release function.
    std::string result(xml, length);
    plist_to_xml_free(xml);
    return result;
}

}  // namespace quillary::platform
