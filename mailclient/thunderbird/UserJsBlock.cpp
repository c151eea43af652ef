#include "mailclient/thunderbird/UserJsBlock.h"

#include <vector>

namespace quillary::mailclient::thunderbird {

namespace {

enum class Marker { none, begin, end };

std::string_view trimmed(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return line.substr(first, last - first + 1);
}

Marker markerOf(std::string_view line) {
    line = trimmed(line);
    if (line == kUserJsBlockBegin) return Marker::begin;
    if (line == kUserJsBlockEnd) return Marker::end;
    return Marker::none;
}

// The lines of user.js text, each with its line end, and which of them are the agent's (whole
// blocks and marker lines without their partner).
struct Lines {
    std::vector<std::string_view> text;
    std::vector<bool> agents;
    std::vector<std::size_t> offsets;
    std::size_t firstBlock = std::string_view::npos;  // the line that opens it
    bool addedLineEnd = false;                        // the notes of the first block
    bool addedFile = false;
    bool lastInFile = false;  // nothing of the user's own follows the first block
};

Lines scan(std::string_view userJs) {
    Lines lines;
    for (std::size_t at = 0; at < userJs.size();) {
        const std::size_t end = userJs.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? userJs.size() : end + 1;
        lines.text.push_back(userJs.substr(at, next - at));
        lines.offsets.push_back(at);
        at = next;
    }
    lines.agents.assign(lines.text.size(), false);
    std::size_t open = std::string_view::npos;
    for (std::size_t i = 0; i < lines.text.size(); ++i) {
        const Marker marker = markerOf(lines.text[i]);
        if (marker == Marker::begin) {
            open = i;  // an earlier begin without its end stays a stray marker
            lines.agents[i] = true;
        } else if (marker == Marker::end) {
            lines.agents[i] = true;
            if (open != std::string_view::npos) {
                for (std::size_t k = open; k <= i; ++k) lines.agents[k] = true;
                if (lines.firstBlock == std::string_view::npos) {
                    lines.firstBlock = open;
                    for (std::size_t k = open; k <= i; ++k) {
                        lines.addedLineEnd |= trimmed(lines.text[k]) == kUserJsBlockAddedLineEnd;
                        lines.addedFile |= trimmed(lines.text[k]) == kUserJsBlockAddedFile;
                    }
                }
                open = std::string_view::npos;
            }
        }
    }
    if (lines.firstBlock != std::string_view::npos) {
        lines.lastInFile = true;
        for (std::size_t i = lines.firstBlock; i < lines.text.size(); ++i)
            lines.lastInFile = lines.lastInFile && lines.agents[i];
    }
    return lines;
}

}  // namespace

bool agentCreatedFile(std::string_view userJs) { return scan(userJs).addedFile; }

std::optional<std::size_t> agentBlockOffset(std::string_view userJs) {
    const Lines lines = scan(userJs);
    if (lines.firstBlock == std::string_view::npos) return std::nullopt;
    return lines.offsets[lines.firstBlock];
}

std::string withAgentBlock(std::string_view userJs, std::string_view body, bool fileExists) {
    const Lines lines = scan(userJs);
    // The line ends of the user's own lines decide, not the agent's (which this call may take
    // out): so putting the same block in twice gives what putting it in once gave. A text of
    // one line ending in a bare CR becomes CR LF once the block's line feed follows.
    std::vector<std::string_view> own;
    for (std::size_t i = 0; i < lines.text.size(); ++i)
        if (!lines.agents[i]) own.push_back(lines.text[i]);
    const bool crlf = !own.empty() && (own.front().ends_with("\r\n") ||
                                       (own.size() == 1 && own.front().ends_with('\r')));
    const std::string_view eol = crlf ? "\r\n" : "\n";

    std::string result;
    for (std::size_t i = 0; i < lines.firstBlock && i < lines.text.size(); ++i)
        if (!lines.agents[i]) result.append(lines.text[i]);
    const bool hasBlock = lines.firstBlock != std::string_view::npos;
    // What the block notes it added: kept while it stays, taken back when it goes.
    const bool addedLineEnd =
        hasBlock ? lines.addedLineEnd : !result.empty() && result.back() != '\n';
    const bool addedFile = hasBlock ? lines.addedFile : !fileExists && userJs.empty();

    std::string block;
    if (!body.empty()) {
        block.append(kUserJsBlockBegin).append(eol);
        if (addedFile) block.append(kUserJsBlockAddedFile).append(eol);
        if (addedLineEnd) block.append(kUserJsBlockAddedLineEnd).append(eol);
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t end = body.find('\n', at);
            const std::size_t next = end == std::string_view::npos ? body.size() : end;
            std::string_view line = body.substr(at, next - at);
            if (line.ends_with('\r')) line.remove_suffix(1);
            block.append(line).append(eol);
            at = next + 1;
        }
        block.append(kUserJsBlockEnd).append(eol);
    }

    if (!hasBlock) {
        if (!block.empty()) {
            if (addedLineEnd) result.append(eol);
            result += block;
        }
        return result;
    }
    if (block.empty() && addedLineEnd && lines.lastInFile && result.ends_with('\n')) {
        result.pop_back();
        if (crlf && result.ends_with('\r')) result.pop_back();
    }
    result += block;
    for (std::size_t i = lines.firstBlock; i < lines.text.size(); ++i)
        if (!lines.agents[i]) result.append(lines.text[i]);
    return result;
}

}  // namespace quillary::mailclient::thunderbird
