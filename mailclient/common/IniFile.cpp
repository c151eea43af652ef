/*
 * Turns INI text into a list of groups and lines, answers lookups on it and puts the text together
 * again. parse() keeps each line as read and, for an entry, its key and value too; parts_ maps a
 * group's name to its places in groups_, and lookups by name go through it. set() and setLine()
 * change the line that counts or get a new one from addEntry(), and text() builds an entry from
 * key and value only when its raw is empty. Places in groups_ must not shift, so groups are
 * appended at the end or emptied where they stand.
 */
#include "mailclient/common/IniFile.h"

#include <algorithm>

#include "platform/Files.h"

namespace quillary::mailclient::common {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Drops spaces and tabs only: a CR that is part of the line's text has to survive.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view leadingTrimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, so neither counts as a lead byte.
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4;
    else
        return 0;
    // Checked before the loop, which would otherwise read past the end of a sequence that is cut
    // off.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return 0;
    return length;
}

// Appends the escape both escaping dialects write for `c` (line breaks and the backslash);
// false when `c` has none.
bool appendLineEscape(std::string& out, char c) {
    switch (c) {
        case '\n':
            out += "\\n";
            return true;
        case '\r':
            out += "\\r";
            return true;
        case '\\':
            out += "\\\\";
            return true;
        default:
            return false;
    }
}

// KConfig's escaped form of a value: what escaped() gives, with blanks protected at both ends
// and "\xNN" for the other control characters and for bytes that are not UTF-8.
std::string kconfigEscaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        // Only the outermost blank at each end needs an escape, since a reader's trimming stops
        // there: "  a " becomes "\s a\s".
        const bool edge = i == 0 || i + 1 == value.size();
        if (appendLineEscape(out, c)) {
            ++i;
            continue;
        }
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case ' ':
                out += edge ? "\\s" : " ";
                break;
            default: {
                // A byte that begins no sequence is escaped alone: 0xE9 followed by "a" becomes
                // "\xe9a", which reads back right because exactly two digits are taken.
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
                // The index is already past the sequence, so the increment below must be skipped.
                continue;
            }
        }
        ++i;
    }
    return out;
}

// Undoes escaped() and kconfigEscaped(), with hexEscapes set for the latter. A backslash that ends
// the text is kept.
std::string unescaped(std::string_view text, bool hexEscapes) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            case 'x':
                // Here i is on the "x", so the digits are at i + 1 and i + 2. "\x41" gives 4 * 16
                // + 1 = 65, an "A"; when a digit is missing or wrong, "\x" stays as text.
                if (hexEscapes && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                    hexDigit(text[i + 2]) >= 0) {
                    out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
                    i += 2;
                    break;
                }
                [[fallthrough]];
            default:  // not an escape of a single value (a list's "\;"): kept as it stands
                out += '\\';
                out += text[i];
        }
    }
    return out;
}

// A run of leading blanks is escaped one by one: "  a b " becomes "\s\sa b ". The trailing blank
// needs no escape, as parse() keeps it in this dialect.
std::string escaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    bool leading = true;  // leading blanks would be dropped by a reader
    for (const char c : value) {
        if (leading && c == ' ') {
            out += "\\s";
            continue;
        }
        if (leading && c == '\t') {
            out += "\\t";
            continue;
        }
        leading = false;
        if (!appendLineEscape(out, c)) out += c;
    }
    return out;
}

}  // namespace

// Cuts one line per turn off the front of the text; the pieces are views and are copied into
// strings to be kept. current points into groups_, which may move as it grows, so it is set again
// after each push_back.
IniFile IniFile::parse(std::string_view text, Dialect dialect) {
    IniFile ini(dialect);
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
        ini.byteOrderMark_ = true;
    }
    // Noted before the loop uses up the text. Empty text counts as ended, so what is added to it
    // later gets its line end.
    ini.endsWithNewline_ = text.empty() || text.ends_with('\n');
    if (const std::size_t first = text.find('\n'); first != std::string_view::npos)
        ini.newline_ = first > 0 && text[first - 1] == '\r' ? "\r\n" : "\n";
    Group* current = nullptr;
    // Parsing goes on after a fault, so the rest can still be looked up and written.
    const auto fault = [&](std::size_t number, std::string what) {
        if (ini.fault_.empty()) ini.fault_ = "line " + std::to_string(number) + " " + what;
    };
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::string lineEnd = raw.ends_with('\r') ? "\r\n" : "\n";
        // The last line gets a line end in store, so that a line added after it starts on its own;
        // text() takes the end off whichever line is then last.
        if (end == std::string_view::npos) {
            // The last line's end is what text() ends the file with: nothing, or a lone CR.
            lineEnd = ini.newline_;
            if (raw.ends_with('\r')) ini.lastLineEnd_ = "\r";
        }
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const std::string_view line = trimmed(raw);
        if (current == nullptr) {  // lines before the first group belong to none
            // Made even when the first line is a header, so the first group of any text that is
            // not empty is a nameless one.
            ini.groups_.push_back({{}, false, {}, {}, {}});
            current = &ini.groups_.back();
        }
        const bool comment = line.empty() || line.front() == '#' ||
                             (dialect == Dialect::plain && line.front() == ';');
        if (comment) {
            current->lines.push_back({false, {}, std::string(raw), {}, lineEnd});
            continue;
        }
        if (line.front() == '[') {
            // "[a][b]" is the group "a][b" in KConfig's files and "a" in the others, where the
            // rest survives in the header line only.
            const std::size_t close =
                dialect == Dialect::kconfig ? line.rfind(']') : line.find(']');
            if (close == std::string_view::npos) {
                // What follows a broken header belongs to no group either.
                fault(number, "is a group without its \"]\"");
                // Entries below the broken header are stored here and written back, but no lookup
                // by name reaches them.
                ini.groups_.push_back(
                    {{}, false, {}, {}, {{false, {}, std::string(raw), {}, lineEnd}}});
                current = &ini.groups_.back();
                continue;
            }
            // A repeated group continues the first, in the lines where it stands.
            ini.parts_[std::string(line.substr(1, close - 1))].push_back(ini.groups_.size());
            // The index noted just before is the place this push_back fills, so the two steps must
            // keep their order.
            ini.groups_.push_back(
                {std::string(line.substr(1, close - 1)), true, std::string(raw), lineEnd, {}});
            current = &ini.groups_.back();
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            fault(number, "is not a group, an entry or a comment");
            current->lines.push_back({false, {}, std::string(raw), {}, lineEnd});
            continue;
        }
        if (!current->named) fault(number, "is an entry outside any group");
        // A key file's value keeps its trailing blanks; KConfig drops them, as plain files do.
        const std::string_view rest = dialect != Dialect::keyFile
                                          ? trimmed(line.substr(equals + 1))
                                          : leadingTrimmed(raw.substr(raw.find('=') + 1));
        // The line as read holds at least the "=", so it is not empty; an empty raw can therefore
        // mark an entry to be built anew.
        current->lines.push_back({true, std::string(trimmed(line.substr(0, equals))),
                                  std::string(rest), std::string(raw), lineEnd});
    }
    return ini;
}

platform::Result<IniFile> IniFile::read(const std::filesystem::path& file, Dialect dialect,
                                        std::size_t limit) {
    auto text = platform::readWholeFile(file, limit);
    if (!text) return std::unexpected(text.error());
    return parse(*text, dialect);
}

platform::Result<IniFile> IniFile::load(const std::filesystem::path& file, Dialect dialect,
                                        std::size_t limit) {
    // exists() sets this only when the file could not be examined; then it is not taken for
    // missing, and read() decides.
    std::error_code missing;
    if (!std::filesystem::exists(file, missing) && !missing) return IniFile(dialect);
    auto ini = read(file, dialect, limit);
    if (!ini) return std::unexpected(ini.error());
    if (!ini->fault().empty())
        return std::unexpected(
            platform::Error{0, file.string(), "is not a key file: " + ini->fault()});
    return ini;
}

// The shared empty list lets callers loop over a missing group's parts without a test of their
// own.
const std::vector<std::size_t>& IniFile::partsOf(std::string_view group) const {
    static const std::vector<std::size_t> none;
    const auto found = parts_.find(group);
    return found == parts_.end() ? none : found->second;
}

IniFile::Group* IniFile::find(std::string_view group) {
    const auto& parts = partsOf(group);
    return parts.empty() ? nullptr : &groups_[parts.front()];
}

const IniFile::Group* IniFile::find(std::string_view group) const {
    return const_cast<IniFile*>(this)->find(group);
}

// Searches backwards, so the first hit is the entry that counts: of "k=1" and a later "k=2", the
// second. The pointer holds until lines are added to or removed from that group.
IniFile::Line* IniFile::findEntry(std::string_view group, std::string_view key) {
    const auto& parts = partsOf(group);
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        auto& lines = groups_[*part].lines;
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            if (line->entry && line->key == key) return &*line;
    }
    return nullptr;
}

const IniFile::Line* IniFile::findEntry(std::string_view group, std::string_view key) const {
    return const_cast<IniFile*>(this)->findEntry(group, key);
}

// A repeated group is listed at its first part only. named is tested first because a nameless
// group may have no parts, and front() of an empty list is undefined.
std::vector<std::string> IniFile::groups() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i].named && partsOf(groups_[i].name).front() == i)
            names.push_back(groups_[i].name);
    return names;
}

bool IniFile::hasGroup(std::string_view group) const { return find(group) != nullptr; }

// Lines keep the file's form of a value, so it is unescaped on each call; in a plain file a
// backslash is just a backslash.
std::optional<std::string> IniFile::value(std::string_view group, std::string_view key) const {
    const Line* line = findEntry(group, key);
    if (line == nullptr) return std::nullopt;
    if (dialect_ == Dialect::plain) return line->text;
    return unescaped(line->text, dialect_ == Dialect::kconfig);
}

// A repeated key keeps the place where it first appeared, although value() gives its last value.
std::vector<std::string> IniFile::keys(std::string_view group) const {
    std::vector<std::string> keys;
    for (const std::size_t part : partsOf(group))
        for (const Line& line : groups_[part].lines)
            if (line.entry && std::find(keys.begin(), keys.end(), line.key) == keys.end())
                keys.push_back(line.key);
    return keys;
}

std::optional<std::string> IniFile::line(std::string_view group, std::string_view key) const {
    const Line* line = findEntry(group, key);
    if (line == nullptr) return std::nullopt;
    return line->raw.empty() ? line->key + "=" + line->text : line->raw;
}

// Meant for a key the group lacks, or it would stand there twice. The caller fills in the value;
// the empty line end makes text() use the file's. The reference holds until the group's lines
// change.
IniFile::Line& IniFile::addEntry(std::string_view group, std::string_view key) {
    const auto& parts = partsOf(group);
    Group* g = parts.empty() ? nullptr : &groups_[parts.back()];  // its last part
    if (g == nullptr) {
        // A blank line between groups, as the mail clients write them.
        auto last = std::find_if(groups_.rbegin(), groups_.rend(), [](const Group& kept) {
            // Groups that removeGroup() emptied write nothing, so they are passed over.
            return kept.named || !kept.lines.empty();
        });
        if (last != groups_.rend() && !last->lines.empty() &&
            !trimmed(last->lines.back().text).empty())
            last->lines.push_back({false, {}, {}, {}, {}});
        parts_[std::string(group)].push_back(groups_.size());
        groups_.push_back({std::string(group), true, {}, {}, {}});
        g = &groups_.back();
    }
    // After the group's last line that is not blank, so a blank line before the next stays.
    auto at = g->lines.end();
    // After "k=1" and two blank lines, the new entry goes right below "k=1". The entry test stops
    // the search at "k=", whose empty value would look like a blank line. A closing comment is not
    // blank, so the entry goes below it.
    while (at != g->lines.begin() && !std::prev(at)->entry && trimmed(std::prev(at)->text).empty())
        --at;
    return *g->lines.insert(at, {true, std::string(key), {}, {}, {}});
}

// Changes the entry that counts and leaves earlier repeats alone. Only the value is escaped:
// callers must encode what a group or key name cannot hold, and a plain file's value must have no
// line break.
void IniFile::set(std::string_view group, std::string_view key, std::string_view value) {
    const std::string text = dialect_ == Dialect::keyFile   ? escaped(value)
                             : dialect_ == Dialect::kconfig ? kconfigEscaped(value)
                                                            : std::string(value);
    Line* line = findEntry(group, key);
    if (line == nullptr) line = &addEntry(group, key);
    line->text = text;
    // Makes text() build the line from key and value; its line end stays.
    line->raw.clear();
}

// Splits the value off by the dialect's rule in parse(), so value() agrees with the line kept.
// Without a "=" the value is empty.
void IniFile::setLine(std::string_view group, std::string_view key, std::string_view text) {
    Line* line = findEntry(group, key);
    if (line == nullptr) line = &addEntry(group, key);
    const std::size_t equals = text.find('=');
    line->text =
        std::string(equals == std::string_view::npos
                        ? std::string_view()
                        : (dialect_ != Dialect::keyFile ? trimmed(text.substr(equals + 1))
                                                        : leadingTrimmed(text.substr(equals + 1))));
    line->raw = std::string(text);
}

// Removes the repeats in all parts, as an earlier one would otherwise become the value that
// counts. The header stays even when no entry is left.
void IniFile::remove(std::string_view group, std::string_view key) {
    for (const std::size_t part : partsOf(group))
        std::erase_if(groups_[part].lines,
                      [&](const Line& line) { return line.entry && line.key == key; });
}

// The name leaves parts_ last, since the loop reads the list stored there. A later set() with this
// name makes a new group at the end.
void IniFile::removeGroup(std::string_view group) {
    const auto found = parts_.find(group);
    if (found == parts_.end()) return;
    // Each part is left empty and nameless, which writes nothing: no other group moves.
    for (const std::size_t part : found->second) groups_[part] = Group{{}, false, {}, {}, {}};
    parts_.erase(found);
}

std::string IniFile::text() const {
    std::string out = byteOrderMark_ ? "\xEF\xBB\xBF" : "";
    std::size_t lastStart = out.size();  // where the last line and its end begin
    std::size_t lastEnd = out.size();
    // Stays false when every group is empty: there is then no last line to take an end from.
    bool wrote = false;
    const auto add = [&](std::string_view line, const std::string& end) {
        lastStart = out.size();
        out += line;
        lastEnd = out.size();
        wrote = true;
        // A line's own last CR would be read as part of a CR LF line end.
        out += line.ends_with('\r') ? "\r\n" : end.empty() ? newline_ : end;
    };
    for (const Group& g : groups_) {
        // The header as read keeps what stood around the brackets; a new group's is made from its
        // name.
        if (g.named) add(g.header.empty() ? "[" + g.name + "]" : g.header, g.end);
        for (const Line& line : g.lines) {
            if (line.entry && line.raw.empty())
                add(line.key + "=" + line.text, line.end);
            else
                add(line.entry ? line.raw : line.text, line.end);
        }
    }
    // A file that ended without a line end still does, unless its last line is blank (it would
    // go with its end) and the file did not end with a lone CR.
    if (!endsWithNewline_ && wrote && (lastEnd > lastStart || !lastLineEnd_.empty())) {
        // For "[a]\nk=1" the loop wrote 8 bytes and lastEnd is 7, so just the added line feed
        // goes.
        out.resize(lastEnd);
        // A last line's own CR needs one after it, which a reader takes for the line end.
        if (!lastLineEnd_.empty() || out.ends_with('\r')) out += '\r';
    }
    return out;
}

// A fault does not stop the write: lines that mean nothing go back as they were.
platform::Result<void> IniFile::write(const std::filesystem::path& file) const {
    return platform::writeFileAtomically(file, text());
}

}  // namespace quillary::mailclient::common
