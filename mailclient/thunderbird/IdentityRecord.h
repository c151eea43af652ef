#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/thunderbird/Prefs.h"
#include "platform/Error.h"

namespace quillary::mailclient::thunderbird {

/// The identity preferences that make up its signature; the agent saves them when it takes an
/// identity over and puts them back when it lets go.
inline constexpr std::string_view kSignaturePrefs[] = {
    "attach_signature", "sig_file",     "sig_file-rel", "htmlSigText",
    "htmlSigFormat",    "sig_on_reply", "sig_on_fwd"};

/// The signature preferences the agent itself sets; only these are put back when it lets go.
inline constexpr std::string_view kAgentPrefs[] = {"attach_signature", "sig_file", "sig_file-rel",
                                                   "sig_on_reply", "sig_on_fwd"};

/// What the agent keeps about one identity it has taken over, in a file of its own: the
/// identity's own signature settings from before (the backup) and the defaults the agent set.
struct IdentityRecord {
    std::string identity;  // the key in mail.identity.<key>.*
    PrefMap backup;        // the signature preferences the identity had set, by short name
    PrefMap applied;       // the preferences the agent has set, by short name, last values
    std::optional<std::string>
        newMessage;                    // the signature for new messages, when the agent set one
    std::optional<std::string> reply;  // for replies and forwards: a name, "" for none
    bool restorePending =
        false;            // let go while Thunderbird ran: the backup still has to reach prefs.js
    std::string address;  // the identity's address when the agent set its defaults
    // The running Thunderbird the user.js block was written for (Profile::holder()) and when
    // (seconds since the epoch); both empty when no block line waits for a start.
    std::string blockFor;
    std::string blockSince;
    bool legacy = false;  // read from a record of an earlier version (no address kept)
    // Deleted while Thunderbird ran, which writes the identity's lines back into prefs.js as it
    // quits and may give the key to a new identity after a restart: they go once it has stopped.
    bool deleted = false;

    /// A record of `identity` taking over its current settings from `prefs` (the user's own,
    /// without the agent's block). Never fails.
    static IdentityRecord takeOver(std::string_view identity, const PrefMap& prefs);

    /// Whether the agent gives the identity a signature for new messages.
    bool managed() const { return newMessage && !newMessage->empty(); }

    /// The short names of the preferences the agent has set (all of kAgentPrefs for a record
    /// that does not say).
    std::vector<std::string_view> agentPrefs() const;

    /// The full preference names and values that put the backup back for the preferences the
    /// agent set: each saved value, and nothing (reset) for one the identity had not set.
    std::map<std::string, std::optional<PrefValue>, std::less<>> restoreChanges() const;

    /// The same as values for user.js, where a reset cannot be written: the default an identity
    /// gets stands in for a preference the identity had not set (see standIns()).
    PrefMap restoreValues(const PrefMap& defaults) const;

    /// The stand-ins restoreValues() writes, by full name: the value in `defaults` of
    /// mail.identity.default.<pref> (the administrator's), else Thunderbird's built-in default.
    /// Taken back later wherever Thunderbird still holds exactly them, so that no default stays
    /// set explicitly.
    PrefMap standIns(const PrefMap& defaults) const;

    /// The record's file text.
    std::string text() const;

    /// A record read back from its file text; nothing when the text is not such a record.
    static std::optional<IdentityRecord> parse(std::string_view identity, std::string_view text);
};

/// The records of the identities the agent has taken over, one file each in a folder.
class IdentityRecords {
  public:
    explicit IdentityRecords(std::filesystem::path folder);

    /// Every record in the folder (a missing folder holds none). Fails when the folder or a
    /// record cannot be read, or a record is damaged.
    platform::Result<std::vector<IdentityRecord>> loadAll() const;

    /// Writes `record` to its file atomically, creating the folder. Fails with the file as `where`.
    platform::Result<void> save(const IdentityRecord& record) const;

    /// Removes the file of `identity`; a missing one is no failure.
    platform::Result<void> erase(std::string_view identity) const;

  private:
    std::filesystem::path fileOf(std::string_view identity) const;

    std::filesystem::path folder_;
};

}  // namespace quillary::mailclient::thunderbird
