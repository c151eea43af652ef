#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace quillary::mailclient::evolution {

/// What the agent keeps about the Evolution settings it has taken over, so that letting go
/// gives the user's own choices back: each identity's own signature, and the reply switch's own
/// value while the agent sets it; also the full names of its signatures whose display name is
/// shortened. Kept as a key file in the agent's folder.
struct AgentRecord {
    /// One identity the agent gives a signature for new messages.
    struct Identity {
        std::string ownSignatureUid;  // what the identity had before ("none" for none)
        std::string newMessage;       // the name of the agent's signature it now has
    };
    /// The reply switch as the user had it: a value of their own, or none (the default, which
    /// an administrator may set, applies).
    struct OwnSwitch {
        std::optional<bool> value;
        bool operator==(const OwnSwitch&) const = default;
    };

    std::map<std::string, Identity, std::less<>> identities;  // by identity identifier
    std::optional<OwnSwitch> ownSignatureInNewOnly;  // set while the agent sets the reply switch
    std::map<std::string, std::string, std::less<>> names;  // full names, by signature identifier

    /// Whether the full name of signature `uid` is kept as `name` (its source shows less).
    bool knowsName(std::string_view uid, std::string_view name) const {
        auto found = names.find(uid);
        return found != names.end() && found->second == name;
    }
    /// Whether there is nothing to keep.
    bool empty() const { return identities.empty() && !ownSignatureInNewOnly && names.empty(); }

    /// The record's key file text. Never fails.
    std::string text() const;
    /// The record in key file text. Fails when it is not such a record.
    static platform::Result<AgentRecord> parse(std::string_view text);
    /// The record in `file`; an empty one when the file is missing. Fails when it cannot be
    /// read or is damaged, with the file as `where`.
    static platform::Result<AgentRecord> load(const std::filesystem::path& file);
    /// Writes the record to `file` atomically, or removes the file when the record is empty.
    /// Fails with the file as `where`.
    platform::Result<void> save(const std::filesystem::path& file) const;
};

}  // namespace quillary::mailclient::evolution
