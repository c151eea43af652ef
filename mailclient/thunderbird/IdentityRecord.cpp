/*
 * Remembers, for each mail identity, the signature preferences it had before the agent changed
 * them, and works out what to write to put them back. A record is made by takeOver from the
 * current preferences, turned into preference statements by text and read back by parse;
 * IdentityRecords keeps one file for each identity in a folder. The restoring methods share
 * agentPrefs, so they agree on which preferences are the agent's to undo.
 */
#include "mailclient/thunderbird/IdentityRecord.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "mailclient/thunderbird/Profile.h"
#include "mailclient/thunderbird/SignatureFolder.h"
#include "platform/Files.h"

namespace quillary::mailclient::thunderbird {

namespace {

// These names are the format of the saved records. parse skips names it does not know, so renaming
// one silently drops that value from files already written.
constexpr std::string_view kBackupPrefix = "backup.";
constexpr std::string_view kAppliedPrefix = "applied.";
constexpr std::string_view kNew = "new";
constexpr std::string_view kReply = "reply";
constexpr std::string_view kRestorePending = "restorePending";
constexpr std::string_view kDeleted = "deleted";
constexpr std::string_view kAddress = "address";
constexpr std::string_view kBlockFor = "blockFor";
constexpr std::string_view kBlockSince = "blockSince";
constexpr std::string_view kExtension = ".js";

// Thunderbird's built-in defaults (mail.identity.default.*) for the signature preferences.
PrefValue defaultValue(std::string_view pref) {
    if (pref == "sig_on_reply") return true;
    if (pref == "attach_signature" || pref == "htmlSigFormat" || pref == "sig_on_fwd") return false;
    // Any other preference is taken to be text, so a new one of another type needs its own case
    // above.
    return std::string();
}

bool isSignaturePref(std::string_view pref) {
    return std::find(std::begin(kSignaturePrefs), std::end(kSignaturePrefs), pref) !=
           std::end(kSignaturePrefs);
}

}  // namespace

// Must run before the agent writes its own values, or those would be saved as the user's.
IdentityRecord IdentityRecord::takeOver(std::string_view identity, const PrefMap& prefs) {
    IdentityRecord record;
    record.identity = identity;
    for (std::string_view pref : kSignaturePrefs) {
        auto found = prefs.find(identityPref(identity, pref));
        // A preference that is not set gets no entry. That absence is information: restoreChanges
        // turns it into an empty optional.
        if (found != prefs.end()) record.backup.emplace(std::string(pref), found->second);
    }
    return record;
}

std::vector<std::string_view> IdentityRecord::agentPrefs() const {
    std::vector<std::string_view> prefs;
    // With nothing recorded as applied, every agent preference counts; otherwise only the recorded
    // ones do. An applied entry outside kAgentPrefs is not returned.
    for (std::string_view pref : kAgentPrefs)
        if (applied.empty() || applied.contains(pref)) prefs.push_back(pref);
    return prefs;
}

// Maps full preference names to the values to put back. If the backup holds sig_on_reply = false
// but no htmlSigFormat, and both are agent preferences, the first maps to false and the second to
// an empty optional, meaning it had no value of its own.
std::map<std::string, std::optional<PrefValue>, std::less<>> IdentityRecord::restoreChanges()
    const {
    std::map<std::string, std::optional<PrefValue>, std::less<>> changes;
    for (std::string_view pref : agentPrefs()) {
        auto saved = backup.find(pref);
        changes.emplace(
            identityPref(identity, pref),
            saved == backup.end() ? std::nullopt : std::optional<PrefValue>(saved->second));
    }
    return changes;
}

// Gives each agent preference a concrete value. standIns covers those missing from the backup and
// the loop those in it, so empty optionals can be skipped here without leaving a gap.
PrefMap IdentityRecord::restoreValues(const PrefMap& defaults) const {
    PrefMap values = standIns(defaults);
    for (const auto& [name, value] : restoreChanges())
        if (value) values.insert_or_assign(name, *value);
    return values;
}

PrefMap IdentityRecord::standIns(const PrefMap& defaults) const {
    PrefMap values;
    for (std::string_view pref : agentPrefs()) {
        if (backup.contains(pref)) continue;
        // The profile's own default for all identities comes before the built-in one. For
        // attach_signature with no backup, a default of true in the profile gives true; with none
        // there, the result is false.
        auto set = defaults.find(identityPref("default", pref));
        values.emplace(identityPref(identity, pref),
                       set != defaults.end() ? set->second : defaultValue(pref));
    }
    return values;
}

std::string IdentityRecord::text() const {
    std::string out =
        "// Corvane Quillary Agent: the signature settings this identity had before the agent "
        "took it over\n// (\"backup.\"), and the default signatures the agent set for it.\n";
    for (const auto& [pref, value] : backup)
        out += formatPref(std::string(kBackupPrefix) + pref, value);
    for (const auto& [pref, value] : applied)
        out += formatPref(std::string(kAppliedPrefix) + pref, value);
    // This tests whether a value is present, not whether it is empty, so a signature name set to
    // an empty text is still written and stays distinct from one never set.
    if (newMessage) out += formatPref(kNew, *newMessage);
    if (reply) out += formatPref(kReply, *reply);
    // Flags that are false and texts that are empty are left out; parse then leaves those fields
    // at their initial values.
    if (restorePending) out += formatPref(kRestorePending, true);
    if (deleted) out += formatPref(kDeleted, true);
    if (!address.empty()) out += formatPref(kAddress, address);
    if (!blockFor.empty()) out += formatPref(kBlockFor, blockFor);
    if (!blockSince.empty()) out += formatPref(kBlockSince, blockSince);
    return out;
}

// Returns nothing when a known single field has the wrong type, so a damaged record is refused
// whole. Unknown names are skipped, and when a name occurs twice the last one wins.
std::optional<IdentityRecord> IdentityRecord::parse(std::string_view identity,
                                                    std::string_view text) {
    IdentityRecord record;
    record.identity = identity;
    for (PrefStatement& statement : parsePrefs(text)) {
        const std::string_view name = statement.name;
        // Points into the statement's value, so it may be used only in the branches that do not
        // move that value away.
        const std::string* string = std::get_if<std::string>(&statement.value);
        // Only the name is checked here; the value is kept with whatever type it was read as.
        if (name.starts_with(kBackupPrefix) && isSignaturePref(name.substr(kBackupPrefix.size()))) {
            record.backup.insert_or_assign(std::string(name.substr(kBackupPrefix.size())),
                                           std::move(statement.value));
        } else if (name.starts_with(kAppliedPrefix) &&
                   isSignaturePref(name.substr(kAppliedPrefix.size()))) {
            record.applied.insert_or_assign(std::string(name.substr(kAppliedPrefix.size())),
                                            std::move(statement.value));
        } else if (name == kNew || name == kReply) {
            if (string == nullptr) return std::nullopt;
            (name == kNew ? record.newMessage : record.reply) = *string;
        } else if (name == kAddress || name == kBlockFor || name == kBlockSince) {
            if (string == nullptr) return std::nullopt;
            (name == kAddress    ? record.address
             : name == kBlockFor ? record.blockFor
                                 : record.blockSince) = *string;
        } else if (name == kRestorePending || name == kDeleted) {
            const bool* flag = std::get_if<bool>(&statement.value);
            if (flag == nullptr) return std::nullopt;
            (name == kDeleted ? record.deleted : record.restorePending) = *flag;
        }
    }
    // Not stored in the file but derived on each read, so saving the record with an address clears
    // it the next time it is loaded.
    record.legacy = record.managed() && record.address.empty();
    return record;
}

IdentityRecords::IdentityRecords(std::filesystem::path folder) : folder_(std::move(folder)) {}

// loadAll gets the identity back by decoding this name, so the encoding and the extension must
// change in both places together.
std::filesystem::path IdentityRecords::fileOf(std::string_view identity) const {
    return folder_ / (encodeSignatureName(identity) + std::string(kExtension));
}

platform::Result<std::vector<IdentityRecord>> IdentityRecords::loadAll() const {
    std::vector<IdentityRecord> records;
    std::error_code error;
    // No folder means no record has been saved yet, which is an empty list rather than an error.
    if (!std::filesystem::exists(folder_, error)) return records;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        if (entry.path().extension() != kExtension) continue;
        auto identity = decodeSignatureName(entry.path().stem().string());
        // A name that does not decode cannot belong to an identity, so the file is passed over.
        if (!identity) continue;
        auto text = platform::readWholeFile(entry.path());
        // One unreadable record fails the whole load. Leaving it out would hide an identity whose
        // settings may still have to be restored.
        if (!text) return std::unexpected(text.error());
        auto record = IdentityRecord::parse(*identity, *text);
        if (!record)
            return std::unexpected(
                platform::Error{0, entry.path().string(), "is not a record of the agent"});
        records.push_back(std::move(*record));
    }
    // A folder that cannot be opened gives an end iterator, so the loop does not run and the
    // failure is noticed here.
    if (error)
        return std::unexpected(platform::Error{error.value(), folder_.string(),
                                               "cannot read the folder: " + error.message()});
    // Directory order is unspecified; sorting gives callers the same order each time.
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.identity < b.identity; });
    return records;
}

platform::Result<void> IdentityRecords::save(const IdentityRecord& record) const {
    // The folder is made on demand, so the first record can be saved without any preparation.
    if (auto made = platform::createPrivateDirectories(folder_); !made) return made;
    return platform::writeFileAtomically(fileOf(record.identity), record.text());
}

platform::Result<void> IdentityRecords::erase(std::string_view identity) const {
    const auto file = fileOf(identity);
    std::error_code error;
    // Removing a file that does not exist sets no error, so erasing an absent record succeeds.
    std::filesystem::remove(file, error);
    if (error)
        return std::unexpected(
            platform::Error{error.value(), file.string(), "cannot remove: " + error.message()});
    return {};
}

}  // namespace quillary::mailclient::thunderbird
