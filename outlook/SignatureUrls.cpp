/*
 * Scans HTML text in one pass from left to right, without building a document tree.
 * firstRelativeUrl() tracks whether it is inside a tag; at an "=" there it finds where the
 * attribute name before it ends and how far the value after it reaches. attributeNamed() then
 * compares the name backwards from its end, and absolute() decides whether the value needs a base.
 */
#include "outlook/SignatureUrls.h"

#include <array>

#include "platform/Text.h"

namespace quillary {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether the URL has a scheme ("name:" before any "/", "?" or "#"), or needs no base.
bool absolute(std::string_view url) {
    while (!url.empty() && isSpace(url.front())) url.remove_prefix(1);
    // An empty value counts as needing no base.
    if (url.empty() || url.front() == '#') return true;
    if (!isAlpha(url.front())) return false;
    for (char c : url.substr(1)) {
        // "cid:x" ends here at its colon, while "img/a:b" meets the slash first and is relative.
        if (c == ':') return true;
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

// The name has to be in lower case, since only the HTML side is lowered; end is the position just
// past the name.
bool attributeNamed(std::string_view html, std::size_t end, std::string_view name) {
    if (end < name.size()) return false;
    const std::size_t start = end - name.size();
    for (std::size_t i = 0; i < name.size(); ++i)
        if (platform::asciiLower(html[start + i]) != name[i]) return false;
    // The whole attribute name: a blank or a quote before it, not "data-src".
    return start > 0 && (isSpace(html[start - 1]) || html[start - 1] == '"' ||
                         html[start - 1] == '\'' || html[start - 1] == '/');
}

}  // namespace

std::optional<std::string> firstRelativeUrl(std::string_view html) {
    static constexpr std::array<std::string_view, 4> kAttributes = {"src", "href", "background",
                                                                    "poster"};
    bool inTag = false;
    for (std::size_t at = 0; at < html.size(); ++at) {
        const char c = html[at];
        if (!inTag) {
            // Only a letter after "<" opens a tag, so "</a>", "<!--" and "a < b" do not.
            inTag = c == '<' && at + 1 < html.size() && isAlpha(html[at + 1]);
            continue;
        }
        if (c == '>') {
            inTag = false;
            continue;
        }
        if (c != '=') continue;
        std::size_t nameEnd = at;
        while (nameEnd > 0 && isSpace(html[nameEnd - 1])) --nameEnd;
        std::size_t value = at + 1;
        while (value < html.size() && isSpace(html[value])) ++value;
        std::size_t end = value;
        if (value < html.size() && (html[value] == '"' || html[value] == '\'')) {
            end = html.find(html[value], value + 1);
            // A quote that is not closed makes the rest of the text the value.
            if (end == std::string_view::npos) end = html.size();
            ++value;
        } else {
            while (end < html.size() && !isSpace(html[end]) && html[end] != '>') ++end;
        }
        const std::string_view url = html.substr(value, end - value);
        for (std::string_view name : kAttributes)
            if (attributeNamed(html, nameEnd, name) && !absolute(url)) return std::string(url);
        // Going on from the closing quote keeps a ">" inside quotes from closing the tag. Where
        // the value ended at a ">", this stops one before it, so that the loop's increment lands
        // on the ">" and leaves the tag.
        at = end < html.size() && html[end] != '>' ? end : end - 1;
    }
    return std::nullopt;
}

}  // namespace quillary
