#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillary::platform {

/// The application's main bundle: a folder holding Info.plist and the resources.
class Bundle {
  public:
    /// Reads root/Info.plist. A missing or unreadable file gives a bundle whose keys are all empty.
    explicit Bundle(std::filesystem::path root);

    /// Where the running executable's bundle is: $QUILLARY_BUNDLE when set, else
    /// <folder of the executable>/../lib/quillary-agent when it holds an Info.plist (an
    /// install), else <folder of the executable>/../share/quillary-agent (the build tree).
    static std::filesystem::path locateMain();

    const std::filesystem::path& root() const { return root_; }

    /// The Info.plist value of `key` as text; empty text when it is missing or not a string.
    std::string infoString(std::string_view key) const;

    std::string name() const { return infoString("CFBundleName"); }
    std::string identifier() const { return infoString("CFBundleIdentifier"); }
    std::string shortVersion() const { return infoString("CFBundleShortVersionString"); }
    std::string version() const { return infoString("CFBundleVersion"); }

    /// The path of the resource `name` + one of `extensions` (tried in order), or nothing when
    /// no such regular file exists in the bundle.
    std::optional<std::filesystem::path> resourcePath(
        std::string_view name, std::initializer_list<std::string_view> extensions = {""}) const;

  private:
    std::filesystem::path root_;
    std::map<std::string, std::string, std::less<>> info_;
};

}  // namespace quillary::platform
