#include "mailclient/kmail/ImmutableKeys.h"

#include <algorithm>

#include "mailclient/kmail/KMailIdentities.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace quillary::mailclient::kmail {

namespace {

// Whether the options after a key's name ("[de]", "[$ie]", …) make it immutable.
bool immutableOptions(std::string_view options) {
    while (options.starts_with('[')) {
        const std::size_t close = options.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view option = options.substr(1, close - 1);
        if (option.starts_with('$') && option.find('i') != std::string_view::npos) return true;
        options.remove_prefix(close + 1);
    }
    return false;
}

// The system's folders in the order KConfig reads them: the least important first.
std::vector<std::filesystem::path> systemFolders() {
    auto folders = platform::systemConfigDirectories();
    std::reverse(folders.begin(), folders.end());
    return folders;
}

}  // namespace

ImmutableKeys ImmutableKeys::read(const std::filesystem::path& userFile,
                                  const common::IniFile& user) {
    ImmutableKeys keys;
    for (const auto& folder : systemFolders()) {
        const auto path = folder / userFile.filename();
        if (path == userFile) continue;
        auto text = platform::readWholeFile(path);
        if (text) keys.sources_.push_back({path, parseKConfig(*text)});
    }
    keys.sources_.push_back({userFile, user});
    return keys;
}

std::optional<ImmutableKey> ImmutableKeys::find(std::string_view group,
                                                std::string_view key) const {
    // The parser keeps what follows a header's name: "[Group][$i]" is the group "Group][$i",
    // and "[$i]" alone is the group "$i".
    constexpr std::string_view kGroupOption = "][$i";
    if (group.ends_with(kGroupOption)) group.remove_suffix(kGroupOption.size());
    const std::string locked = std::string(group) + std::string(kGroupOption);
    for (const Source& source : sources_) {
        const auto value = [&] {
            auto found = source.file.value(locked, key);
            return found ? found : source.file.value(group, key);
        };
        if (source.file.hasGroup("$i") || source.file.hasGroup(locked))
            return ImmutableKey{value(), source.path};
        for (const std::string& name : source.file.keys(group))
            if (name.starts_with(key) &&
                immutableOptions(std::string_view(name).substr(key.size())))
                return ImmutableKey{source.file.value(group, name), source.path};
    }
    return std::nullopt;
}

}  // namespace quillary::mailclient::kmail
