#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace quillary::platform {

namespace {
std::filesystem::path fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty variables both give an empty path, so callers test only empty().
    if (value == nullptr || *value == '\0') return {};
    return value;
}
}  // namespace

std::filesystem::path homeDirectory() {
    if (auto home = fromEnvironment("HOME"); !home.empty()) return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

std::filesystem::path userLibraryDirectory() { return homeDirectory() / "Library"; }

std::filesystem::path applicationSupportDirectory() {
    return userLibraryDirectory() / "Application Support";
}

std::filesystem::path machineLibraryDirectory() {
    if (auto library = fromEnvironment("QUILLARY_MACHINE_LIBRARY"); !library.empty())
        return library;
#ifdef __APPLE__
    return "/Library";
#else
    // Machine-wide configuration belongs in /etc on Linux.
    return "/etc";
#endif
}

std::vector<std::filesystem::path> systemConfigDirectories() {
    const char* value = std::getenv("XDG_CONFIG_DIRS");
    std::string_view rest = value != nullptr && *value != '\0' ? value : "/etc/xdg";
    std::vector<std::filesystem::path> folders;
    while (!rest.empty()) {
        const std::size_t end = rest.find(':');
        std::filesystem::path folder(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (folder.is_absolute()) folders.push_back(std::move(folder));
    }
    return folders;
}

}  // namespace quillary::platform
