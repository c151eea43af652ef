#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PropertyList.h"

namespace quillary::platform {

class Bundle;

/// The application's user defaults: one dictionary kept in a property list that other
/// processes (a second agent, an administrator's tool) may change at any time; a new file is
/// XML, and a file is written back in the form it was read in (binary stays binary). Every read
/// first checks whether the file has changed (size, times, inode) and reads it again if so;
/// every change is made to the file's current content, one key at a time, under an exclusive
/// lock on "<file>.lock", and written atomically (temporary file and rename).
///
/// An unreadable file (corrupt, not a dictionary, unreadable) never stops the agent: the
/// defaults read as empty, a copy of the file is kept beside it before anything can replace it,
/// and the warning sink is told once for each unreadable version of the file.
class UserDefaults {
  public:
    using WarningSink = std::function<void(const std::string&)>;

    /// `interrupted`, when given, is asked while a change waits for another process's lock: once
    /// it answers true the wait ends at once and the change is not written.
    explicit UserDefaults(std::filesystem::path file, WarningSink warn = {},
                          std::function<bool()> interrupted = {});

    /// $HOME/Library/Preferences/<CFBundleIdentifier>.plist.
    static std::filesystem::path standardPath(const Bundle& bundle);

    const std::filesystem::path& file() const { return file_; }

    /// The value under `key`, with its type, as the file holds it now; nothing when the key is
    /// absent.
    std::optional<PlistValue> objectForKey(std::string_view key);

    /// The string under `key`; nothing when absent or not a string.
    std::optional<std::string> stringForKey(std::string_view key);

    /// Stores `value` under `key` in the file's current content, leaving every other key as it
    /// is there. False when the file cannot be written or its values cannot be encoded in
    /// either form: the value is then kept in memory for this process until the file changes,
    /// the file stays as it was and the warning sink says why.
    bool setObject(std::string_view key, PlistValue value);
    bool setString(std::string_view key, std::string value);
    bool setStringList(std::string_view key, const std::vector<std::string>& values);

  private:
    // What identifies one version of the file.
    struct Version {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Version& other) const;
    };

    Version currentVersion() const;
    void refresh();
    PlistValue::Dict read(const Version& version);
    bool save(const PlistValue::Dict& values);
    void warn(const std::string& message) const;

    std::filesystem::path file_;
    WarningSink warn_;
    std::function<bool()> interrupted_;
    std::optional<Version> loaded_;     // the version `values_` came from
    std::optional<Version> keptAside_;  // the last unreadable version copied aside
    bool binary_ = false;               // the file was last read as a binary property list
    PlistValue::Dict values_;
};

}  // namespace quillary::platform
