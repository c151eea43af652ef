/*
 * Reads XML property lists into values and writes values back as XML. Reading lets pugixml parse
 * the bytes, then walks the element tree beside a shape, descending only where the shape does.
 * Writing walks the value recursively and appends to one string. Both directions carry the key
 * path down as they recurse, so that an error can say where it arose, and both stop at the first
 * error.
 */
#include "launchd/XmlPropertyList.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <pugixml.hpp>
#include <vector>

#include "platform/Text.h"

namespace quillary::launchd {

namespace {

using coding::Shape;
using platform::PlistValue;

// Bounds the writer's recursion. The root has depth 0, so a value at depth 512 is still written
// and one at 513 is refused.
constexpr int kMaxWriteDepth = 512;

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The text of an <integer> as plistlib reads it, within the signed 64-bit range.
std::expected<std::int64_t, std::string> parseInteger(std::string_view raw) {
    const std::string_view text = trimmed(raw);
    // A sign is looked for only when there is no hexadecimal prefix. "-0x10" therefore fails at
    // the "x", and "0x-10" fails at the "-".
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    std::string_view digits = hex ? text.substr(2) : text;
    bool negative = false;
    if (!hex && !digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    const auto isDigit = [hex](char c) {
        return (c >= '0' && c <= '9') ||
               (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    // Checking each character first separates malformed text from numbers that are too large:
    // after this test the conversion below can fail only by overflow.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit))
        return std::unexpected(coding::quoted(raw) + " is not an integer");
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // after a minus sign, but without one the limit is 9223372036854775807.
    constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // of a negative number
    std::uint64_t magnitude = 0;
    const auto [end, failure] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, hex ? 16 : 10);
    // Hexadecimal text is never negative, so "0xFFFFFFFFFFFFFFFF" fits the unsigned magnitude but
    // is refused here instead of being read as -1.
    if (failure != std::errc() || end != digits.data() + digits.size() ||
        magnitude > kMaxMagnitude - (negative ? 0 : 1))
        return std::unexpected(coding::quoted(text) + " is outside the signed 64-bit range");
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // A magnitude of 2^63 has no positive signed counterpart to negate, so the minimum is returned
    // directly.
    return magnitude == kMaxMagnitude ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
}

std::string elementName(pugi::xml_node node) { return "<" + std::string(node.name()) + ">"; }

// Keeps no state: shape and key path travel as arguments. The nodes are handles into the caller's
// parsed document, which must stay alive during the walk; the returned values own their contents.
class XmlReader {
  public:
    std::expected<PlistValue, LaunchError> document(const pugi::xml_document& document,
                                                    const Shape& shape) {
        auto top = elements(document, "");
        if (!top) return std::unexpected(top.error());
        if (top->size() != 1 || std::string_view(top->front().name()) != "plist")
            return std::unexpected(coding::decodingError("", "not one <plist> document"));
        auto values = elements(top->front(), "");
        if (!values) return std::unexpected(values.error());
        if (values->size() != 1)
            return std::unexpected(
                coding::decodingError("", "<plist> holds not exactly one value"));
        return value(values->front(), shape, "");
    }

  private:
    // The value of `node`, built as far as `shape` reaches; `where` is its key path.
    std::expected<PlistValue, LaunchError> value(pugi::xml_node node, const Shape& shape,
                                                 const std::string& where) {
        const std::string_view name = node.name();
        if (name == "string") {
            auto text = textOf(node, where);
            if (!text) return std::unexpected(text.error());
            return PlistValue(std::move(*text));
        }
        if (name == "integer") {
            auto text = textOf(node, where);
            if (!text) return std::unexpected(text.error());
            auto number = parseInteger(*text);
            if (!number) return std::unexpected(coding::decodingError(where, number.error()));
            return PlistValue(*number);
        }
        if (name == "true" || name == "false") return PlistValue(name == "true");
        if (name == "real") return PlistValue(0.0);
        if (name == "date") return PlistValue(PlistValue::Date{});
        if (name == "data") return PlistValue(PlistValue::Data{});
        if (name == "array") {
            PlistValue::Array array;
            // Without an element shape the items are not visited, so nothing inside them can cause
            // an error. The empty array still tells a decoder which type was found.
            if (shape.each == nullptr) return PlistValue(std::move(array));
            auto items = elements(node, where);
            if (!items) return std::unexpected(items.error());
            for (pugi::xml_node item : *items) {
                // Items are added one by one, so the current size is the index of the item being
                // read: the third gets index 2 in its path.
                auto element = value(item, *shape.each,
                                     coding::childPath(where, std::to_string(array.size())));
                if (!element) return element;
                array.push_back(std::move(*element));
            }
            return PlistValue(std::move(array));
        }
        if (name == "dict") {
            PlistValue::Dict dict;
            // A dictionary is entered when the shape has named keys or a shape for each entry;
            // with neither, only its type is kept.
            if (shape.each == nullptr && shape.keys.empty()) return PlistValue(std::move(dict));
            auto items = elements(node, where);
            if (!items) return std::unexpected(items.error());
            // Keys stand at even positions and their values right after them. With three children,
            // the third is read at position 2 as a key, and since 2 + 1 equals the size it is
            // reported as lacking a value.
            for (std::size_t i = 0; i < items->size(); i += 2) {
                const pugi::xml_node keyNode = (*items)[i];
                if (std::string_view(keyNode.name()) != "key")
                    return std::unexpected(coding::decodingError(
                        where, "expected <key> in <dict>, found " + elementName(keyNode)));
                if (i + 1 == items->size())
                    return std::unexpected(coding::decodingError(where, "<key> without a value"));
                auto key = textOf(keyNode, where);
                if (!key) return std::unexpected(key.error());
                const Shape* entry = shape.entry(*key);
                // The skipped value element is not examined, but its key has already passed the
                // checks on name, pairing and text.
                if (entry == nullptr) continue;
                const std::string path = coding::childPath(where, *key);
                auto item = value((*items)[i + 1], *entry, path);
                if (!item) return item;
                // If a key occurs twice, the last value wins. The key may be moved only here,
                // after the shape lookup and the path have used it.
                dict.insert_or_assign(std::move(*key), std::move(*item));
            }
            return PlistValue(std::move(dict));
        }
        return std::unexpected(
            coding::decodingError(where, elementName(node) + " is not a property-list value"));
    }

    // The element children of `node`; text between them other than white space is an error.
    static std::expected<std::vector<pugi::xml_node>, LaunchError> elements(
        pugi::xml_node node, std::string_view where) {
        std::vector<pugi::xml_node> found;
        for (pugi::xml_node child : node.children()) {
            if (child.type() == pugi::node_element) {
                // White space between elements is kept by the parser and passed over here. A CDATA
                // section is refused even when it is blank, because it is explicit text.
                found.push_back(child);
            } else if (!trimmed(child.value()).empty() || child.type() == pugi::node_cdata) {
                return std::unexpected(coding::decodingError(where, "text outside a value"));
            }
        }
        return found;
    }

    // The text of a <string>, <key> or <integer>: its text and CDATA pieces, joined.
    static std::expected<std::string, LaunchError> textOf(pugi::xml_node node,
                                                          std::string_view where) {
        std::string text;
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
                return std::unexpected(
                    coding::decodingError(where, elementName(node) + " holds an element"));
            // Text may arrive in several pieces: "a<![CDATA[&]]>b" has three and gives "a&b".
            text += child.value();
        }
        // The check runs on the joined text, so a character whose bytes are spread over two pieces
        // is judged whole.
        if (!platform::isValidUtf8(text))
            return std::unexpected(coding::decodingError(where, "text that is not UTF-8"));
        if (text.find('\0') != std::string::npos)
            return std::unexpected(coding::decodingError(where, "text holding a NUL character"));
        return text;
    }
};

// Why `text` cannot stand in an XML document, or nothing when it can.
std::optional<std::string> unwritable(std::string_view text) {
    // This must come first: in valid UTF-8 a byte 0xEF always starts a three-byte character, which
    // the noncharacter test below depends on.
    if (!platform::isValidUtf8(text)) return "is not valid UTF-8";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) return "holds a NUL character";
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            constexpr char kHex[] = "0123456789ABCDEF";
            // The two hexadecimal digits come from the high and low half of the byte, so 0x1B is
            // reported as U+001B.
            return std::string("holds the control character U+00") + kHex[c >> 4] + kHex[c & 0xF];
        }
        // U+FFFE and U+FFFF are encoded as EF BF BE and EF BF BF, so only the last byte tells them
        // apart.
        if (c == 0xEF && text.substr(i + 1, 1) == "\xBF" && text.size() > i + 2) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xBE) return "holds the noncharacter U+FFFE";
            if (last == 0xBF) return "holds the noncharacter U+FFFF";
        }
    }
    return std::nullopt;
}

// Gathers the whole document in one string that the recursive calls share. When a value fails,
// that string holds partial output, and only the error is returned.
class XmlWriter {
  public:
    std::expected<std::string, LaunchError> document(const PlistValue& root) {
        out_ =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n";
        if (auto written = value(root, "", 0); !written) return std::unexpected(written.error());
        out_ += "</plist>\n";
        return std::move(out_);
    }

  private:
    // Writes `node` at `depth` tabs, through the end of its line.
    std::expected<void, LaunchError> value(const PlistValue& node, std::string_view where,
                                           int depth) {
        if (depth > kMaxWriteDepth)
            return std::unexpected(coding::encodingError(where, "nested too deeply"));
        // Indents the opening tag only; a container that spans several lines indents its closing
        // tag through close().
        out_.append(static_cast<std::size_t>(depth), '\t');
        if (const auto* text = node.get<std::string>()) {
            if (auto problem = unwritable(*text))
                return std::unexpected(coding::encodingError(
                    where, *problem + ", which an XML property list cannot carry"));
            out_ += "<string>";
            escaped(*text);
            out_ += "</string>\n";
        } else if (const auto* flag = node.get<bool>()) {
            out_ += *flag ? "<true/>\n" : "<false/>\n";
        } else if (const auto* number = node.get<std::int64_t>()) {
            out_ += "<integer>" + std::to_string(*number) + "</integer>\n";
        } else if (const auto* array = node.get<PlistValue::Array>()) {
            // An empty container becomes one self-closing element and returns early, since the
            // indentation is already written.
            if (array->empty()) {
                out_ += "<array/>\n";
                return {};
            }
            out_ += "<array>\n";
            for (std::size_t i = 0; i < array->size(); ++i)
                if (auto written =
                        value((*array)[i], coding::childPath(where, std::to_string(i)), depth + 1);
                    !written)
                    return written;
            close("</array>\n", depth);
        } else if (const auto* dict = node.get<PlistValue::Dict>()) {
            if (dict->empty()) {
                out_ += "<dict/>\n";
                return {};
            }
            out_ += "<dict>\n";
            for (const auto& [key, item] : *dict) {
                // The key is checked before any of it is written. The error carries the path of
                // the enclosing dictionary and does not repeat the unwritable key.
                if (auto problem = unwritable(key))
                    return std::unexpected(coding::encodingError(
                        where, "a key " + *problem + ", which an XML property list cannot carry"));
                out_.append(static_cast<std::size_t>(depth + 1), '\t');
                out_ += "<key>";
                escaped(key);
                out_ += "</key>\n";
                if (auto written = value(item, coding::childPath(where, key), depth + 1); !written)
                    return written;
            }
            close("</dict>\n", depth);
        } else {
            // Reals, dates and data end up here, as the branches above cover only strings,
            // booleans, integers, arrays and dictionaries.
            return std::unexpected(coding::encodingError(
                where, std::string(coding::typeName(node)) + " is not a value of a job file"));
        }
        return {};
    }

    void close(std::string_view tag, int depth) {
        out_.append(static_cast<std::size_t>(depth), '\t');
        out_ += tag;
    }

    // Escaping ">" also keeps "]]>" out of the text, where XML forbids it. Quotes can stay as they
    // are because the text goes between tags, not into attributes.
    void escaped(std::string_view text) {
        for (char c : text) {
            switch (c) {
                case '&':
                    out_ += "&amp;";
                    break;
                case '<':
                    out_ += "&lt;";
                    break;
                case '>':
                    out_ += "&gt;";
                    break;
                case '\r':
                    // A raw one would read back as a line feed.
                    out_ += "&#13;";
                    break;
                default:
                    out_ += c;
            }
        }
    }

    std::string out_;
};

}  // namespace

std::expected<platform::PlistValue, LaunchError> readXmlPropertyList(std::string_view bytes,
                                                                     const coding::Shape& shape) {
    pugi::xml_document document;
    // White-space-only text is kept so that a string of one blank survives, which is why
    // elements() has to skip blanks itself. Comments, the XML declaration and the document type
    // have no flag here, so pugixml leaves them out of the tree.
    const unsigned options =
        pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_ws_pcdata;
    // The parser works on its own copy, so the caller's bytes stay unchanged. It detects the
    // encoding and hands out UTF-8, so a UTF-16 document can be read too.
    const pugi::xml_parse_result parsed =
        document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
    if (!parsed)
        return std::unexpected(coding::decodingError("", std::string("not a property list: ") +
                                                             parsed.description() + " at byte " +
                                                             std::to_string(parsed.offset)));
    return XmlReader().document(document, shape);
}

std::expected<std::string, LaunchError> writeXmlPropertyList(const platform::PlistValue& value) {
    return XmlWriter().document(value);
}

}  // namespace quillary::launchd
