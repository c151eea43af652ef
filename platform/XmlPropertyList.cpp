/*
 * Converts between XML property-list text and PlistValue trees. Reading checks the raw bytes for
 * characters XML forbids, lets pugixml build a node tree with its references unresolved, then
 * walks that tree recursively and builds only what the PlistShape asks for. Writing walks a value
 * tree recursively and appends to one output string. Both directions pass down a key path for
 * messages and a depth checked against the same nesting limit, and both stop at the first failure
 * and return it as an Error.
 */
#include "platform/XmlPropertyList.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <pugixml.hpp>
#include <utility>
#include <vector>

#include "platform/PlistDate.h"
#include "platform/Text.h"

namespace quillary::platform {

namespace {

// Converts to the failed state of a Result of any value type, so every step can return it
// directly. An empty `where` means the root or the document as a whole.
std::unexpected<Error> failure(std::string_view where, std::string what) {
    return std::unexpected(Error{0, std::string(where), std::move(what)});
}

// The root has the empty path, so its children get no leading dot: "" and "a" give "a", then "a"
// and "0" give "a.0". Dots inside a key are not marked, so a path serves messages and cannot be
// split back into keys.
std::string childPath(std::string_view parent, std::string_view key) {
    if (parent.empty()) return std::string(key);
    return std::string(parent) + "." + std::string(key);
}

// The digits come out lowest first and are put in front. The size test pads to four, so 0x1 gives
// "U+0001" and 0 still gives "U+0000", while 0x1F600 keeps all five digits.
std::string codePointName(char32_t code) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    for (; code != 0 || digits.size() < 4; code >>= 4)
        digits.insert(digits.begin(), kHex[code & 0xF]);
    return "U+" + digits;
}

// Takes a number and not bytes, for characters named by a reference. Surrogates, U+FFFE, U+FFFF
// and the control characters other than tab, line feed and carriage return are refused.
bool isXmlCharacter(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Why `text` holds what an XML document cannot (U+0000 included), or nothing when it holds none.
std::optional<std::string> forbidden(std::string_view text) {
    // Must come first: the byte tests below rely on well-formed sequences, where a byte under 0x20
    // is a whole character and 0xEF starts one of three bytes.
    if (!isValidUtf8(text)) return "text that is not UTF-8";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return "the character " + codePointName(c) + ", which XML forbids";
        // U+FFFE and U+FFFF are the bytes EF BF BE and EF BF BF. A neighbour such as U+FFFD, EF BF
        // BD, passes.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xBE || last == 0xBF)
                return "the character " + codePointName(last == 0xBE ? 0xFFFE : 0xFFFF) +
                       ", which XML forbids";
        }
    }
    return std::nullopt;
}

// Only the four characters XML counts as white space; isspace would also take form feed and
// vertical tab.
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result points into the argument's storage, which must outlive it. Text of nothing but white
// space gives an empty view.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Appends `raw` (parsed character data) with its references resolved.
std::expected<void, std::string> appendResolved(std::string& out, std::string_view raw) {
    // Each round copies the plain run up to the next "&" and then replaces one reference: "a&lt;b"
    // appends "a", then "<", then "b". After an error `out` keeps what was appended so far, so the
    // caller has to drop it.
    for (std::size_t i = 0; i < raw.size();) {
        const std::size_t amp = raw.find('&', i);
        out.append(raw.substr(i, amp == std::string_view::npos ? raw.npos : amp - i));
        if (amp == std::string_view::npos) break;
        // The nearest ";" ends the name, however far off it is: "a & b; c" gives the name " b",
        // which is refused below as an unknown entity.
        const std::size_t semicolon = raw.find(';', amp);
        if (semicolon == std::string_view::npos)
            return std::unexpected("an \"&\" that starts no reference");
        const std::string_view name = raw.substr(amp + 1, semicolon - amp - 1);
        // Moves past the reference before it is resolved, so a replacement is not scanned again:
        // "&amp;lt;" becomes the four characters "&lt;" and not "<".
        i = semicolon + 1;
        static constexpr std::pair<std::string_view, char> kPredefined[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        const auto* predefined =
            std::find_if(std::begin(kPredefined), std::end(kPredefined),
                         [&](const auto& entity) { return entity.first == name; });
        if (predefined != std::end(kPredefined)) {
            out += predefined->second;
            continue;
        }
        // An entity declared in a DOCTYPE ends here too, as an error instead of text left
        // unexpanded.
        if (!name.starts_with('#'))
            return std::unexpected("the entity reference " +
                                   quotedExcerpt("&" + std::string(name) + ";") +
                                   ", which a property list cannot resolve");
        // Only a lower-case "x" marks hexadecimal. "&#X41;" is taken as decimal and fails on its
        // "X".
        const bool hex = name.size() > 1 && name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // `error` catches a number past 32 bits, and `end` stops short at trailing junk, as at the
        // "z" of "65z". "&#;" and "&#x;" leave no digits and are refused as well.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            !std::all_of(digits.begin(), digits.end(), [hex](char c) {
                return (c >= '0' && c <= '9') ||
                       (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            }))
            return std::unexpected("the malformed character reference " +
                                   quotedExcerpt("&" + std::string(name) + ";"));
        // The check of the raw document cannot catch these, because "&#0;" is written in harmless
        // ASCII; the character exists only once the number is known.
        if (!isXmlCharacter(code))
            return std::unexpected("a reference to the character " + codePointName(code) +
                                   ", which XML forbids");
        appendUtf8(out, code);
    }
    return {};
}

// The text of an <integer> as plistlib reads it, within the signed 64-bit range.
std::expected<std::int64_t, std::string> parseInteger(std::string_view raw) {
    const std::string_view text = trimmed(raw);
    // Hexadecimal takes no sign: "-0x10" does not start with "0x", so it is read as decimal and
    // fails on the "x".
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    std::string_view digits = hex ? text.substr(2) : text;
    bool negative = false;
    // The sign is cut off and the rest read as unsigned, since the magnitude of the lowest value,
    // 2^63, does not fit a signed 64-bit integer. A second sign, as in "+-5", fails the digit
    // test.
    if (!hex && !digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    const auto isDigit = [hex](char c) {
        return (c >= '0' && c <= '9') ||
               (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    // With all digits checked here, what can still fail below is the range, which has its own
    // message.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit))
        return std::unexpected(quotedExcerpt(raw) + " is not an integer");
    constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // of a negative number
    std::uint64_t magnitude = 0;
    const auto [end, failed] =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, hex ? 16 : 10);
    // The positive limit is one lower: "-9223372036854775808" is accepted and
    // "9223372036854775808" is not. Hexadecimal counts as positive, so "0xFFFFFFFFFFFFFFFF" is out
    // of range and does not wrap to -1.
    if (failed != std::errc() || end != digits.data() + digits.size() ||
        magnitude > kMaxMagnitude - (negative ? 0 : 1))
        return std::unexpected(quotedExcerpt(text) + " is outside the signed 64-bit range");
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // Negating 2^63 after the cast would overflow, so that one value is returned by name.
    return magnitude == kMaxMagnitude ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
}

// The text of a <real>: a decimal number, "inf", "infinity" or "nan" with an optional sign.
std::expected<double, std::string> parseReal(std::string_view raw) {
    std::string_view text = trimmed(raw);
    // from_chars takes "-" but no leading "+", so a plus is removed first. It stays in "+-1",
    // which then fails as it should, and in a lone "+".
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-') text.remove_prefix(1);
    double value = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for a double, such as "1e999", is refused and not turned into infinity.
    if (text.empty() || failed != std::errc() || end != text.data() + text.size())
        return std::unexpected(quotedExcerpt(raw) + " is not a real number");
    return value;
}

// The 6-bit value of one digit, or -1 for any other character. parseData takes out white space and
// "=" before it asks.
int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The bytes of a <data>: Base64, white space anywhere, "=" padding at the end only.
std::expected<PlistValue::Data, std::string> parseData(std::string_view text) {
    PlistValue::Data bytes;
    std::uint32_t bits = 0;
    // Counts digits over the whole text, without white space or padding; its remainder by four
    // tells how the last group ends.
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (isXmlSpace(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int digit = base64Digit(c);
        // Any digit after a "=" is refused, so two padded texts run together, as in "QQ==QQ==", do
        // not pass.
        if (digit < 0 || padding > 0) return std::unexpected("<data> that is not Base64");
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        // Four 6-bit digits make three bytes: "TWFu" is 19, 22, 5, 46, which gives 77, 97, 110,
        // the text "Man".
        if (++count % 4 == 0) {
            bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
            bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
            bytes.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
        }
    }
    const int rest = count % 4;
    // One digit left over holds 6 bits, too few for a byte. Padding may be left out, but what is
    // there must complete the group: "QQ" and "QQ==" pass, "QQ=" does not.
    if (rest == 1 || padding > 2 || (padding > 0 && (rest + padding) % 4 != 0))
        return std::unexpected("<data> that is not Base64");
    // Two digits hold 12 bits, of which the low 4 are filler: "QQ" is 16, 16, so 1040 >> 4 gives
    // 65. Three digits hold 18 bits with 2 of filler.
    if (rest == 2) bytes.push_back(static_cast<std::uint8_t>(bits >> 4));
    if (rest == 3) {
        bytes.push_back(static_cast<std::uint8_t>(bits >> 10));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return bytes;
}

std::string elementName(pugi::xml_node node) { return "<" + std::string(node.name()) + ">"; }

// Keeps no state of its own. value() picks the reader for an element's name, and array() and
// dictionary() call value() again for what they hold. The nodes are handles into the pugixml
// document, which must stay alive during the walk.
class XmlReader {
  public:
    Result<PlistValue> document(const pugi::xml_document& document, const PlistShape& shape) {
        auto top = elements(document, "");
        if (!top) return std::unexpected(top.error());
        // The parse options keep no nodes for the XML declaration, the DOCTYPE or comments, so
        // these do not count against the one element allowed here.
        if (top->size() != 1 || std::string_view(top->front().name()) != "plist")
            return failure("", "not one <plist> document");
        auto values = elements(top->front(), "");
        if (!values) return std::unexpected(values.error());
        if (values->size() != 1) return failure("", "<plist> holds not exactly one value");
        return value(values->front(), shape, "", 0);
    }

  private:
    // The value of `node` below `depth` containers, built as far as `shape` reaches; `where`
    // is its key path.
    Result<PlistValue> value(pugi::xml_node node, const PlistShape& shape, const std::string& where,
                             std::size_t depth) {
        const std::string_view name = node.name();
        if (name == "true" || name == "false") return PlistValue(name == "true");
        // The root has depth 0, so a container there is level 1. The test comes before the descent
        // and so bounds the recursion; it also covers a container whose content `shape` leaves
        // unread.
        if (name == "array" || name == "dict") {
            // Named at no key path: it would be as long as the nesting.
            if (depth + 1 > kMaxPropertyListNesting)
                return failure("", "nested deeper than " + std::to_string(kMaxPropertyListNesting) +
                                       " levels");
            return name == "array" ? array(node, shape, where, depth + 1)
                                   : dictionary(node, shape, where, depth + 1);
        }
        // Tested before the text is taken, so an unknown element is reported by its name and not
        // for what it holds. It also leaves <data> as the one case for the end of this method.
        if (name != "string" && name != "integer" && name != "real" && name != "date" &&
            name != "data")
            return failure(where, elementName(node) + " is not a property-list value");
        auto text = textOf(node, where);
        if (!text) return std::unexpected(text.error());
        // Kept exactly, with leading and trailing white space; the scalars below ignore it.
        if (name == "string") return PlistValue(std::move(*text));
        if (name == "integer") {
            // The parsing helpers know only the text, so the key path is added to their message
            // here.
            auto number = parseInteger(*text);
            if (!number) return failure(where, number.error());
            return PlistValue(*number);
        }
        if (name == "real") {
            auto number = parseReal(*text);
            if (!number) return failure(where, number.error());
            return PlistValue(*number);
        }
        if (name == "date") {
            auto seconds = plistDateFromText(trimmed(*text));
            if (!seconds)
                return failure(where,
                               quotedExcerpt(*text) + " is not a date in the years 1 to 9999");
            return PlistValue(PlistValue::Date{*seconds});
        }
        auto bytes = parseData(*text);
        if (!bytes) return failure(where, bytes.error());
        return PlistValue(std::move(*bytes));
    }

    Result<PlistValue> array(pugi::xml_node node, const PlistShape& shape, const std::string& where,
                             std::size_t depth) {
        PlistValue::Array array;
        // No shape for the elements means that the caller does not want them. The array comes back
        // empty and its content is not checked, so an empty result does not prove an empty
        // <array>.
        if (shape.each == nullptr) return PlistValue(std::move(array));
        auto items = elements(node, where);
        if (!items) return std::unexpected(items.error());
        for (pugi::xml_node item : *items) {
            // The size so far is the index of this item, as each earlier one was appended or ended
            // the loop: the second item under "a" is named "a.1".
            auto element =
                value(item, *shape.each, childPath(where, std::to_string(array.size())), depth);
            if (!element) return element;
            array.push_back(std::move(*element));
        }
        return PlistValue(std::move(array));
    }

    Result<PlistValue> dictionary(pugi::xml_node node, const PlistShape& shape,
                                  const std::string& where, std::size_t depth) {
        PlistValue::Dict dict;
        // As for arrays, a dictionary of which nothing is wanted comes back empty and unchecked.
        if (shape.each == nullptr && shape.keys.empty()) return PlistValue(std::move(dict));
        auto items = elements(node, where);
        if (!items) return std::unexpected(items.error());
        // Children come in pairs, with a <key> at each even index and its value right after it.
        for (std::size_t i = 0; i < items->size(); i += 2) {
            const pugi::xml_node keyNode = (*items)[i];
            if (std::string_view(keyNode.name()) != "key")
                return failure(where, "expected <key> in <dict>, found " + elementName(keyNode));
            // Must precede the access to i + 1 below, which would run past the end for a last key
            // without a value.
            if (i + 1 == items->size()) return failure(where, "<key> without a value");
            auto key = textOf(keyNode, where);
            if (!key) return std::unexpected(key.error());
            const PlistShape* entry = shape.entry(*key);
            // The value of an unwanted key is skipped unread, so a malformed one there does not
            // fail the document.
            if (entry == nullptr) continue;
            auto item = value((*items)[i + 1], *entry, childPath(where, *key), depth);
            if (!item) return item;
            // A key that occurs twice keeps its last value. The key is moved only here, after the
            // path above has used it.
            dict.insert_or_assign(std::move(*key), std::move(*item));
        }
        return PlistValue(std::move(dict));
    }

    // The element children of `node`; text between them other than white space is an error.
    static Result<std::vector<pugi::xml_node>> elements(pugi::xml_node node,
                                                        std::string_view where) {
        std::vector<pugi::xml_node> found;
        for (pugi::xml_node child : node.children()) {
            // White space between elements arrives as text nodes, because the parser is told to
            // keep it, and is passed over. A CDATA section is refused even when blank, and so is a
            // reference such as "&#32;", which is still unresolved here.
            if (child.type() == pugi::node_element) {
                found.push_back(child);
            } else if (!trimmed(child.value()).empty() || child.type() == pugi::node_cdata) {
                return failure(where, "text outside a value");
            }
        }
        return found;
    }

    // The text of a scalar element: its text (references resolved) and CDATA pieces, joined.
    static Result<std::string> textOf(pugi::xml_node node, std::string_view where) {
        // The pieces are joined because a comment or a CDATA section can split one text. An
        // element without children gives empty text: valid for <string> and <data>, an error later
        // for a number.
        std::string text;
        for (pugi::xml_node child : node.children()) {
            if (child.type() == pugi::node_cdata) {
                // CDATA is literal, so "&lt;" in it stays four characters and must not go through
                // appendResolved.
                text += child.value();
            } else if (child.type() != pugi::node_pcdata) {
                return failure(where, elementName(node) + " holds an element");
            } else if (auto resolved = appendResolved(text, child.value()); !resolved) {
                return failure(where, resolved.error());
            }
        }
        return text;
    }
};

// All methods append to `out_`, in document order. After a failure it holds a partial document,
// which is not handed out.
class XmlWriter {
  public:
    Result<std::string> document(const PlistValue& root) {
        // Assigned and not appended, so text from an earlier call cannot remain in front.
        out_ =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n";
        if (auto written = value(root, "", 0); !written) return std::unexpected(written.error());
        out_ += "</plist>\n";
        // A member is not moved by a plain return, so without std::move the whole text would be
        // copied.
        return std::move(out_);
    }

  private:
    // Writes `node` below `depth` containers, indented by as many tabs, through its line end.
    Result<void> value(const PlistValue& node, std::string_view where, std::size_t depth) {
        // Written before the type is known; each branch then only has to finish the line. get()
        // gives null for every type but the one held, so one branch runs.
        out_.append(depth, '\t');
        if (const auto* text = node.get<std::string>()) {
            // Refused, not escaped: XML 1.0 forbids these characters as references too, and the
            // reader above would reject "&#1;".
            if (auto problem = forbidden(*text))
                return failure(where, "a string holding " + *problem +
                                          ", which an XML property list cannot carry");
            out_ += "<string>";
            escaped(*text);
            out_ += "</string>\n";
        } else if (const auto* flag = node.get<bool>()) {
            out_ += *flag ? "<true/>\n" : "<false/>\n";
        } else if (const auto* number = node.get<std::int64_t>()) {
            out_ += "<integer>" + std::to_string(*number) + "</integer>\n";
        } else if (const auto* real = node.get<double>()) {
            out_ += "<real>" + realText(*real) + "</real>\n";
        } else if (const auto* date = node.get<PlistValue::Date>()) {
            // A date with a fraction of a second is an error and is not rounded, so writing does
            // not quietly change a value.
            auto text = plistDateText(date->seconds);
            if (!text)
                return failure(where,
                               "a date that is not a whole second within the years 1 to 9999, "
                               "which an XML property list cannot carry exactly");
            out_ += "<date>" + *text + "</date>\n";
        } else if (const auto* data = node.get<PlistValue::Data>()) {
            out_ += "<data>" + base64(*data) + "</data>\n";
        } else if (depth + 1 > kMaxPropertyListNesting) {
            // Scalars have been handled by now, so one inside the deepest permitted container is
            // still written. The reader counts levels the same way.
            return failure(
                "", "nested deeper than " + std::to_string(kMaxPropertyListNesting) + " levels");
        } else if (const auto* array = node.get<PlistValue::Array>()) {
            if (array->empty()) {
                out_ += "<array/>\n";
                return {};
            }
            out_ += "<array>\n";
            // An item's error already names its full path, so it is passed up unchanged.
            for (std::size_t i = 0; i < array->size(); ++i)
                if (auto written =
                        value((*array)[i], childPath(where, std::to_string(i)), depth + 1);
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
                // Reported at the path of the dictionary, which keeps the forbidden character
                // itself out of the message.
                if (auto problem = forbidden(key))
                    return failure(where, "a key holding " + *problem +
                                              ", which an XML property list cannot carry");
                out_.append(depth + 1, '\t');
                out_ += "<key>";
                escaped(key);
                out_ += "</key>\n";
                // The value goes on its own line at the same indentation as its key.
                if (auto written = value(item, childPath(where, key), depth + 1); !written)
                    return written;
            }
            close("</dict>\n", depth);
        }
        return {};
    }

    // The shortest text that reads back as the same number; "nan", "inf" or "-inf" otherwise.
    static std::string realText(double value) {
        // to_chars may add a sign or a payload to a NaN, so all of them get one spelling here.
        if (std::isnan(value)) return "nan";
        char buffer[64];
        // Without a precision, to_chars gives the shortest exact form: 0.1 gives "0.1" and 1.0
        // gives "1". The <real> tag, not the digits, keeps such a value from reading back as an
        // integer.
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
        return error == std::errc() ? std::string(buffer, end) : std::string("nan");
    }

    static std::string base64(const PlistValue::Data& data) {
        constexpr char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        for (std::size_t i = 0; i < data.size(); i += 3) {
            // The bytes in this group: 3, or 1 or 2 at the end. The missing ones count as zero
            // bits.
            const std::size_t n = std::min<std::size_t>(3, data.size() - i);
            std::uint32_t bits = static_cast<std::uint32_t>(data[i]) << 16;
            if (n > 1) bits |= static_cast<std::uint32_t>(data[i + 1]) << 8;
            if (n > 2) bits |= data[i + 2];
            // n bytes fill n + 1 digits and "=" takes the other places. A single byte 65 gives
            // bits 0x410000, whose first two digits are 16 and 16, so the text is "QQ==".
            for (std::size_t k = 0; k < 4; ++k)
                text += k <= n ? kDigits[(bits >> (18 - 6 * k)) & 0x3F] : '=';
        }
        return text;
    }

    // Takes the depth of the container itself, so the end tag lines up with its start tag.
    void close(std::string_view tag, std::size_t depth) {
        out_.append(depth, '\t');
        out_ += tag;
    }

    void escaped(std::string_view text) {
        // Going byte by byte is sound in UTF-8, since the bytes of a longer character are all 0x80
        // or above and match no case here.
        for (char c : text) {
            switch (c) {
                case '&':
                    out_ += "&amp;";
                    break;
                case '<':
                    out_ += "&lt;";
                    break;
                // XML does not allow "]]>" in plain text, and escaping every ">" rules it out.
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

Result<PlistValue> readXmlPropertyList(std::string_view bytes, const PlistShape& shape) {
    // Checked over the whole document, as an XML parser does: comments and unread values too.
    if (auto problem = forbidden(bytes)) return failure("", "not a property list: " + *problem);
    pugi::xml_document document;
    // References are resolved by the reader itself: pugixml keeps unknown entities as text and
    // cuts a text at "&#0;".
    const unsigned options = pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata;
    // pugixml parses its own copy, so `bytes` stays unchanged. parse_ws_pcdata keeps a string made
    // only of spaces, and parse_eol turns carriage returns into line feeds.
    const pugi::xml_parse_result parsed =
        document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_utf8);
    if (!parsed)
        return failure("", std::string("not a property list: ") + parsed.description() +
                               " at byte " + std::to_string(parsed.offset));
    return XmlReader().document(document, shape);
}

// Each call has its own writer. A value that XML cannot carry gives an error and no partial text.
Result<std::string> writeXmlPropertyList(const PlistValue& value) {
    return XmlWriter().document(value);
}

}  // namespace quillary::platform
