#include "mailclient/thunderbird/ProfilesIni.h"

#include <cerrno>
#include <system_error>

#include "platform/Files.h"

namespace quillary::thunderbird {

namespace {

// IsRelative=1 (the usual form) resolves Path= against the home folder; an absolute Path= is
// taken as it stands whatever IsRelative says.
std::filesystem::path resolve(const std::filesystem::path& home, std::string_view path,
                              bool relative) {
    std::filesystem::path folder(path);
    if (folder.is_absolute() || !relative) return folder.lexically_normal();
    return (home / folder).lexically_normal();
}

}  // namespace

ProfilesIni ProfilesIni::parse(std::string_view text, const std::filesystem::path& home) {
    ProfilesIni result;
    result.home_ = home;
    const IniFile ini = IniFile::parse(text);
    for (const IniFile::Section& section : ini.sections()) {
        const auto value = [&](std::string_view key) { return ini.value(section.name, key); };
        if (section.name.starts_with("Profile")) {
            const auto path = value("Path");
            if (!path || path->empty()) continue;
            result.profiles_.push_back({std::string(value("Name").value_or("")),
                                        resolve(home, *path, value("IsRelative") != "0"),
                                        value("Default") == "1"});
        } else if (section.name.starts_with("Install") && !result.installDefault_) {
            // The installation's Default= has the same form as the Path= of its profile.
            if (const auto path = value("Default"); path && !path->empty())
                result.installDefault_ = resolve(home, *path, true);
        }
    }
    return result;
}

platform::Result<ProfilesIni> ProfilesIni::read(const std::filesystem::path& home) {
    auto ini = platform::readWholeFile(home / "profiles.ini", std::size_t{1} << 20);
    if (!ini) return std::unexpected(ini.error());
    return parse(*ini, home);
}

std::optional<std::filesystem::path> ProfilesIni::defaultProfile() const {
    if (installDefault_) return installDefault_;
    for (const Profile& profile : profiles_)
        if (profile.markedDefault) return profile.folder;
    if (profiles_.size() == 1) return profiles_.front().folder;
    return std::nullopt;
}

platform::Result<std::filesystem::path> findProfile(const std::filesystem::path& home,
                                                    std::string_view choice) {
    std::optional<std::filesystem::path> folder;
    if (choice.empty() || !std::filesystem::path(choice).is_absolute()) {
        auto ini = ProfilesIni::read(home);
        if (!ini && choice.empty()) return std::unexpected(ini.error());
        if (ini && choice.empty()) {
            folder = ini->defaultProfile();
            if (!folder)
                return std::unexpected(
                    platform::Error{0, (home / "profiles.ini").string(),
                                    "names several profiles and none of them is the default one"});
        } else if (ini) {
            for (const ProfilesIni::Profile& profile : ini->profiles())
                if (profile.name == choice && !folder) folder = profile.folder;
        }
    }
    if (!folder) folder = (home / choice).lexically_normal();  // absolute choices stay as given
    std::error_code error;
    if (!std::filesystem::is_directory(*folder, error))
        return std::unexpected(
            platform::Error{ENOENT, folder->string(), "the Thunderbird profile does not exist"});
    return *folder;
}

}  // namespace quillary::thunderbird
