// What the fuzz targets of INI files compare: a text's lines as a reader takes them, counted, so
// that a rewrite can be checked to keep every line it does not own byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::fuzz {

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

/// The lines of a text without their line ends (and without a byte-order mark).
inline std::vector<std::string> linesOf(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

/// Whether the line is a group's header, which a rewrite writes anew (a repeated group joins
/// the first, as the mail clients write them too).
inline bool isHeader(std::string_view line) {
    line = trimmed(line);
    return line.starts_with('[') && line.find(']') != std::string_view::npos;
}

/// Every line but the groups' headers, with how often it appears.
inline std::map<std::string, int> bodyLines(std::string_view text) {
    std::map<std::string, int> counted;
    for (std::string& line : linesOf(text))
        if (!isHeader(line)) ++counted[std::move(line)];
    return counted;
}

/// What is in `a` and not in `b`, counted.
inline std::vector<std::string> missingFrom(const std::map<std::string, int>& a,
                                            const std::map<std::string, int>& b) {
    std::vector<std::string> missing;
    for (const auto& [line, count] : a) {
        const auto there = b.find(line);
        for (int i = there == b.end() ? 0 : there->second; i < count; ++i) missing.push_back(line);
    }
    return missing;
}

/// The key of an entry line; empty for any other line.
inline std::string_view keyOf(std::string_view line) {
    const std::size_t equals = line.find('=');
    return equals == std::string_view::npos ? std::string_view() : trimmed(line.substr(0, equals));
}

/// The keys the lines of `text` name, at most `limit` of them, so that every value can be
/// compared in bounded time.
inline std::vector<std::string> keysOf(std::string_view text, std::size_t limit = 64) {
    std::vector<std::string> keys;
    for (const std::string& line : linesOf(text))
        if (line.find('=') != std::string::npos) keys.emplace_back(keyOf(line));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.size() > limit) keys.resize(limit);
    return keys;
}

/// Whether every line but the headers that one text has and the other has not is `allowed`.
inline bool onlyAllowedLinesDiffer(std::string_view before, std::string_view after,
                                   const std::function<bool(const std::string&)>& allowed) {
    const auto a = bodyLines(before);
    const auto b = bodyLines(after);
    for (const auto& line : missingFrom(a, b))
        if (!allowed(line)) return false;
    for (const auto& line : missingFrom(b, a))
        if (!allowed(line)) return false;
    return true;
}

}  // namespace quillary::fuzz
