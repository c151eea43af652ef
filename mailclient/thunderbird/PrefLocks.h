#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/thunderbird/Prefs.h"

namespace quillary::mailclient::thunderbird {

/// A preference an administrator has locked: Thunderbird keeps the locked value whatever user.js
/// and prefs.js say.
struct PrefLock {
    std::string name;
    PrefValue value;
    std::string where;  // the file that locks it, and how ("lockPref in /usr/lib/…/site.cfg")

    bool operator==(const PrefLock&) const = default;
};

/// Where administrators keep Thunderbird's machine-wide files (`pref/`, `policies/`).
inline constexpr std::string_view kAdminFolder = "/etc/thunderbird";

/// The default preference files of the installation in `installFolder`, in the order Thunderbird
/// reads them: `defaults/pref/*.js`, then the administrator's `pref/*.js` in `adminFolder`, each
/// folder in name order. Never fails: a folder that cannot be read adds none.
std::vector<std::filesystem::path> defaultPrefFiles(
    const std::filesystem::path& installFolder,
    const std::filesystem::path& adminFolder = kAdminFolder);

/// The locks Thunderbird reads for the installation in `installFolder`: `pref(…, locked)` in its
/// default preference files (`defaults/pref/*.js`, `/etc/thunderbird/pref/*.js`), `lockPref` in
/// the autoconfig file those name (`general.config.filename`, its bytes shifted by
/// `general.config.obscure_value` where that is set, else plain), and `Preferences` with `"Status":
/// "locked"` (or a bare value) in `policies/policies.json` of `adminFolder` or, only where that
/// file does not exist, the installation's `distribution/policies.json`. A later lock of a name
/// replaces an earlier one. Never fails: a file that is missing or cannot be read or parsed locks
/// nothing.
std::vector<PrefLock> readPrefLocks(const std::filesystem::path& installFolder,
                                    const std::filesystem::path& adminFolder = kAdminFolder);

/// The locks of readPrefLocks() on identities' signature preferences (mail.identity.*.<one of
/// kSignaturePrefs>, the identities' default included), what an administrator should see. Never
/// fails.
std::vector<PrefLock> signatureLocks(const std::filesystem::path& installFolder);

/// "NAME = VALUE (WHERE)", the lock as reports show it. Never fails.
std::string lockText(const PrefLock& lock);

/// The lock of `name` among `locks`; null when it is not locked. Never fails.
const PrefLock* findLock(const std::vector<PrefLock>& locks, std::string_view name);

/// The value as a preference file writes it (true, 3, "text"). Never fails.
std::string prefValueText(const PrefValue& value);

}  // namespace quillary::mailclient::thunderbird
