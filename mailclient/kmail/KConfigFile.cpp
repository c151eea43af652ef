#include "mailclient/kmail/KConfigFile.h"

#include <algorithm>

namespace quillary::mailclient::kmail {

namespace {

constexpr std::string_view kBlank = " \t\r\n\v\f";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does (as KConfig checks
// it: a lead byte, its continuation bytes, no overlong two-byte form).
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4;
    else
        return 0;
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return 0;
    return length;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

KConfigFile::Line KConfigFile::parseLine(std::string text, const std::string& group) {
    Line line;
    line.group = group;
    const std::string_view content = trimmed(text);
    if (content.empty() || content.front() == '#') {
    } else if (content.front() == '[') {
        const auto close = content.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            line.kind = Kind::group;
            line.group = std::string(content.substr(1, close - 1));
        }
    } else if (const auto equals = text.find('='); equals != std::string::npos) {
        line.kind = Kind::entry;
        line.key = std::string(trimmed(std::string_view(text).substr(0, equals)));
        line.valueStart = equals + 1;
    }
    line.text = std::move(text);
    return line;
}

KConfigFile KConfigFile::parse(std::string_view text) {
    KConfigFile file;
    file.finalNewline_ = text.empty() || text.back() == '\n';
    std::string group;
    while (!text.empty()) {
        const auto end = text.find('\n');
        Line line = parseLine(std::string(text.substr(0, end)), group);
        if (line.kind == Kind::group) group = line.group;
        file.lines_.push_back(std::move(line));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return file;
}

std::string KConfigFile::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].text;
        if (i + 1 < lines_.size() || finalNewline_) out += '\n';
    }
    return out;
}

std::vector<std::string> KConfigFile::groups() const {
    std::vector<std::string> names;
    for (const Line& line : lines_) {
        if (line.kind == Kind::other) continue;
        if (std::find(names.begin(), names.end(), line.group) == names.end())
            names.push_back(line.group);
    }
    return names;
}

std::optional<std::size_t> KConfigFile::find(std::string_view group, std::string_view key) const {
    for (std::size_t i = lines_.size(); i-- > 0;)
        if (lines_[i].kind == Kind::entry && lines_[i].group == group && lines_[i].key == key)
            return i;
    return std::nullopt;
}

std::optional<std::string> KConfigFile::value(std::string_view group, std::string_view key) const {
    const auto at = find(group, key);
    if (!at) return std::nullopt;
    const Line& line = lines_[*at];
    return unescape(trimmed(std::string_view(line.text).substr(line.valueStart)));
}

void KConfigFile::set(std::string_view group, std::string_view key, std::string_view value) {
    const std::string escaped = escape(value);
    if (const auto at = find(group, key)) {
        Line& line = lines_[*at];
        const bool carriageReturn = line.text.ends_with('\r');
        line.text = line.text.substr(0, line.valueStart) + escaped + (carriageReturn ? "\r" : "");
        // KConfig reads the last of repeated keys; the earlier ones would only mislead.
        for (std::size_t i = *at; i-- > 0;)
            if (lines_[i].kind == Kind::entry && lines_[i].group == group && lines_[i].key == key)
                lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    std::string text = std::string(key) + "=" + escaped;
    // After the group's last entry (or its header), so that blank lines stay between groups.
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].group == group && lines_[i].kind != Kind::other) last = i;
    if (!last && group.empty()) {
        lines_.insert(lines_.begin(), parseLine(std::move(text), ""));
        if (lines_.size() == 1) finalNewline_ = true;
        return;
    }
    if (last) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*last + 1),
                      parseLine(std::move(text), std::string(group)));
        return;
    }
    if (!lines_.empty()) {
        if (!trimmed(lines_.back().text).empty())
            lines_.push_back(parseLine("", lines_.back().group));
    }
    lines_.push_back(parseLine("[" + std::string(group) + "]", std::string(group)));
    lines_.push_back(parseLine(std::move(text), std::string(group)));
    finalNewline_ = true;
}

void KConfigFile::remove(std::string_view group, std::string_view key) {
    std::erase_if(lines_, [&](const Line& line) {
        return line.kind == Kind::entry && line.group == group && line.key == key;
    });
}

std::string KConfigFile::escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        const bool edge = i == 0 || i + 1 == value.size();
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            case ' ':
                out += edge ? "\\s" : " ";
                break;
            default: {
                const std::size_t length = utf8Length(value, i);
                if (length == 0 || static_cast<unsigned char>(c) < 0x20) {
                    constexpr char kHex[] = "0123456789abcdef";
                    const auto byte = static_cast<unsigned char>(c);
                    out += "\\x";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xf];
                    break;
                }
                out.append(value.substr(i, length));
                i += length;
                continue;
            }
        }
        ++i;
    }
    return out;
}

std::string KConfigFile::unescape(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\' || i + 1 == escaped.size()) {
            out += escaped[i];
            continue;
        }
        const char next = escaped[++i];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x':
                if (i + 2 < escaped.size() && hexDigit(escaped[i + 1]) >= 0 &&
                    hexDigit(escaped[i + 2]) >= 0) {
                    out +=
                        static_cast<char>(hexDigit(escaped[i + 1]) * 16 + hexDigit(escaped[i + 2]));
                    i += 2;
                    break;
                }
                [[fallthrough]];
            default:
                // Not an escape KConfig knows (";" and "," of lists among them): kept as written.
                out += '\\';
                out += next;
        }
    }
    return out;
}

}  // namespace quillary::mailclient::kmail
