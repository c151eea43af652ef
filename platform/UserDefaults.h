#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PropertyList.h"

namespace quillary::platform {

class Bundle;

/// The application's user defaults: one dictionary kept in an XML property list. The file is
/// read on first access and rewritten atomically on every change.
///
/// An unreadable file (corrupt, not a dictionary, unreadable) never stops the agent: the
/// defaults start empty, a copy of the file is kept beside it before anything can replace it,
/// and the warning sink is told once.
class UserDefaults {
  public:
    using WarningSink = std::function<void(const std::string&)>;

    explicit UserDefaults(std::filesystem::path file, WarningSink warn = {});

    /// $HOME/Library/Preferences/<CFBundleIdentifier>.plist.
    static std::filesystem::path standardPath(const Bundle& bundle);

    const std::filesystem::path& file() const { return file_; }

    /// The value under `key`, with its type; nothing when the key is absent.
    std::optional<PlistValue> objectForKey(std::string_view key);

    /// The string under `key`; nothing when absent or not a string.
    std::optional<std::string> stringForKey(std::string_view key);

    /// Stores `value` under `key` and rewrites the file. False when the file cannot be written
    /// (the value is then kept in memory for this process only; the warning sink says why).
    bool setObject(std::string_view key, PlistValue value);
    bool setString(std::string_view key, std::string value);
    bool setStringList(std::string_view key, const std::vector<std::string>& values);

  private:
    void load();
    bool save();
    void warn(const std::string& message) const;

    std::filesystem::path file_;
    WarningSink warn_;
    bool loaded_ = false;
    PlistValue::Dict values_;
};

}  // namespace quillary::platform
