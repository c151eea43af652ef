#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quillary::mailclient::common {

/// An INI file as mail clients keep their settings in them (Thunderbird's profiles.ini and
/// application.ini, Evolution's key files, KMail's KConfig files, the agent's own records):
/// "[Group]" lines,
/// "key=value" lines and comment lines. A repeated group continues the first one and a repeated
/// key's last value counts. Writing it back keeps every line it did not change where it was and
/// as it was (its line end, a byte-order mark, a missing line end at the end); new lines take the
/// file's first line end.
class IniFile {
  public:
    /// How a file writes its values and comments.
    enum class Dialect {
        /// Values as they stand, blanks around them dropped; "#" and ";" begin comments
        /// (Thunderbird's files).
        plain,
        /// "\s", "\n", "\t", "\r" and "\\" escapes in values, leading blanks dropped; "#" begins
        /// a comment (GLib's key files, which Evolution keeps).
        keyFile,
        /// KConfig's files (KDE's, which KMail keeps): the key file's escapes, "\s" also for a
        /// trailing blank (KConfig drops blanks at both ends) and "\xNN" for other control
        /// characters and bytes that are not UTF-8; a group header ends at its last "]" (a
        /// nested group is "[Parent][Child]").
        kconfig,
    };

    /// An empty file.
    explicit IniFile(Dialect dialect = Dialect::plain) : dialect_(dialect) {}

    /// Reads INI text (a leading UTF-8 byte-order mark and CR LF line ends are accepted). Never
    /// fails: a line that is neither a group, an entry nor a comment is kept but means nothing,
    /// and fault() tells the first one.
    static IniFile parse(std::string_view text, Dialect dialect = Dialect::plain);

    /// Reads the INI file `file` of at most `limit` bytes. Fails when it cannot be read.
    static platform::Result<IniFile> read(const std::filesystem::path& file,
                                          Dialect dialect = Dialect::plain,
                                          std::size_t limit = std::size_t{1} << 20);

    /// The INI file `file` as a change starts from it: an empty one when the file is missing.
    /// Fails when it cannot be read or a line of it means nothing (fault()), which a writer
    /// would lose.
    static platform::Result<IniFile> load(const std::filesystem::path& file, Dialect dialect,
                                          std::size_t limit = std::size_t{1} << 20);

    /// The first line that is neither a group, an entry nor a comment, or an entry before any
    /// group, as a readable text ("line 3 is not a group, an entry or a comment"); empty when
    /// there is none.
    const std::string& fault() const { return fault_; }

    /// The names of the groups, in the order they first appear.
    std::vector<std::string> groups() const;
    /// Whether group `group` exists.
    bool hasGroup(std::string_view group) const;
    /// The value of `key` in `group` (unescaped in the key-file dialect); nothing when either is
    /// missing.
    std::optional<std::string> value(std::string_view group, std::string_view key) const;
    /// The keys of `group` as they stand (with any options such as KConfig's "[$i]"), in the
    /// order they first appear. Never fails.
    std::vector<std::string> keys(std::string_view group) const;
    /// The line of `key` in `group` as it stands in the file, without its line end; nothing
    /// when either is missing.
    std::optional<std::string> line(std::string_view group, std::string_view key) const;

    /// Sets `key` in `group` to `value` (escaped as the dialect needs), making the group at the
    /// end and the key after the group's last entry when missing.
    void set(std::string_view group, std::string_view key, std::string_view value);
    /// Sets `key` in `group` to `line`, a whole line that line() gave for that key, as it stands
    /// (where set() would put the key).
    void setLine(std::string_view group, std::string_view key, std::string_view line);
    /// Removes `key` from `group`; a missing one is no failure.
    void remove(std::string_view group, std::string_view key);
    /// Removes `group` with its lines; a missing one is no failure.
    void removeGroup(std::string_view group);

    /// The file's text: every line it did not change as it stood, new lines ended as its first
    /// line (by CR LF where a line's own last byte is a CR, which a reader would otherwise take
    /// for part of the line end). Never fails.
    std::string text() const;
    /// Writes the text to `file` atomically (the folder must exist). Fails with the file as
    /// `where`.
    platform::Result<void> write(const std::filesystem::path& file) const;

  private:
    struct Line {
        bool entry = false;  // else a comment, a blank line or a line that means nothing
        std::string key;     // an entry's key
        std::string text;    // an entry's value as it stands in the file, else the whole line
        std::string raw;     // an entry's line as read; empty once set() changed it
        std::string end;     // its line end; empty for a new line (the file's)
    };
    // One "[Group]" line and the lines up to the next: a repeated group has several.
    struct Group {
        std::string name;
        bool named = true;   // false: before any group, or after a broken "[" line
        std::string header;  // the "[Group]" line as read; empty for a new group
        std::string end;     // its line end
        std::vector<Line> lines;
    };

    Group* find(std::string_view group);
    const Group* find(std::string_view group) const;
    Line* findEntry(std::string_view group, std::string_view key);
    const Line* findEntry(std::string_view group, std::string_view key) const;
    // Adds an entry to `group` (made at the end when missing) after its last line that is not
    // blank.
    Line& addEntry(std::string_view group, std::string_view key);

    Dialect dialect_;
    std::vector<Group> groups_;
    // Where each named group's parts are in groups_, in order: a file of many groups reads, and
    // each lookup finds its group, without going through every other.
    std::map<std::string, std::vector<std::size_t>, std::less<>> parts_;
    // The parts of `group`; none when it is missing.
    const std::vector<std::size_t>& partsOf(std::string_view group) const;
    std::string fault_;
    std::string newline_ = "\n";  // the line end of new lines
    bool byteOrderMark_ = false;
    bool endsWithNewline_ = true;
    std::string lastLineEnd_;  // without a line feed at the end: what the file ends with
};

}  // namespace quillary::mailclient::common
