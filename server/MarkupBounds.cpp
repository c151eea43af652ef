/*
 * Counts markup in one forward scan without building a tree, and words the refusal when a count is
 * past its limit. markupBounds jumps from one "<" to the next, skips each construct whole and
 * records the items and the deepest nesting; the caller then asks refusal() on the returned value.
 * Malformed input still ends the scan, as every branch moves the position forward.
 */
#include "server/MarkupBounds.h"

#include <cstring>

namespace quillary {

std::optional<std::string> MarkupBounds::refusal() const {
    if (items > itemLimit)
        return "Error: server response holds more than " + std::to_string(itemLimit) +
               " elements and attributes; it is not read";
    if (depth > depthLimit)
        return "Error: server response nests elements more than " + std::to_string(depthLimit) +
               " deep; it is not read";
    return std::nullopt;
}

MarkupBounds markupBounds(std::string_view xml, std::size_t itemLimit, std::size_t depthLimit) {
    MarkupBounds bounds;
    bounds.itemLimit = itemLimit;
    bounds.depthLimit = depthLimit;
    const char* data = xml.data();
    const std::size_t size = xml.size();
    // The position after `end` found from `from`, or the end of the text.
    const auto past = [&](std::size_t from, std::string_view end) {
        const std::size_t at = xml.find(end, from);
        // An unterminated construct swallows the rest of the text, which ends the scan.
        return at == std::string_view::npos ? size : at + end.size();
    };
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < size && bounds.items <= itemLimit && bounds.depth <= depthLimit) {
        const void* open = std::memchr(data + i, '<', size - i);
        if (!open) break;
        i = static_cast<std::size_t>(static_cast<const char*>(open) - data);
        const std::string_view rest = xml.substr(i);
        // The longer openers are tested before the bare "<!", which would match them too.
        if (rest.starts_with("<!--")) {
            ++bounds.items;
            i = past(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            ++bounds.items;
            i = past(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            ++bounds.items;
            i = past(i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // A document type declaration, its internal subset included.
            ++bounds.items;
            const std::size_t close = xml.find_first_of("[>", i);
            i = close == std::string_view::npos || xml[close] == '>' ? past(i, ">")
                                                                     : past(past(close, "]"), ">");
        } else if (rest.starts_with("</")) {
            // A stray end tag must not wrap the unsigned depth around.
            if (depth > 0) --depth;
            i = past(i + 2, ">");
        } else {
            ++bounds.items;
            ++depth;
            // A self-closing first element with the attribute b="1>2" adds 2 items and raises the
            // peak to 1; the quoted ">" does not end it, and depth then falls back to 0.
            if (depth > bounds.depth) bounds.depth = depth;
            // The tag, its attributes counted by their "=" outside quoted values.
            std::size_t j = i + 1;
            char quote = 0;
            for (; j < size; ++j) {
                const char c = data[j];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++bounds.items;
                } else if (c == '>') {
                    break;
                }
            }
            if (j < size && data[j - 1] == '/') --depth;  // an empty-element tag
            // Without a closing ">" j equals size, so i ends one past it and the loop stops.
            i = j + 1;
        }
    }
    return bounds;
}

}  // namespace quillary
