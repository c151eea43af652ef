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

namespace {
// Where the document type declaration at `at` ends as the XML reader reads it: at the ">" that
// closes its "<!", with the "<!" declarations inside it nested, quoted text, comments and
// processing instructions skipped, and "<![" sections to their "]]>". Its "[" and "]" do not
// count: text that only looks like the end of an internal subset does not end it. At anything
// the reader refuses there (a tag), the text after is scanned as markup again.
std::size_t doctypeEnd(std::string_view xml, std::size_t at) {
    const auto past = [&](std::size_t from, std::string_view end) {
        const std::size_t found = xml.find(end, from);
        return found == std::string_view::npos ? xml.size() : found + end.size();
    };
    std::size_t depth = 0;
    std::size_t i = at + 2;
    while (i < xml.size()) {
        const std::string_view rest = xml.substr(i);
        if (rest.starts_with("<![")) {
            std::size_t sections = 0;
            for (i += 3; i < xml.size();) {
                if (xml.substr(i).starts_with("<![")) {
                    ++sections;
                    i += 3;
                } else if (xml.substr(i).starts_with("]]>")) {
                    i += 3;
                    if (sections-- == 0) break;
                } else {
                    ++i;
                }
            }
        } else if (rest.starts_with("<!--")) {
            i = past(i + 4, "-->");
        } else if (rest.starts_with("<!")) {
            ++depth;
            i += 2;
        } else if (rest.starts_with("<?")) {
            i = past(i + 2, "?>");
        } else if (rest.front() == '<') {
            return i;
        } else if (rest.front() == '"' || rest.front() == '\'') {
            const std::size_t close = xml.find(rest.front(), i + 1);
            i = close == std::string_view::npos ? xml.size() : close + 1;
        } else if (rest.front() == '>') {
            ++i;
            if (depth-- == 0) return i;
        } else {
            ++i;
        }
    }
    return i;
}
}  // namespace

MarkupBounds markupBounds(std::string_view xml, std::size_t itemLimit, std::size_t depthLimit) {
    MarkupBounds bounds;
    bounds.itemLimit = itemLimit;
    bounds.depthLimit = depthLimit;
    const char* data = xml.data();
    const std::size_t size = xml.size();
    // The position after `end` found from `from`, or the end of the text.
    const auto past = [&](std::size_t from, std::string_view end) {
        const std::size_t at = xml.find(end, from);
        return at == std::string_view::npos ? size : at + end.size();
    };
    std::size_t depth = 0;
    std::size_t i = 0;
    while (i < size && bounds.items <= itemLimit && bounds.depth <= depthLimit) {
        const void* open = std::memchr(data + i, '<', size - i);
        if (!open) break;
        i = static_cast<std::size_t>(static_cast<const char*>(open) - data);
        const std::string_view rest = xml.substr(i);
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
            i = doctypeEnd(xml, i);
        } else if (rest.starts_with("</")) {
            if (depth > 0) --depth;
            i = past(i + 2, ">");
        } else {
            ++bounds.items;
            ++depth;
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
            i = j + 1;
        }
    }
    return bounds;
}

}  // namespace quillary
