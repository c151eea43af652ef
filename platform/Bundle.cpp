#include "platform/Bundle.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/PropertyList.h"

namespace quillary::platform {

Bundle::Bundle(std::filesystem::path root) : root_(std::move(root)) {
    auto info = readPropertyListFile(root_ / "Info.plist");
    if (!info) return;
    const auto* dict = info->get<PlistValue::Dict>();
    if (dict == nullptr) return;
    for (const auto& [key, value] : *dict) {
        if (const auto* text = value.get<std::string>()) info_.emplace(key, *text);
    }
}

std::filesystem::path Bundle::locateMain() {
    if (const char* bundle = std::getenv("QUILLARY_BUNDLE"); bundle != nullptr && *bundle != '\0')
        return bundle;
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "share/quillary-agent";
    // An install keeps the bundle with the private libraries, as Debian wants the script object
    // (a program); the build tree keeps it apart from them.
    const auto installed =
        (executable.parent_path() / ".." / "lib" / "quillary-agent").lexically_normal();
    if (std::filesystem::is_regular_file(installed / "Info.plist", error)) return installed;
    return (executable.parent_path() / ".." / "share" / "quillary-agent").lexically_normal();
}

std::string Bundle::infoString(std::string_view key) const {
    auto found = info_.find(key);
    return found == info_.end() ? std::string() : found->second;
}

std::optional<std::filesystem::path> Bundle::resourcePath(
    std::string_view name, std::initializer_list<std::string_view> extensions) const {
    // A resource name is a plain file name: nothing may climb out of the bundle.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
        return std::nullopt;
    for (std::string_view extension : extensions) {
        std::filesystem::path candidate = root_ / (std::string(name) + std::string(extension));
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

}  // namespace quillary::platform
