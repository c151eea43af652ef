/*
 * Keeps the agent's signatures in a folder of its own and copies their content into KMail's
 * identities, with a record of what an identity held before so that it can be given back. An
 * operation that writes opens a Change, which takes the agent's lock and loads the record;
 * editIdentities() then rewrites KMail's file under a second lock and announces it, and commit()
 * saves the record last. The edit callbacks alter the record in memory together with the
 * identities, so a failed edit has to return before commit(). A Change that ends with an empty
 * record clears away the folders that are left empty.
 */
#include "mailclient/kmail/KMailStore.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "mailclient/SignatureDigest.h"
#include "mailclient/common/AddressMatch.h"
#include "mailclient/common/ChangeLock.h"
#include "mailclient/kmail/IdentitiesSignal.h"
#include "mailclient/kmail/ImmutableKeys.h"
#include "mailclient/kmail/KConfigLock.h"
#include "mailclient/kmail/KMailIdentities.h"
#include "mailclient/kmail/KMailVersion.h"
#include "platform/Files.h"

namespace quillary::mailclient::kmail {

namespace {

constexpr std::string_view kSignaturesFolder = "Signatures";
constexpr std::string_view kLockFile = ".lock";

// letGo() still reads this form, but assign() writes the whole line below instead.
constexpr std::string_view kOwnPrefix = "Own ";           // a key's value (older records)
constexpr std::string_view kOwnLinePrefix = "Own line ";  // its line as it stood
// The record's keys of an identity the agent serves.
constexpr std::string_view kSignatureKey = kRecordSignatureKey;
// Kept although KMail has a single signature per identity: applyDefaults() compares it with the
// signature for new messages to decide on its warnings.
constexpr std::string_view kReplyKey = "Reply";      // its reply signature ("" none)
constexpr std::string_view kAddressKey = "Address";  // the address it was set for
// The content last written into the identity. carriesAgents() works out the expected keys from it
// to tell the agent's signature from one the user set.
constexpr std::string_view kAppliedKey = kRecordAppliedKey;

// Code 0 marks an error with no errno behind it, so a caller that tests for ENOENT does not take
// it for a missing file.
std::unexpected<platform::Error> failure(std::string message) {
    return std::unexpected(platform::Error{0, {}, std::move(message)});
}

// The identities of a file by their group in the record, so that a record of many identities
// finds each without going through all.
class RecordedIdentities {
  public:
    // The map points into identities_, so the vector must not grow or be replaced once it is
    // filled. If two identities had the same record group, emplace would keep the first.
    explicit RecordedIdentities(std::vector<KMailIdentity> identities)
        : identities_(std::move(identities)) {
        for (const KMailIdentity& identity : identities_)
            byGroup_.emplace(agentRecordGroup(identity), &identity);
    }
    // A copy's map would still point into the vector of the object it was copied from.
    RecordedIdentities(const RecordedIdentities&) = delete;
    RecordedIdentities& operator=(const RecordedIdentities&) = delete;

    // The identity of the record's group `recordGroupName` (its uoid, which stays when KMail
    // renumbers the groups); none when it is gone.
    const KMailIdentity* find(std::string_view recordGroupName) const {
        const auto found = byGroup_.find(recordGroupName);
        return found == byGroup_.end() ? nullptr : found->second;
    }

  private:
    std::vector<KMailIdentity> identities_;
    // The transparent comparison lets find() look up a string_view without building a string.
    std::map<std::string, const KMailIdentity*, std::less<>> byGroup_;
};

}  // namespace

// One change under the agent's lock, with its record of the identities it serves read at the
// start and written back by commit(). When nothing of the agent's is left, its folder goes.
class KMailStore::Change {
  public:
    // The lock comes first, so that the record read here cannot be changed by another Change
    // before commit() writes it back. It waits up to 30 seconds for another holder.
    static platform::Result<Change> begin(KMailStore& store) {
        auto lock = common::ChangeLock::acquire(store.agentFolder() / kLockFile,
                                                std::chrono::seconds(30), "KMail's signatures");
        if (!lock) return std::unexpected(lock.error());
        const auto file = agentRecordFile(store.configFolder_);
        // The record is written with the lock held, so a temporary found now belongs to a write
        // that is over.
        platform::removeStaleTemporaries(file);
        auto text = platform::readWholeFile(file);
        // A missing record means that no identity is served yet. Any other read error has to stop
        // here: going on with an empty record would lose the users' own keys at the next commit().
        if (!text && text.error().code != ENOENT) return std::unexpected(text.error());
        std::string held = text ? std::move(*text) : std::string();
        return Change(store, std::move(*lock), std::move(held));
    }

    Change(Change&&) = default;
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    Change& operator=(Change&&) = delete;
    // begin() moves the object out, so this also runs for moved-from ones; the held() test in
    // tidyUp() decides whether there is anything to do.
    ~Change() { tidyUp(); }

    common::IniFile& record() { return record_; }

    // The signature key alone decides: assign() sets it and forget() drops it with its group.
    bool serves(const KMailIdentity& identity) const {
        return record_.value(agentRecordGroup(identity), kSignatureKey).has_value();
    }

    // Gives `identity` the agent's `content` as signature `name`, keeping its own keys first.
    void assign(common::IniFile& identities, const KMailIdentity& identity, std::string_view name,
                std::string_view content) {
        const std::string group = agentRecordGroup(identity);
        // Own keys are saved on the first assignment alone. Saving them again on a later one would
        // record the agent's values as the user's, and letGo() would then restore the wrong
        // signature. A key the identity lacks gets no entry, which letGo() reads as "remove it".
        if (!serves(identity)) {
            for (std::string_view key : kOwnedKeys)
                if (auto own = identities.line(identity.group, key))
                    record_.set(group, std::string(kOwnLinePrefix) + std::string(key), *own);
        }
        // The values come in the order of kOwnedKeys, so value i belongs to key i; carriesAgents()
        // relies on the same order.
        const auto values = agentValues(content);
        for (std::size_t i = 0; i < kOwnedKeys.size(); ++i)
            identities.set(identity.group, kOwnedKeys[i], values[i]);
        record_.set(group, kSignatureKey, name);
        record_.set(group, kAppliedKey, content);
        record_.set(group, kAddressKey, identity.address);
        // An identity can be let go and assigned again within one change: moved from address A to
        // B, it is released by forgetGoneOrMoved() and then served when defaults are applied for
        // B. It must leave the released set, or checkImmutable() would skip its new values.
        released_.erase(identity.group);
    }

    // Whether `identity` still has exactly what the agent wrote into it.
    bool carriesAgents(const common::IniFile& identities, const KMailIdentity& identity) const {
        // Compares with the recorded content and not with the stored signature, which
        // createSignature() has already overwritten by the time it asks. A record without this key
        // counts as changed by the user, so the identity is left alone.
        const auto applied = record_.value(agentRecordGroup(identity), kAppliedKey);
        if (!applied) return false;
        const auto values = agentValues(*applied);
        for (std::size_t i = 0; i < kOwnedKeys.size(); ++i)
            if (identities.value(identity.group, kOwnedKeys[i]) != values[i]) return false;
        return true;
    }

    // Forgets the identity of record group `group`, giving it its own keys back unless the user
    // has changed its signature in KMail since (then their change stands).
    void letGo(common::IniFile& identities, const RecordedIdentities& all,
               const std::string& group) {
        // The identity is looked up by record group, but its keys are changed under its group in
        // KMail's file; the two names must not be mixed up.
        if (const KMailIdentity* identity = all.find(group);
            identity != nullptr && carriesAgents(identities, *identity)) {
            // The whole saved line is preferred, then the bare value of an older record. With
            // neither, the identity did not have the key before the agent came, so it is removed.
            for (std::string_view key : kOwnedKeys) {
                if (auto line =
                        record_.value(group, std::string(kOwnLinePrefix) + std::string(key)))
                    identities.setLine(identity->group, key, *line);
                else if (auto own =
                             record_.value(group, std::string(kOwnPrefix) + std::string(key)))
                    identities.set(identity->group, key, *own);
                else
                    identities.remove(identity->group, key);
            }
            // Noted only when keys were given back, and under the group name in KMail's file,
            // which is what checkImmutable() compares.
            released_.insert(identity->group);
        }
        // Forgotten in either case: an identity whose signature the user changed is no longer the
        // agent's to update.
        forget(group);
    }

    void forget(const std::string& group) { record_.removeGroup(group); }

    // The identities (their groups in the file) this change gave their own keys back.
    const std::set<std::string>& released() const { return released_; }

    // Forgets the identities the user deleted in KMail, and lets go of those given another
    // address there: they no longer get the signature of the address they were set for.
    void forgetGoneOrMoved(common::IniFile& identities, const RecordedIdentities& all) {
        // Has to run before identities are assigned or refreshed, so that a record made for an old
        // address is not carried on to a new one. A record without an address takes the identity's
        // present one and is compared from the next change on.
        for (const std::string& group : record_.groups()) {
            const KMailIdentity* identity = all.find(group);
            const auto address = record_.value(group, kAddressKey);
            if (identity == nullptr)
                forget(group);
            else if (!address)  // an earlier version's record
                record_.set(group, kAddressKey, identity->address);
            else if (!common::sameAddress(identity->address, *address))
                letGo(identities, all, group);
        }
    }

    // Called after editIdentities() has succeeded, so a failed edit leaves the record file as it
    // was. An unchanged record is not written, and an empty one is removed instead of being left
    // as an empty file.
    platform::Result<void> commit() {
        const auto file = agentRecordFile(store_.configFolder_);
        const std::string text = record_.text();
        if (text == loaded_) return {};
        if (record_.groups().empty()) {
            // A file that is already gone is as good as removed.
            if (::unlink(file.c_str()) != 0 && errno != ENOENT)
                return std::unexpected(
                    platform::Error::fromErrno(errno, file.string(), "cannot remove"));
            loaded_ = text;
            // The removal is an entry in the folder, so the folder is what has to be flushed for
            // it to last through a power cut.
            return platform::flushFolder(store_.agentFolder());
        }
        // Mode 0600 because the record holds addresses and signature texts, which are for the user
        // alone to read.
        if (auto written =
                platform::writeFileAtomically(file, text, platform::Durability::flushed, 0600);
            !written)
            return written;
        loaded_ = text;
        return {};
    }

  private:
    // Members are set up in the order they are declared: record_ has to stay before loaded_, or it
    // would parse a string that has already been moved from.
    Change(KMailStore& store, common::ChangeLock lock, std::string text)
        : store_(store),
          lock_(std::move(lock)),
          record_(parseKConfig(text)),
          loaded_(std::move(text)) {}

    // The agent's folders go when it serves no identity and holds no signature, the lock last.
    void tidyUp() {
        // Without the lock another change may be at work in these folders, and with a group in the
        // record there is still an identity to give back later.
        if (!lock_.held() || !record_.groups().empty()) return;
        const auto folder = store_.agentFolder();
        // rmdir removes nothing but an empty folder, so a failure other than ENOENT means that
        // signatures are still held, or that the folder cannot go, and the rest stays.
        if (::rmdir((folder / kSignaturesFolder).c_str()) != 0 && errno != ENOENT) return;
        std::error_code error;
        // Anything besides the lock file keeps the folder. That covers a record still on disk when
        // the one in memory was emptied but its commit() was not reached.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().filename() != kLockFile) return;
        // The lock file goes once nothing else is left, since the folder cannot be removed while
        // it is there.
        if (error || !lock_.removeFile()) return;
        ::rmdir(folder.c_str());
        ::rmdir(folder.parent_path().c_str());  // only when nothing else of the agent's is there
    }

    KMailStore& store_;
    common::ChangeLock lock_;
    common::IniFile record_;
    // The record's text as last read or written, which lets commit() see that nothing changed.
    std::string loaded_;
    std::set<std::string> released_;
};

// signatures_ is built from the result of a member function, so the fields which that function
// reads have to be declared before it.
KMailStore::KMailStore(std::filesystem::path configFolder, std::filesystem::path versionCache,
                       Notes notes)
    : configFolder_(std::move(configFolder)),
      versionCache_(std::move(versionCache)),
      notes_(std::move(notes)),
      signatures_(agentFolder() / kSignaturesFolder) {}

std::filesystem::path KMailStore::identities() const { return identitiesFile(configFolder_); }

// Runs `edit` on a parsed copy and writes the result if its text differs. An error leaves KMail's
// file unchanged, but what `edit` did to anything outside the copy stays done, so callers must not
// commit their record after one.
platform::Result<void> KMailStore::editIdentities(const std::function<void(common::IniFile&)>& edit,
                                                  Locks locks,
                                                  const std::set<std::string>& released) {
    const auto file = identities();
    {
        // Reading, editing and writing share one hold of the lock, so a change made by another
        // holder in between cannot be overwritten. The block ends before the announcement, so that
        // a KMail which reads the file on hearing it does not find the lock taken.
        auto lock = KConfigLock::acquire(file);
        if (!lock) return std::unexpected(lock.error());
        auto text = platform::readWholeFile(file);
        if (!text) {
            if (text.error().code == ENOENT)
                return failure("KMail has no identities: " + file.string() + " does not exist");
            return std::unexpected(text.error());
        }
        const common::IniFile before = parseKConfig(*text);
        common::IniFile config = before;
        edit(config);
        const std::string changed = config.text();
        // With nothing changed there is no write, no check of locked keys and no announcement.
        if (changed == before.text()) return {};
        if (locks == Locks::fail)
            if (auto unlocked = checkImmutable(file, before, config, released); !unlocked)
                return unlocked;
        // As KConfig writes it, but flushed: the change outlives a power cut.
        if (auto written = platform::writeFileAtomically(file, changed); !written) return written;
    }
    // The file is already written here, so a failed announcement is a warning and not an error:
    // returning one would make the caller skip commit() and leave the record behind the
    // identities.
    auto announced = announceIdentitiesChanged();
    if (!announced)
        notes_("Warning: " + announced.error().describe() +
               ": a running KMail shows the changed signatures when it next starts");
    else if (*announced == Announced::noBus)
        notes_(
            "Warning: there is no session bus to tell KMail of the change: a running KMail shows "
            "the changed signatures when it next starts");
    return {};
}

// Refuses the whole edit at the first changed key that is locked to something else, before
// anything is written. Keys that `edit` left alone are not looked at, so a lock on an identity
// that is not being changed does no harm.
platform::Result<void> KMailStore::checkImmutable(const std::filesystem::path& file,
                                                  const common::IniFile& before,
                                                  const common::IniFile& after,
                                                  const std::set<std::string>& released) {
    const ImmutableKeys immutable = ImmutableKeys::read(file, before);
    for (const KMailIdentity& identity : identitiesIn(after)) {
        // Letting go is not held back: the user's own keys are what KMail had before.
        if (released.contains(identity.group)) continue;
        for (std::string_view key : kOwnedKeys) {
            const auto value = after.value(identity.group, key);
            if (value == before.value(identity.group, key)) continue;
            const auto lock = immutable.find(identity.group, key);
            // A lock that already holds the wanted value is no obstacle: a key locked to "x"
            // accepts "x" and refuses "y". A key locked without a value accepts its removal in the
            // same way, as both sides are then empty.
            if (!lock || lock->value == value) continue;
            return failure("the key " + std::string(key) + " of KMail's identity \"" +
                           identity.name + "\" is locked " +
                           (lock->value ? "to \"" + *lock->value + "\"" : "without a value") +
                           " in " + lock->where.string() +
                           ", so KMail keeps it and the signature of " + identity.address +
                           " cannot be set");
        }
    }
    return {};
}

platform::Result<std::string> KMailStore::version() { return installedKMailVersion(versionCache_); }

// No identities file gives an empty address and not an error, unlike editIdentities(), which needs
// the file.
platform::Result<std::string> KMailStore::defaultAccount() {
    auto text = platform::readWholeFile(identities());
    if (!text) {
        if (text.error().code == ENOENT) return std::string();
        return std::unexpected(text.error());
    }
    return defaultIdentityAddress(parseKConfig(*text));
}

platform::Result<std::optional<std::string>> KMailStore::signature(std::string_view name) {
    return signatures_.read(name);
}

platform::Result<void> KMailStore::createSignature(std::string_view name,
                                                   std::string_view content) {
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    // Stored before the identities are touched. If their edit fails, the record on disk still has
    // the old content as applied, so calling this again finds those identities and brings them up
    // to date.
    if (auto written = signatures_.write(name, content); !written)
        return std::unexpected(written.error());
    // The identities that still show this signature get its new content (also those a failed
    // change left with the old one); one the user gave another signature in KMail keeps it.
    if (change->record().groups().empty()) return {};
    // released() is handed over as a reference before the callback fills the set; checkImmutable()
    // reads it after the callback, so it sees the identities let go there.
    if (auto edited = editIdentities(
            [&](common::IniFile& identities) {
                const RecordedIdentities all(identitiesIn(identities));
                change->forgetGoneOrMoved(identities, all);
                for (const std::string& group : change->record().groups()) {
                    const KMailIdentity* identity = all.find(group);
                    if (identity != nullptr &&
                        change->record().value(group, kSignatureKey) == name &&
                        change->carriesAgents(identities, *identity))
                        change->assign(identities, *identity, name, content);
                }
            },
            Locks::fail, change->released());
        !edited)
        return edited;
    return change->commit();
}

platform::Result<void> KMailStore::deleteSignature(std::string_view name) {
    std::error_code error;
    // Nothing was ever stored without the agent's folder, so there is no lock to take.
    if (!std::filesystem::exists(agentFolder(), error)) return {};
    // Held for its lock and for the tidying when it ends; the record does not change, so there is
    // no commit().
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    // The identities keep it: KMail holds their signatures inline.
    return signatures_.remove(name);
}

// The signatures go first and the identities after them. Should the edit fail, the record stays on
// disk with all that letGo() needs, so a second call can finish the work. Locked keys are ignored,
// since this edit does nothing but give keys back.
platform::Result<void> KMailStore::deleteSignatures() {
    std::error_code error;
    if (!std::filesystem::exists(agentFolder(), error)) return {};
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    if (auto removed = signatures_.removeAll(); !removed) return removed;
    if (change->record().groups().empty()) return {};
    if (auto edited = editIdentities(
            [&](common::IniFile& identities) {
                const RecordedIdentities all(identitiesIn(identities));
                for (const std::string& group : change->record().groups())
                    change->letGo(identities, all, group);
            },
            Locks::ignore);
        !edited)
        return edited;
    return change->commit();
}

// An absent argument leaves that choice as it is, an empty one means no signature, and a name
// selects one. With newMessage "Work" and reply "", the identities of the account get Work and the
// record notes an empty reply; with newMessage "" they get their own keys back and are forgotten.
platform::Result<void> KMailStore::applyDefaults(std::string_view account,
                                                 std::optional<std::string_view> newMessage,
                                                 std::optional<std::string_view> reply) {
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    std::optional<std::string> content;
    // Read before the identities are edited, so that an unknown name fails without changing any of
    // them.
    if (newMessage && !newMessage->empty()) {
        auto held = signatures_.read(*newMessage);
        if (!held) return std::unexpected(held.error());
        if (!*held)
            return failure("there is no signature \"" + std::string(*newMessage) +
                           "\" to give KMail's identities");
        content = std::move(**held);
    }
    const std::string address(account);
    bool found = false;
    std::set<std::string> warnings;  // one of each, however many identities share the address
    // Locked keys can stop this edit only when there is content to assign; otherwise identities
    // are at most let go. The callback fills found, warnings and the record, which are used after
    // the edit has succeeded.
    auto edited = editIdentities(
        [&](common::IniFile& identities) {
            const RecordedIdentities all(identitiesIn(identities));
            change->forgetGoneOrMoved(identities, all);
            for (const KMailIdentity& identity : identitiesWithAddress(identities, account)) {
                found = true;
                const std::string group = agentRecordGroup(identity);
                if (content)
                    change->assign(identities, identity, *newMessage, *content);
                else if (newMessage && change->serves(identity))
                    change->letGo(identities, all, group);
                // Asked after assigning or letting go, because both change the answer. The reply
                // choice is recorded for served identities alone, as the record has no group for
                // the others.
                const bool served = change->serves(identity);
                if (reply && served) change->record().set(group, kReplyKey, *reply);
                if (reply && !served && !reply->empty())
                    warnings.insert("Warning: KMail has one signature per identity: " + address +
                                    " has no signature for new messages from the agent, so its "
                                    "replies and forwards do not get " +
                                    std::string(*reply) + " either");
                if (!served) continue;
                const auto forNew = change->record().value(group, kSignatureKey).value_or("");
                // Taken from the record and not from the argument, so a reply choice of an earlier
                // call is weighed again when the signature for new messages changes.
                const auto forReply = change->record().value(group, kReplyKey);
                if (!forReply) continue;
                if (forReply->empty()) {
                    warnings.insert(
                        "Warning: KMail has one signature per identity: replies and forwards "
                        "from " +
                        address + " get " + forNew +
                        " too, since KMail's only rule against signatures on replies is for every "
                        "identity and would drop the signatures of new messages as well");
                } else if (*forReply != forNew) {
                    // Compares contents, not names: for new messages "Work" and replies "Short"
                    // there is no warning if both hold the same text. A reply signature that is
                    // missing or cannot be read gives none either.
                    auto theirs = signatures_.read(*forReply);
                    auto ours = change->record().value(group, kAppliedKey);
                    // Only a reply signature that is there and says something else is lost.
                    if (theirs && *theirs && **theirs != ours)
                        warnings.insert(
                            "Warning: KMail has one signature per identity: replies and forwards "
                            "from " +
                            address + " get " + forNew + " instead of " + *forReply);
                }
            }
        },
        content ? Locks::fail : Locks::ignore, change->released());
    if (!edited) return edited;
    // An unknown address is a warning and not a failure, and commit() still follows:
    // forgetGoneOrMoved() may have changed the record for other identities.
    if (!found)
        warnings.insert("Warning: no KMail identity in " + identities().string() +
                        " has the address " + address + ": no identity's signature is changed");
    if (auto committed = change->commit(); !committed) return committed;
    // Passed on after commit(), so that a failed change reports its error without warnings about
    // signatures that were not recorded.
    for (const std::string& warning : warnings) notes_(warning);
    return {};
}

platform::Result<std::vector<mailclient::MailClientStore::StoredDigest>>
KMailStore::signatureDigests() {
    auto all = signatures_.all();
    if (!all) return std::unexpected(all.error());
    // Sorted so that the result does not depend on the order in which the signatures were listed.
    std::sort(all->begin(), all->end());
    std::vector<StoredDigest> held;
    held.reserve(all->size());
    // The names are moved out of the local list, while the contents are just read for their
    // digests.
    for (auto& [name, content] : *all)
        held.push_back({std::move(name), mailclient::signatureDigest(content)});
    return held;
}

}  // namespace quillary::mailclient::kmail
