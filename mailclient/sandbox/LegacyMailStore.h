#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/Error.h"

namespace quillary::mailclient::sandbox {

/// What an earlier version's sandbox store held: one XML property list with the keys "Version",
/// "DefaultAccount", "Signatures" (name to content) and "DefaultSignatures" (account to its "New"
/// and "Reply" signature names, "" for none). Read once, to be imported.
struct LegacyMailStore {
    /// An account's default signatures: a signature name, "" for none, nothing when never set.
    struct Defaults {
        std::optional<std::string> newMessage;
        std::optional<std::string> reply;
        bool operator==(const Defaults&) const = default;
    };

    std::optional<std::string> version;
    std::optional<std::string> defaultAccount;
    std::map<std::string, std::string> signatures;
    std::map<std::string, Defaults> defaults;

    /// Reads the store at `file`. Fails with a readable text when the file cannot be read, is no
    /// property list, or a known key holds the wrong kind of value (keys it does not know are
    /// ignored).
    static platform::Result<LegacyMailStore> read(const std::filesystem::path& file);
};

}  // namespace quillary::mailclient::sandbox
