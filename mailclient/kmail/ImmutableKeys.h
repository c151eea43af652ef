#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/common/IniFile.h"

namespace quillary::mailclient::kmail {

/// A key KConfig keeps on the value an administrator gave it.
struct ImmutableKey {
    std::optional<std::string> value;  // what it is locked to; nothing: to KMail's default
    std::filesystem::path where;       // the file that locks it
};

/// The keys of one KConfig file that KConfig will not let change: "[$i]" after a key, after its
/// group's header or alone on a line (the whole file), in the system's copies of the file
/// ($XDG_CONFIG_DIRS, else /etc/xdg) or in the user's own.
class ImmutableKeys {
  public:
    /// The locks of the user's file `userFile`, whose text is `user`, and of the system's files of
    /// its name. Never fails: a system file that cannot be read locks nothing.
    static ImmutableKeys read(const std::filesystem::path& userFile, const common::IniFile& user);

    /// The lock on `key` of `group`, in KConfig's reading order (the system's files first, the
    /// first folder of $XDG_CONFIG_DIRS last of them); nothing when it may change. Never fails.
    std::optional<ImmutableKey> find(std::string_view group, std::string_view key) const;

  private:
    struct Source {
        std::filesystem::path path;
        common::IniFile file;
    };
    std::vector<Source> sources_;
};

}  // namespace quillary::mailclient::kmail
