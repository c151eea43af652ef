/*
 * Replaces the agent's marked block in the text of a user.js file and leaves the other lines byte
 * for byte as they were. The text is cut into lines, the lines belonging to the agent are flagged,
 * a new block is built from the body, and the rest is joined again around it. An empty body builds
 * no block, so the same call also removes an existing one.
 */
#include "tools/scriptobject/thunderbird/UserJsBlock.h"

#include <vector>

namespace quillary::thunderbird {

namespace {

enum class Marker { none, begin, end };

// Ignores blanks around the marker and the line end, so an indented marker or one ending in CRLF
// is still found. Other text on the same line makes it an ordinary line.
Marker markerOf(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos) return Marker::none;
    // For a bare "\r\n", first is 0 and last is npos, so the length wraps round to 0 and the line
    // becomes empty.
    line = line.substr(first, last - first + 1);
    if (line == kUserJsBlockBegin) return Marker::begin;
    if (line == kUserJsBlockEnd) return Marker::end;
    return Marker::none;
}

}  // namespace

std::string withAgentBlock(std::string_view userJs, std::string_view body) {
    std::vector<std::string_view> lines;  // each with its line end
    for (std::size_t at = 0; at < userJs.size();) {
        const std::size_t end = userJs.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? userJs.size() : end + 1;
        // The views point into userJs, and a last line without a line feed is kept too: "a\nb"
        // gives "a\n" and "b".
        lines.push_back(userJs.substr(at, next - at));
        at = next;
    }
    // The first line decides the line ends of the whole block; an empty file gets "\n".
    const std::string_view eol = !lines.empty() && lines.front().ends_with("\r\n") ? "\r\n" : "\n";

    // Which lines are the agent's: whole blocks and stray markers.
    std::vector<bool> agents(lines.size(), false);
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t firstBlock = kNone;
    std::size_t open = kNone;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Marker marker = markerOf(lines[i]);
        if (marker == Marker::begin) {
            open = i;  // an earlier begin without its end stays a stray marker
            agents[i] = true;
        } else if (marker == Marker::end) {
            agents[i] = true;
            if (open != kNone) {
                for (std::size_t k = open; k <= i; ++k) agents[k] = true;
                // Only the first complete block fixes where the new one goes; later ones are just
                // dropped.
                if (firstBlock == kNone) firstBlock = open;
                open = kNone;
            }
        }
    }

    std::string block;
    if (!body.empty()) {
        block.append(kUserJsBlockBegin).append(eol);
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t end = body.find('\n', at);
            const std::size_t next = end == std::string_view::npos ? body.size() : end;
            std::string_view line = body.substr(at, next - at);
            if (line.ends_with('\r')) line.remove_suffix(1);
            block.append(line).append(eol);
            // Steps over the line feed. After "a\n" this equals the size and ends the loop, so a
            // final line feed adds no empty line.
            at = next + 1;
        }
        block.append(kUserJsBlockEnd).append(eol);
    }

    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Without a complete block firstBlock is npos, which no index reaches, and the block is
        // appended after the loop instead.
        if (i == firstBlock) result += block;
        if (!agents[i]) result.append(lines[i]);
    }
    if (firstBlock == kNone && !block.empty()) {
        // Ends an unfinished last line, so that the begin marker does not land on the user's own
        // text.
        if (!result.empty() && result.back() != '\n') result.append(eol);
        result += block;
    }
    return result;
}

}  // namespace quillary::thunderbird
