#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

typedef struct _GKeyFile GKeyFile;

namespace quillary::evolution {

/// A key file as Evolution and its data server read them (a `.source` file, the agent's own
/// record): groups, keys and escaped values, comments kept where they are.
class SourceKeyFile {
  public:
    /// An empty key file.
    SourceKeyFile();
    /// The key file in `text`. Fails when it is not a key file.
    static platform::Result<SourceKeyFile> parse(std::string_view text);
    /// The key file `file`; an empty one when the file is missing. Fails when it cannot be
    /// read or is not a key file.
    static platform::Result<SourceKeyFile> read(const std::filesystem::path& file);

    /// Whether the group exists.
    bool hasGroup(std::string_view group) const;
    /// The unescaped value of `key` in `group`; nothing when either is missing.
    std::optional<std::string> value(std::string_view group, std::string_view key) const;
    /// Sets `key` in `group` (both made when missing) to `value`, escaped as needed.
    void set(std::string_view group, std::string_view key, std::string_view value);
    /// Removes `group` with its keys; a missing one is no failure.
    void removeGroup(std::string_view group);
    /// The names of the groups, in file order.
    std::vector<std::string> groups() const;
    /// The names of the keys of `group`, in file order; none when it is missing.
    std::vector<std::string> keys(std::string_view group) const;

    /// The file's text. Never fails.
    std::string text() const;
    /// Writes the text to `file` atomically (the folder must exist). Fails with the file as
    /// `where`.
    platform::Result<void> write(const std::filesystem::path& file) const;

  private:
    struct Free {
        void operator()(GKeyFile* file) const;
    };
    std::unique_ptr<GKeyFile, Free> file_;
};

}  // namespace quillary::evolution
