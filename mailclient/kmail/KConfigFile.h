#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::mailclient::kmail {

/// A KConfig file as KDE programs write them ("[Group]" lines, "Key=value" lines, "#" comments),
/// edited in place: the lines the caller does not change stay byte for byte, and so does every
/// group and key it does not touch. Values are read and written with KConfig's escapes.
class KConfigFile {
  public:
    /// Reads KConfig text. Never fails: a line that is neither a group, an entry nor a comment
    /// is kept and otherwise ignored, as KConfig ignores it.
    static KConfigFile parse(std::string_view text);

    /// The text, with every line that was not changed as it was read. Never fails.
    std::string text() const;

    /// The groups in the order they first appear, each once (entries before any group are in
    /// the group ""). Never fails.
    std::vector<std::string> groups() const;

    /// The value of `key` in `group` with KConfig's escapes undone (the last one where a key is
    /// repeated, as KConfig reads it); nothing when either is missing. Never fails.
    std::optional<std::string> value(std::string_view group, std::string_view key) const;

    /// Sets `key` in `group` to `value`: the line that holds it is rewritten (earlier repeats of
    /// the key go), else a line is added after the group's last entry, else the group is added
    /// at the end. Never fails.
    void set(std::string_view group, std::string_view key, std::string_view value);

    /// Removes every line of `key` in `group`; nothing to remove is no failure. Never fails.
    void remove(std::string_view group, std::string_view key);

    /// `value` in KConfig's escaped form: "\\" for a backslash, "\n", "\t" and "\r", "\s" for a
    /// space at either end, "\xNN" for other control characters and bytes that are not UTF-8;
    /// "=", "[" and "]" stay as they are. Never fails.
    static std::string escape(std::string_view value);

    /// The text an escaped value stands for (KConfig's reading of it). Never fails.
    static std::string unescape(std::string_view escaped);

  private:
    enum class Kind { other, group, entry };
    struct Line {
        std::string text;
        Kind kind = Kind::other;
        std::string group;           // the group the line is in, or the one it begins
        std::string key;             // entries: the key, trimmed
        std::size_t valueStart = 0;  // entries: where the value begins in `text`
    };

    static Line parseLine(std::string text, const std::string& group);
    // The index of the last entry line of `key` in `group`, if any.
    std::optional<std::size_t> find(std::string_view group, std::string_view key) const;

    std::vector<Line> lines_;
    bool finalNewline_ = true;
};

}  // namespace quillary::mailclient::kmail
