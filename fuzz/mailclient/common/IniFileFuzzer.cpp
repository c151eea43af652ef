// Arbitrary bytes as an INI file of the mail clients (Thunderbird's plain files, Evolution's key
// files, KMail's KConfig files), read, edited once and written back: the text reads back as the
// same file, the edit reads back as made, and every line it did not touch stays byte for byte
// (the groups' headers are left out of that comparison).
//
// The first byte chooses the dialect (its value % 3) and the edit (/ 3 % 4: set, set in a new
// group, remove a key, remove a group). Then comes the file, up to "\0\xff"; after that the
// edit's group, key and value, separated by NUL bytes (the value takes the rest). Without them
// the edit is of "Inline Signature" in the file's first group, to the file's own text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/mailclient/common/IniLines.h"
#include "mailclient/common/IniFile.h"

using quillary::mailclient::common::IniFile;
using namespace quillary::fuzz;

namespace {

using Dialect = IniFile::Dialect;

// Every value of `groups` × `keys` in `a` and `b` is the same, but for `skipGroup`'s `skipKey`
// (or the whole group when `skipKey` is empty).
bool sameValues(const IniFile& a, const IniFile& b, const std::vector<std::string>& groups,
                const std::vector<std::string>& keys, std::string_view skipGroup,
                std::optional<std::string_view> skipKey) {
    for (std::size_t g = 0; g < groups.size() && g < 64; ++g) {
        if (groups[g] == skipGroup && !skipKey) continue;
        for (const std::string& key : keys)
            if (!(groups[g] == skipGroup && key == *skipKey) &&
                a.value(groups[g], key) != b.value(groups[g], key))
                return false;
    }
    return true;
}

// A group name the dialect can hold: a header line it reads back.
bool holdsGroup(Dialect dialect, std::string_view group) {
    return group.find_first_of("\n\r") == std::string_view::npos &&
           (dialect == Dialect::kconfig || group.find(']') == std::string_view::npos);
}

// A key the agent could give: one line, no "=", not read as a group or comment.
bool holdsKey(std::string_view key) {
    return !key.empty() && key.find_first_of("=\n\r") == std::string_view::npos &&
           trimmed(key) == key && key.front() != '[' && key.front() != '#' && key.front() != ';';
}

// A value the dialect can hold: the plain one has no escapes.
bool holdsValue(Dialect dialect, std::string_view value) {
    return dialect != Dialect::plain ||
           (value.find('\n') == std::string_view::npos && trimmed(value) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Dialect dialect = static_cast<Dialect>(data[0] % 3);
    const int edit = data[0] / 3 % 4;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::size_t cut = rest.find(std::string_view("\0\xff", 2));
    const std::string_view text = rest.substr(0, cut);
    const IniFile ini = IniFile::parse(text, dialect);
    const std::vector<std::string> groups = ini.groups();
    const std::vector<std::string> keys = keysOf(text);

    // Written back unchanged, it is the same file, and what it writes is a fixed point.
    const std::string written = ini.text();
    const IniFile again = IniFile::parse(written, dialect);
    if (again.text() != written || again.groups() != groups) std::abort();
    if (ini.fault().empty() != again.fault().empty()) std::abort();
    if (!sameValues(ini, again, groups, keys, {}, std::string_view())) std::abort();
    if (!missingFrom(bodyLines(text), bodyLines(written)).empty() ||
        !missingFrom(bodyLines(written), bodyLines(text)).empty())
        std::abort();

    std::string group = groups.empty() ? "Identity #0" : groups.front();
    std::string key = "Inline Signature";
    std::string value(text);
    if (cut != std::string_view::npos) {
        std::string_view edits = rest.substr(cut + 2);
        const std::size_t first = edits.find('\0');
        group = edits.substr(0, first);
        edits.remove_prefix(first == std::string_view::npos ? edits.size() : first + 1);
        const std::size_t second = edits.find('\0');
        key = edits.substr(0, second);
        edits.remove_prefix(second == std::string_view::npos ? edits.size() : second + 1);
        value = edits;
    }
    if (edit == 1) group += " (new)";
    if (dialect == Dialect::plain) value = std::string(trimmed(value.substr(0, value.find('\n'))));
    if (!holdsGroup(dialect, group) || !holdsKey(key) || !holdsValue(dialect, value)) return 0;

    IniFile changed = ini;
    std::optional<std::string_view> skipKey = key;
    if (edit <= 1) {
        changed.set(group, key, value);
    } else if (edit == 2) {
        changed.remove(group, key);
    } else {
        changed.removeGroup(group);
        skipKey.reset();
    }
    const std::string after = changed.text();
    const IniFile read = IniFile::parse(after, dialect);
    if (ini.fault().empty() && !read.fault().empty()) std::abort();
    if (!sameValues(ini, read, groups, keys, group, skipKey)) std::abort();

    // The lines the edit took out and put in.
    const auto before = bodyLines(text);
    const auto now = bodyLines(after);
    const auto removed = missingFrom(before, now);
    const auto added = missingFrom(now, before);
    switch (edit) {
        case 0:
        case 1: {
            if (read.value(group, key) != value) std::abort();
            // At most the key's old line goes; its new one comes, with a blank line before a
            // new group.
            if (removed.size() > 1 || added.size() > 2) std::abort();
            for (const std::string& line : removed)
                if (keyOf(line) != key) std::abort();
            for (const std::string& line : added)
                if (!line.empty() && keyOf(line) != key) std::abort();
            auto expected = groups;
            if (!ini.hasGroup(group)) expected.push_back(group);
            if (read.groups() != expected) std::abort();
            break;
        }
        case 2:
            if (read.value(group, key) || !added.empty() || read.groups() != groups) std::abort();
            for (const std::string& line : removed)
                if (keyOf(line) != key) std::abort();
            break;
        default:
            if (read.hasGroup(group) || !added.empty()) std::abort();
            break;
    }
    return 0;
}
