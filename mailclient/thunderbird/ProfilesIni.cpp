#include "mailclient/thunderbird/ProfilesIni.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "mailclient/thunderbird/InstallHash.h"
#include "platform/Files.h"

namespace quillary::mailclient::thunderbird {

namespace {

// Normalised, without the trailing separator that "/a/b/" and "/a/b/.." leave.
std::filesystem::path normal(const std::filesystem::path& folder) {
    // Purely textual: symbolic links are not resolved, and the folder need not exist.
    auto result = folder.lexically_normal();
    // "/a/b/" has an empty file name, and its parent path is "/a/b". The second test leaves "/"
    // alone, which has nothing to strip.
    if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
    return result;
}

// IsRelative=1 (the usual form) resolves Path= against the home folder; an absolute Path= is
// taken as it stands whatever IsRelative says.
std::filesystem::path resolve(const std::filesystem::path& home, std::string_view path,
                              bool relative) {
    std::filesystem::path folder(path);
    if (folder.is_absolute() || !relative) return normal(folder);
    // With home "/h/.thunderbird", "Profiles/x" gives "/h/.thunderbird/Profiles/x", and ".." gives
    // "/h".
    return normal(home / folder);
}

// The installations' Default= folders of INI text and their sections' hashes, in file order.
void installSections(const common::IniFile& ini, const std::filesystem::path& home, bool prefixed,
                     std::vector<std::filesystem::path>& defaults,
                     std::vector<std::string>& hashes) {
    constexpr std::string_view kPrefix = "Install";
    for (const std::string& section : ini.groups()) {
        if (prefixed && !section.starts_with(kPrefix)) continue;
        // The installation's Default= has the same form as the Path= of its profile.
        if (const auto path = ini.value(section, "Default"); path && !path->empty()) {
            defaults.push_back(resolve(home, *path, true));
            hashes.push_back(section.substr(prefixed ? kPrefix.size() : 0));
        }
    }
}

// Both failures of profileOf() are built here, so they share the error code and the advice on how
// to settle the choice.
platform::Error askForProfile(const std::filesystem::path& home, std::string message) {
    return platform::Error{ENOTUNIQ, (home / "profiles.ini").string(),
                           std::move(message) + ": set ThunderbirdProfile to the profile to use"};
}

}  // namespace

ProfilesIni ProfilesIni::parse(std::string_view text, const std::filesystem::path& home) {
    ProfilesIni result;
    result.home_ = home;
    const common::IniFile ini = common::IniFile::parse(text);
    for (const std::string& section : ini.groups()) {
        if (!section.starts_with("Profile")) continue;
        const auto value = [&](std::string_view key) { return ini.value(section, key); };
        const auto path = value("Path");
        if (!path || path->empty()) continue;
        result.profiles_.push_back({std::string(value("Name").value_or("")),
                                    resolve(home, *path, value("IsRelative") != "0"),
                                    value("Default") == "1"});
    }
    installSections(ini, home, true, result.installDefaults_, result.installHashes_);
    return result;
}

platform::Result<ProfilesIni> ProfilesIni::read(const std::filesystem::path& home) {
    constexpr std::size_t kLimit = std::size_t{1} << 20;
    auto text = platform::readWholeFile(home / "profiles.ini", kLimit);
    if (!text) return std::unexpected(text.error());
    ProfilesIni ini = parse(*text, home);
    if (ini.installDefaults_.empty()) {
        // installs.ini mirrors the sections, one [HASH] each; an older Thunderbird kept only it.
        if (auto installs = platform::readWholeFile(home / "installs.ini", kLimit))
            installSections(common::IniFile::parse(*installs), home, false, ini.installDefaults_,
                            ini.installHashes_);
    }
    return ini;
}

// The order matters: an installation's own default outranks the Default=1 mark, and a lone profile
// needs no mark.
std::optional<std::filesystem::path> ProfilesIni::defaultProfile() const {
    if (!installDefaults_.empty()) return installDefaults_.front();
    for (const Profile& profile : profiles_)
        if (profile.markedDefault) return profile.folder;
    if (profiles_.size() == 1) return profiles_.front().folder;
    return std::nullopt;
}

platform::Result<std::filesystem::path> ProfilesIni::profileOf(
    const std::function<bool(const std::filesystem::path&)>& usedBy,
    const std::filesystem::path& installation) const {
    if (installDefaults_.size() > 1) {
        // Thunderbird's own choice; a fresh profile has no compatibility.ini yet.
        const std::string hash = installHash(installation);
        for (std::size_t i = 0; i < installHashes_.size(); ++i)
            if (installHashes_[i] == hash) return installDefaults_[i];
        std::vector<std::filesystem::path> used;  // the sections' profiles it last used
        for (const std::filesystem::path& folder : installDefaults_) {
            const auto last = lastAppDir(folder);
            if (!last.empty() && usedBy(last) &&
                std::find(used.begin(), used.end(), folder) == used.end())
                used.push_back(folder);
        }
        const std::size_t matches = used.size();
        if (matches == 1) return used.front();
        return std::unexpected(askForProfile(
            home_, "lists the profiles of " + std::to_string(installDefaults_.size()) +
                       " Thunderbird installations and " +
                       (matches == 0 ? std::string("none") : std::string("more than one")) +
                       " of them was last used by " + installation.string()));
    }
    if (auto folder = defaultProfile()) return *folder;
    return std::unexpected(
        askForProfile(home_, "names several profiles and none of them is the default one"));
}

std::filesystem::path lastAppDir(const std::filesystem::path& profile) {
    auto ini = common::IniFile::read(profile / "compatibility.ini");
    if (!ini) return {};
    const auto dir = ini->value("Compatibility", "LastAppDir");
    if (!dir || dir->empty()) return {};
    return normal(*dir);
}

platform::Result<std::filesystem::path> checkedProfile(const std::filesystem::path& given) {
    const std::filesystem::path folder = normal(given);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::unexpected(
            platform::Error{ENOENT, folder.string(), "the Thunderbird profile does not exist"});
    // Either file is enough. Without this test a folder that merely exists, such as the parent of
    // the home folder, would pass.
    for (const char* own : {"prefs.js", "times.json"})
        if (std::filesystem::exists(folder / own, error)) return folder;
    return std::unexpected(platform::Error{0, "", "not a Thunderbird profile: " + folder.string()});
}

}  // namespace quillary::mailclient::thunderbird
