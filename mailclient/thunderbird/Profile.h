#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/thunderbird/Prefs.h"
#include "platform/Error.h"

namespace quillary::mailclient::thunderbird {

/// A Thunderbird profile folder: its preference files, whether Thunderbird runs on it, and the
/// accounts and identities its preferences describe.
class Profile {
  public:
    explicit Profile(std::filesystem::path folder);

    const std::filesystem::path& folder() const { return folder_; }
    /// prefs.js: Thunderbird's own copy of its preferences, rewritten from memory as it runs.
    std::filesystem::path prefsJs() const { return folder_ / "prefs.js"; }
    /// user.js: read at every start, after prefs.js, so its values win.
    std::filesystem::path userJs() const { return folder_ / "user.js"; }

    /// Whether Thunderbird runs on the profile: something holds the lock on its .parentlock.
    /// False when there is no such file or it cannot be opened.
    bool inUse() const;

    /// Which running Thunderbird holds that lock: its process id and start time
    /// ("PID@TICKS"), the same for one run and different for the next; empty when none holds
    /// it. A holder whose start time cannot be read is "PID".
    std::string holder() const;

    /// The preferences as Thunderbird starts with them: prefs.js, then `userJs` (the text of
    /// user.js when not given). A missing prefs.js adds nothing. Fails when it exists and cannot
    /// be read.
    platform::Result<PrefMap> readPrefs(
        std::optional<std::string_view> userJs = std::nullopt) const;

    /// Whether the agent may replace `file` (what it finally names, through links): it is
    /// missing, or the user owns it and may write it. Fails, naming `file`, for a file of
    /// another user or a read-only one (the usual signs that an administrator manages it).
    static platform::Result<void> checkReplaceable(const std::filesystem::path& file);

    /// The text of the file, or empty text when it does not exist. Fails when it exists and
    /// cannot be read.
    static platform::Result<std::string> readText(const std::filesystem::path& file);

  private:
    std::filesystem::path folder_;
};

/// The name of preference `pref` of identity `identity` ("mail.identity.id1.useremail").
std::string identityPref(std::string_view identity, std::string_view pref);

/// The default identity (the first of the default account's identities); nothing when there is
/// no account with an identity. Without a valid mail.accountmanager.defaultaccount the first
/// listed account with an identity is the default, as in Thunderbird.
std::optional<std::string> defaultIdentity(const PrefMap& prefs);

/// The identities of the listed accounts (mail.account.*.identities), each once. Never fails.
std::vector<std::string> listedIdentities(const PrefMap& prefs);

/// The e-mail address of `identity`; empty when it has none.
std::string identityAddress(const PrefMap& prefs, std::string_view identity);

/// The identities of the listed accounts whose address is `address` (compared without regard to
/// ASCII case), the default identity first, each once.
std::vector<std::string> identitiesWithAddress(const PrefMap& prefs, std::string_view address);

}  // namespace quillary::mailclient::thunderbird
