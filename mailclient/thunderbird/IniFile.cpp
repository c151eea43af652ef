/*
 * Splits INI text into sections of key and value strings in one pass over its lines, and answers
 * lookups by a linear search that compares names exactly, case included. Reading from disk only
 * puts a file read in front of the same parser, and the version lookup builds on both, turning a
 * read error or an absent entry into an empty string.
 */
#include "mailclient/thunderbird/IniFile.h"

#include <algorithm>

#include "platform/Files.h"

namespace quillary::thunderbird {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    IniFile ini;
    // Points into ini.sections_, which may reallocate on push_back, so it is set again straight
    // after one. While it is null, before the first header or after a broken one, entries are
    // dropped.
    Section* current = nullptr;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        // The last line may have no line feed; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                current = nullptr;  // a broken header: its entries belong to no section
                continue;
            }
            const std::string_view name = line.substr(1, close - 1);
            auto found = std::find_if(ini.sections_.begin(), ini.sections_.end(),
                                      [&](const Section& s) { return s.name == name; });
            if (found == ini.sections_.end()) {
                ini.sections_.push_back({std::string(name), {}});
                current = &ini.sections_.back();
            } else {
                current = &*found;
            }
            continue;
        }
        // Only the first equals sign splits, so "a=b=c" gives the key "a" and the value "b=c".
        const std::size_t equals = line.find('=');
        if (current == nullptr || equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        auto entry = std::find_if(current->entries.begin(), current->entries.end(),
                                  [&](const auto& e) { return e.first == key; });
        if (entry == current->entries.end())
            current->entries.emplace_back(key, value);
        else
            entry->second = value;
    }
    return ini;
}

platform::Result<IniFile> IniFile::read(const std::filesystem::path& file) {
    auto text = platform::readWholeFile(file, std::size_t{1} << 20);
    if (!text) return std::unexpected(text.error());
    return parse(*text);
}

// The view points into the stored entry, so it lasts only while this IniFile is alive and
// unchanged.
std::optional<std::string_view> IniFile::value(std::string_view section,
                                               std::string_view key) const {
    for (const Section& s : sections_) {
        if (s.name != section) continue;
        for (const auto& [k, v] : s.entries)
            if (k == key) return v;
    }
    return std::nullopt;
}

std::string applicationVersion(const std::filesystem::path& applicationIni) {
    auto ini = IniFile::read(applicationIni);
    if (!ini) return {};
    // Copied into a string because the view would dangle once ini goes out of scope.
    return std::string(ini->value("App", "Version").value_or(""));
}

}  // namespace quillary::thunderbird
