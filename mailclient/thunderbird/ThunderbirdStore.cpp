#include "mailclient/thunderbird/ThunderbirdStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <set>
#include <system_error>

#include "mailclient/SignatureDigest.h"
#include "mailclient/common/AddressMatch.h"
#include "mailclient/common/ChangeLock.h"
#include "mailclient/thunderbird/PrefLocks.h"
#include "mailclient/thunderbird/ThunderbirdInstallation.h"
#include "mailclient/thunderbird/UserJsBlock.h"
#include "platform/Files.h"

namespace quillary::mailclient::thunderbird {

namespace {

constexpr std::string_view kSignaturesFolder = "Signatures";
constexpr std::string_view kBackupsFolder = "Backups";
constexpr std::string_view kLockFile = ".lock";

using PrefChanges = std::map<std::string, std::optional<PrefValue>, std::less<>>;

// Code 0 and an empty `where` stand for a failure that comes from no system call, so the message
// itself has to name the file or profile.
std::unexpected<platform::Error> failure(std::string message) {
    return std::unexpected(platform::Error{0, {}, std::move(message)});
}

// The defaults an identity gets (mail.identity.default.*) where the agent can read them: the
// installation's and the administrator's default preference files, then the user's own.
PrefMap identityDefaults(const std::filesystem::path& installFolder, std::string_view prefsJs,
                         std::string_view userJs) {
    std::vector<std::string> texts;
    for (const auto& file : defaultPrefFiles(installFolder))
        if (auto text = platform::readWholeFile(file)) texts.push_back(std::move(*text));
    texts.emplace_back(prefsJs);
    texts.push_back(withAgentBlock(userJs, ""));
    const PrefMap all = mergePrefs({texts.begin(), texts.end()});
    PrefMap defaults;
    const std::string prefix = identityPref("default", "");
    for (auto& [name, value] : all)
        if (name.starts_with(prefix)) defaults.emplace(name, value);
    return defaults;
}

// Whether `identity` writes its messages in plain text (compose_html off, its own or the
// identities' default among `defaults`, an administrator's included), which flattens an HTML
// signature.
bool composesPlainText(const PrefMap& prefs, const PrefMap& defaults, std::string_view identity) {
    if (auto found = prefs.find(identityPref(identity, "compose_html")); found != prefs.end())
        return found->second == PrefValue(false);
    auto found = defaults.find(identityPref("default", "compose_html"));
    return found != defaults.end() && found->second == PrefValue(false);
}

}  // namespace

// One change to the profile, made under the lock: the records and both preference files are
// read at the start and written back, where they changed, by commit(). When it ends, the agent's
// folders go if nothing is left in them.
class ThunderbirdStore::Change {
  public:
    static platform::Result<Change> begin(ThunderbirdStore& store) {
        auto lock = common::ChangeLock::acquire(
            store.agentFolder() / kLockFile, std::chrono::seconds(30), "this Thunderbird profile");
        if (!lock) return std::unexpected(lock.error());
        // Copies of a writer killed before its rename; no live writer is without the lock.
        platform::removeStaleTemporaries(store.profile_.userJs());
        platform::removeStaleTemporaries(store.profile_.prefsJs());
        store.signatures_.removeStaleTemporaries();
        auto userJs = platform::readWholeFile(store.profile_.userJs());
        const bool userJsExists = userJs || userJs.error().code != ENOENT;
        if (!userJsExists) userJs = std::string();
        if (!userJs) return std::unexpected(userJs.error());
        auto prefsJs = Profile::readText(store.profile_.prefsJs());
        if (!prefsJs) return std::unexpected(prefsJs.error());
        auto records = store.records_.loadAll();
        if (!records) return std::unexpected(records.error());
        return Change(store, std::move(*lock), std::move(*userJs), userJsExists,
                      std::move(*prefsJs), std::move(*records));
    }

    // begin() moves the object into its Result, so the destructor of the moved-from one runs too;
    // the lock it no longer holds keeps tidyUp() from acting there.
    Change(Change&&) = default;
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    Change& operator=(Change&&) = delete;
    ~Change() { tidyUp(); }

    // Whether Thunderbird ran when the change began.
    bool running() const { return running_; }

    // The preferences Thunderbird starts with, the agent's block included.
    const PrefMap& prefs() const { return prefs_; }

    // Changes made through this reference reach the disk only with commit().
    std::vector<IdentityRecord>& records() { return records_; }

    // The pointer is into records_, so a takeOver() that adds a record invalidates it.
    IdentityRecord* find(std::string_view identity) {
        for (IdentityRecord& record : records_)
            if (record.identity == identity) return &record;
        return nullptr;
    }

    // The record of `identity`, made from its current settings the first time.
    IdentityRecord& takeOver(std::string_view identity) {
        if (IdentityRecord* record = find(identity)) {
            // A new identity under a deleted one's key: what it had of its own is nothing.
            if (record->deleted) {
                IdentityRecord fresh;
                fresh.identity = record->identity;
                *record = std::move(fresh);
            }
            return *record;
        }
        if (!own_) {  // read once however many identities a change takes over
            const std::string userJs = withAgentBlock(userJs_, "");
            own_ = mergePrefs({prefsJs_, userJs});
        }
        records_.push_back(IdentityRecord::takeOver(identity, *own_));
        return records_.back();
    }

    platform::Result<void> commit() {
        const std::set<std::string> gone = forgetMovedIdentities();
        auto plan = planWrites(gone);
        if (!plan) return std::unexpected(plan.error());
        auto files = filesFor(*plan);
        if (!files) return std::unexpected(files.error());
        if (auto written = write(*plan, *files); !written) return written;
        if (running_ && files->userJsChanged && !plan->block.empty())
            store_.notes_(
                "Warning: Thunderbird is running: the changed default signatures take effect when "
                "Thunderbird next starts");
        for (const std::string& warning : warnings_) store_.notes_(warning);
        return {};
    }

    // The identities' defaults Thunderbird starts with (mail.identity.default.*), read the first
    // time they are needed.
    const PrefMap& identityDefaults() {
        if (!defaults_)
            defaults_ = thunderbird::identityDefaults(store_.applicationIni_.parent_path(),
                                                      prefsJs_, userJs_);
        return *defaults_;
    }

    // Marks `identity` as set by this change: its values are written again.
    void touch(std::string_view identity) { touched_.emplace(identity); }

    // The signature `name` gets a new text in this change.
    void wrote(std::string_view name) { written_.emplace(name); }

    // A "Warning: " note for after the commit, once however often it is given.
    void warn(std::string text) { warnings_.insert(std::move(text)); }

  private:
    Change(ThunderbirdStore& store, common::ChangeLock lock, std::string userJs, bool userJsExists,
           std::string prefsJs, std::vector<IdentityRecord> records)
        : store_(store),
          lock_(std::move(lock)),
          holder_(store.profile_.holder()),
          running_(!holder_.empty()),
          userJs_(std::move(userJs)),
          userJsExists_(userJsExists),
          prefsJs_(std::move(prefsJs)),
          records_(std::move(records)) {
        prefs_ = mergePrefs({prefsJs_, userJs_});
        for (const IdentityRecord& record : records_)
            loadedTexts_.emplace(record.identity, record.text());
        holdsRecords_ = !records_.empty();
    }

    // An identity deleted (its key may come back for another one) or given another address no
    // longer gets the signature of the address it was set for. Returns the deleted ones.
    std::set<std::string> forgetMovedIdentities() {
        const auto identities = listedIdentities(prefs_);
        const std::set<std::string_view> listed(identities.begin(), identities.end());
        std::set<std::string> gone;
        for (IdentityRecord& record : records_) {
            if (!record.managed()) continue;
            const bool isListed = listed.contains(record.identity);
            if (isListed && record.address.empty()) {  // an earlier version's record
                record.address = identityAddress(prefs_, record.identity);
                continue;
            }
            if (isListed) {
                if (common::sameAddress(identityAddress(prefs_, record.identity), record.address))
                    continue;
            } else {
                gone.insert(record.identity);
            }
            record.newMessage.reset();
            record.reply.reset();
        }
        return gone;
    }

    // What the change writes: the block for a running Thunderbird, the edits of prefs.js, and
    // the records that are done with. Fails on an administrator's lock.
    struct Plan {
        std::string block;
        PrefChanges prefsChanges;
        std::vector<std::string> finished;
    };
    platform::Result<Plan> planWrites(const std::set<std::string>& gone) {
        Plan plan;
        const PrefMap prefsJsValues = mergePrefs({prefsJs_});
        std::optional<std::vector<PrefLock>> locks;
        for (IdentityRecord& record : records_) {
            if (record.managed()) {
                auto values = managedValues(record);
                if (!values) return std::unexpected(values.error());
                const bool applies = touched_.contains(record.identity) || record.legacy;
                // A new text for the file an identity shows is a change a lock can keep back too.
                if (applies || written_.contains(*record.newMessage)) {
                    if (!locks) locks = readPrefLocks(store_.applicationIni_.parent_path());
                    if (auto free = checkLocks(record, *values, *locks); !free)
                        return std::unexpected(free.error());
                }
                if (applies) {
                    const std::size_t prefix = identityPref(record.identity, "").size();
                    for (const auto& [name, value] : *values)
                        record.applied.insert_or_assign(name.substr(prefix), value);
                    placeValues(record, *values, plan.block, plan.prefsChanges);
                } else if (!record.blockFor.empty()) {
                    keepOrDropBlock(record, *values, prefsJsValues, plan.block, plan.prefsChanges);
                }
                record.restorePending = false;
            } else if (gone.contains(record.identity) || record.deleted) {
                // Nothing of it stays for a key Thunderbird may give the next identity (also one
                // that has it already: its lines are the deleted one's).
                if (running_) {
                    record.deleted = true;
                    continue;
                }
                if (pointsAtAgentFile(record, prefsJsValues))
                    for (std::string_view pref : record.agentPrefs())
                        plan.prefsChanges.insert_or_assign(identityPref(record.identity, pref),
                                                           std::nullopt);
                plan.finished.push_back(record.identity);
            } else if (running_) {
                // Thunderbird writes the agent's values back into prefs.js as it quits: user.js
                // carries the user's until a later change finds Thunderbird stopped.
                record.restorePending = true;
                for (const auto& [name, value] : record.restoreValues(identityDefaults()))
                    plan.block += formatPref(name, value);
            } else {
                if (pointsAtAgentFile(record, prefsJsValues)) {
                    // prefs.js still holds the agent's values: the user's own come back.
                    for (auto& [name, value] : record.restoreChanges())
                        plan.prefsChanges.insert_or_assign(name, std::move(value));
                } else if (record.restorePending) {
                    // Thunderbird started with the block, so prefs.js holds what the user has
                    // now; only stand-ins it still holds exactly are taken back.
                    for (const auto& [name, value] : record.standIns(identityDefaults()))
                        if (auto held = prefsJsValues.find(name);
                            held != prefsJsValues.end() && held->second == value)
                            plan.prefsChanges.insert_or_assign(name, std::nullopt);
                }
                plan.finished.push_back(record.identity);
            }
        }
        return plan;
    }

    // Both preference files as the plan leaves them, and whether they changed.
    struct Files {
        std::string userJs;
        std::string prefsJs;
        bool userJsChanged = false;
        bool prefsJsChanged = false;
    };
    platform::Result<Files> filesFor(const Plan& plan) const {
        const std::string userJs = withAgentBlock(userJs_, plan.block, userJsExists_);
        const bool userJsChanged = userJs != userJs_;
        if (!plan.block.empty() &&
            !endsBetweenStatements(std::string_view(userJs).substr(0, *agentBlockOffset(userJs))))
            return failure(store_.profile_.userJs().string() +
                           " ends inside a comment or a string before the agent's block, so "
                           "Thunderbird would not read the block");
        const std::string prefsJs =
            plan.prefsChanges.empty() ? prefsJs_ : editPrefs(prefsJs_, plan.prefsChanges);
        const bool prefsJsChanged = !running_ && prefsJs != prefsJs_;
        // Nothing is written when either file is one the agent must leave alone.
        if (userJsChanged) {
            if (auto mine = Profile::checkReplaceable(store_.profile_.userJs()); !mine)
                return std::unexpected(mine.error());
        }
        if (prefsJsChanged) {
            if (auto mine = Profile::checkReplaceable(store_.profile_.prefsJs()); !mine)
                return std::unexpected(mine.error());
        }
        return Files{userJs, prefsJs, userJsChanged, prefsJsChanged};
    }

    // The records first, then the files they describe, then the records that are done with go.
    platform::Result<void> write(const Plan& plan, const Files& files) {
        for (const IdentityRecord& record : records_) {
            if (std::find(plan.finished.begin(), plan.finished.end(), record.identity) !=
                plan.finished.end())
                continue;
            if (auto saved = loadedTexts_.find(record.identity);
                saved != loadedTexts_.end() && saved->second == record.text())
                continue;
            if (auto saved = store_.records_.save(record); !saved) return saved;
        }

        if (files.userJsChanged) {
            if (auto written = writeUserJs(files.userJs); !written) return written;
        }
        if (files.prefsJsChanged) {
            if (auto written =
                    platform::writeFileAtomically(store_.profile_.prefsJs(), files.prefsJs);
                !written)
                return written;
        }
        for (const std::string& identity : plan.finished)
            if (auto erased = store_.records_.erase(identity); !erased) return erased;
        holdsRecords_ = plan.finished.size() < records_.size();
        // Files a running Thunderbird may have pointed at go once it has stopped.
        if (!running_) {
            if (auto removed = store_.signatures_.removeRetired(); !removed) return removed;
        }
        return {};
    }

    // Fails when an administrator's lock keeps one of `values` from taking effect; a lock on
    // the identities' default that the values override is only worth a warning.
    platform::Result<void> checkLocks(const IdentityRecord& record, const PrefMap& values,
                                      const std::vector<PrefLock>& locks) {
        const std::size_t prefix = identityPref(record.identity, "").size();
        for (const auto& [name, value] : values) {
            const PrefLock* lock = findLock(locks, name);
            // Thunderbird takes the file from sig_file-rel, which the agent sets too, before
            // sig_file: a lock on sig_file alone keeps nothing back.
            if (lock && lock->value != value && name.ends_with(".sig_file") &&
                values.contains(name + "-rel")) {
                warn("Warning: " + name + " is locked in " + lock->where +
                     ", but Thunderbird takes the signature file of " + record.address + " from " +
                     name + "-rel, which the agent sets");
            } else if (lock && lock->value != value) {
                return failure("the preference " + name + " is locked to " +
                               prefValueText(lock->value) + " in " + lock->where +
                               ", so Thunderbird keeps it and the signature of " + record.address +
                               " cannot be set");
            }
            const std::string shared = identityPref("default", name.substr(prefix));
            if (const PrefLock* lock = findLock(locks, shared))
                warn("Warning: " + shared + " is locked in " + lock->where +
                     ", but the agent sets " + name + " for " + record.address +
                     ", which overrides it for that identity");
        }
        return {};
    }

    // A change's values: into prefs.js with Thunderbird stopped, else into user.js's block until
    // a Thunderbird started after it has read them.
    void placeValues(IdentityRecord& record, const PrefMap& values, std::string& block,
                     PrefChanges& prefsChanges) const {
        for (const auto& [name, value] : values) {
            if (running_)
                block += formatPref(name, value);
            else
                prefsChanges.insert_or_assign(name, value);
        }
        record.blockFor = running_ ? holder_ : std::string();
        record.blockSince = running_ ? std::to_string(std::time(nullptr)) : std::string();
    }

    // A block line written for a running Thunderbird stays until a Thunderbird started after
    // it: one that runs now under another process, or one prefs.js says has started since.
    void keepOrDropBlock(IdentityRecord& record, const PrefMap& values,
                         const PrefMap& prefsJsValues, std::string& block,
                         PrefChanges& prefsChanges) const {
        if (running_ && holder_ == record.blockFor) {
            for (const auto& [name, value] : values) block += formatPref(name, value);
            return;
        }
        if (!running_ && !startedSince(prefsJsValues, record.blockSince)) {
            // The one it was written for has quit without reading it: prefs.js carries it now.
            for (const auto& [name, value] : values) prefsChanges.insert_or_assign(name, value);
        }
        record.blockFor.clear();
        record.blockSince.clear();
    }

    // Whether prefs.js records a Thunderbird start after `since` (seconds since the epoch): the
    // process start of its last successful start-up, which Thunderbird keeps there.
    static bool startedSince(const PrefMap& prefsJsValues, const std::string& since) {
        auto found = prefsJsValues.find("toolkit.startup.last_success");
        const auto* started =
            found == prefsJsValues.end() ? nullptr : std::get_if<std::int32_t>(&found->second);
        long long written = 0;
        auto [end, error] = std::from_chars(since.data(), since.data() + since.size(), written);
        // Seconds both: a start in the second the block was written counts, as a quick restart
        // can come then.
        return started != nullptr && error == std::errc() && *started >= written;
    }

    // The preferences that give a managed identity the agent's signature file.
    platform::Result<PrefMap> managedValues(const IdentityRecord& record) const {
        // The record must be managed: newMessage is dereferenced without a test.
        auto file = store_.signatures_.fileFor(*record.newMessage);
        if (!file) return std::unexpected(file.error());
        // For the name "Work" the file is "^work.html", and the relative form is "[ProfD]", the
        // agent's folder, then "/Signatures/^work.html".
        const auto relative = file->lexically_relative(store_.profile_.folder());
        PrefMap values;
        values.emplace(identityPref(record.identity, "attach_signature"), true);
        values.emplace(identityPref(record.identity, "sig_file"), file->string());
        // Thunderbird prefers the profile-relative form when both are set.
        values.emplace(identityPref(record.identity, "sig_file-rel"),
                       "[ProfD]" + relative.generic_string());
        // No reply setting leaves the user's own choice for replies and forwards alone; an empty
        // one turns the signature off for both, and a name turns it on. The name itself cannot be
        // expressed here, since both use the one sig_file.
        if (record.reply) {
            values.emplace(identityPref(record.identity, "sig_on_reply"), !record.reply->empty());
            values.emplace(identityPref(record.identity, "sig_on_fwd"), !record.reply->empty());
        }
        return values;
    }

    // Whether `prefs` give the identity a signature file of the agent's.
    bool pointsAtAgentFile(const IdentityRecord& record, const PrefMap& prefs) const {
        // A preference that is missing or holds no string reads as empty.
        const auto text = [&](std::string_view pref) -> std::string {
            auto found = prefs.find(identityPref(record.identity, pref));
            const std::string* value =
                found == prefs.end() ? nullptr : std::get_if<std::string>(&found->second);
            return value != nullptr ? *value : std::string();
        };
        auto attached = prefs.find(identityPref(record.identity, "attach_signature"));
        if (attached == prefs.end() || attached->second != PrefValue(true)) return false;
        // The closing slash keeps a sibling folder whose name merely begins like the agent's from
        // matching.
        const std::string folder = store_.agentFolder().string() + "/";
        const std::string relative = "[ProfD]" + std::string(kAgentFolderName) + "/";
        const std::string rel = text("sig_file-rel");
        // The relative form decides whenever it is set: a user who chose "[ProfD]mine.html" is not
        // pointing at the agent, even if sig_file still names the agent's file.
        return rel.empty() ? text("sig_file").starts_with(folder) : rel.starts_with(relative);
    }

    // Writes user.js; a file the agent created and only its block was in goes instead.
    platform::Result<void> writeUserJs(const std::string& text) const {
        const auto file = store_.profile_.userJs();
        struct stat info {};
        // The old text tells who created the file, since the new one is empty. lstat() does not
        // follow links, so a symbolic link is not removed here, and a user's own file is written
        // back empty rather than deleted.
        if (text.empty() && agentCreatedFile(userJs_) && ::lstat(file.c_str(), &info) == 0 &&
            S_ISREG(info.st_mode)) {
            if (::unlink(file.c_str()) != 0)
                return std::unexpected(
                    platform::Error::fromErrno(errno, file.string(), "cannot remove"));
            return {};
        }
        return platform::writeFileAtomically(file, text);
    }

    // The agent's folders go when nothing of the agent's is left in them, the lock file last.
    void tidyUp() {
        // The destructor calls this after a failed or absent commit() too; holdsRecords_ then
        // still has its value from loading.
        if (!lock_.held() || holdsRecords_) return;  // moved from, or still in use
        // rmdir() removes only empty folders, so its failures are ignored: a folder that still
        // holds signatures or backups simply stays.
        const auto folder = store_.agentFolder();
        ::rmdir((folder / kSignaturesFolder).c_str());
        ::rmdir((folder / kBackupsFolder).c_str());
        std::error_code error;
        // Any entry besides the lock file means the agent's folder is still needed, so the lock
        // file stays as well.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().filename() != kLockFile) return;
        if (error || !lock_.removeFile()) return;
        ::rmdir(folder.c_str());
    }

    ThunderbirdStore& store_;
    common::ChangeLock lock_;
    std::string holder_;  // the running Thunderbird (Profile::holder()); empty: none
    bool running_ = false;
    std::set<std::string, std::less<>> touched_;
    std::set<std::string, std::less<>> written_;
    std::set<std::string> warnings_;
    std::string userJs_;
    bool userJsExists_ = true;
    std::string prefsJs_;
    PrefMap prefs_;
    std::optional<PrefMap> own_;  // the user's own preferences, without the agent's block
    std::optional<PrefMap> defaults_;
    std::vector<IdentityRecord> records_;
    std::map<std::string, std::string, std::less<>> loadedTexts_;
    bool holdsRecords_ = false;  // records remain, so the agent's folder cannot be empty
};

// The profile path is made absolute because sig_file receives a full path, and normalised because
// managedValues() derives the relative form by comparing names alone.
ThunderbirdStore::ThunderbirdStore(std::filesystem::path profile,
                                   std::filesystem::path applicationIni, Notes notes)
    : profile_(std::filesystem::absolute(profile).lexically_normal()),
      applicationIni_(std::move(applicationIni)),
      notes_(std::move(notes)),
      signatures_(agentFolder() / kSignaturesFolder),
      records_(agentFolder() / kBackupsFolder) {}

platform::Result<std::string> ThunderbirdStore::version() {
    return applicationVersion(applicationIni_);
}

// A profile without a default identity gives an empty string, not a failure.
platform::Result<std::string> ThunderbirdStore::defaultAccount() {
    auto prefs = profile_.readPrefs();
    if (!prefs) return std::unexpected(prefs.error());
    auto identity = defaultIdentity(*prefs);
    return identity ? identityAddress(*prefs, *identity) : std::string();
}

platform::Result<std::optional<std::string>> ThunderbirdStore::signature(std::string_view name) {
    return signatures_.read(name);
}

platform::Result<void> ThunderbirdStore::createSignature(std::string_view name,
                                                         std::string_view content) {
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    if (auto written = signatures_.write(name, content); !written)
        return std::unexpected(written.error());
    change->wrote(name);
    return change->commit();
}

std::vector<platform::Result<void>> ThunderbirdStore::createSignatures(
    std::span<const Creation> batch) {
    auto change = Change::begin(*this);
    if (!change) return failedBatch(batch, change.error());
    return createInOneChange(
        batch,
        [&](const Creation& creation) -> platform::Result<void> {
            auto written = signatures_.write(creation.name, creation.content);
            if (!written) return std::unexpected(written.error());
            change->wrote(creation.name);
            return {};
        },
        [&] { return change->commit(); });
}

platform::Result<void> ThunderbirdStore::deleteSignature(std::string_view name) {
    std::error_code error;
    // Without the agent's folder there is neither a signature nor a record, so there is nothing to
    // change and no lock to take.
    if (!std::filesystem::exists(agentFolder(), error)) return {};
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    // A running Thunderbird may point at the file: it goes once Thunderbird has stopped.
    if (auto removed = signatures_.remove(name, change->running()); !removed) return removed;
    // Records that name this signature stay managed; letting identities go is the work of
    // applyDefaults() and deleteSignatures().
    return change->commit();
}

platform::Result<void> ThunderbirdStore::deleteSignatures() {
    std::error_code error;
    if (!std::filesystem::exists(agentFolder(), error)) return {};
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    if (auto removed = signatures_.removeAll(change->running()); !removed) return removed;
    // The records are released rather than erased, as commit() needs their backups to give each
    // identity its settings back.
    for (IdentityRecord& record : change->records()) {
        record.newMessage.reset();
        record.reply.reset();
    }
    return change->commit();
}

platform::Result<void> ThunderbirdStore::applyDefaults(std::string_view account,
                                                       std::optional<std::string_view> newMessage,
                                                       std::optional<std::string_view> reply) {
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    const auto identities = identitiesWithAddress(change->prefs(), account);
    if (identities.empty()) {
        // Another identity (the default account's, say) must not get this address's signature.
        notes_("Warning: no identity of the Thunderbird profile " + profile_.folder().string() +
               " has the address " + std::string(account) + ": no identity's signature is changed");
        return {};
    }
    std::set<std::string> warnings;  // one of each, however many identities share the address
    const std::string address(account);
    for (const std::string& identity : identities) {
        IdentityRecord* record = change->find(identity);
        if (newMessage && !newMessage->empty()) {
            record = &change->takeOver(identity);
            record->newMessage = std::string(*newMessage);
            record->restorePending = false;
            record->address = identityAddress(change->prefs(), identity);
            change->touch(identity);
            if (composesPlainText(change->prefs(), change->identityDefaults(), identity))
                warnings.insert("Warning: Thunderbird composes in plain text for " + address +
                                " (identity " + identity +
                                "), so it flattens the HTML signature (bold as *…*, an image as "
                                "its alt text); the agent leaves the identity's format as it is");
        } else if (newMessage && record != nullptr) {
            // No signature from the agent for new messages: the identity gets its own back.
            record->newMessage.reset();
            record->reply.reset();
        }
        if (reply) {
            if (record != nullptr && record->managed()) {
                record->reply = std::string(*reply);
                change->touch(identity);
            } else if (!reply->empty())
                warnings.insert(
                    "Warning: Thunderbird has one signature per identity: " + address +
                    " has no signature for new messages from the agent, so its replies and "
                    "forwards do not get " +
                    std::string(*reply) + " either");
        }
        if (record != nullptr && record->managed() && record->reply && !record->reply->empty() &&
            *record->reply != *record->newMessage) {
            auto forNew = signatures_.read(*record->newMessage);
            auto forReply = signatures_.read(*record->reply);
            // Only a reply signature that is there and says something else is lost.
            if (forNew && forReply && *forReply && *forNew != *forReply)
                warnings.insert(
                    "Warning: Thunderbird has one signature per identity: replies "
                    "and forwards from " +
                    address + " get " + *record->newMessage + " instead of " + *record->reply);
        }
    }
    if (auto committed = change->commit(); !committed) return committed;
    for (const std::string& warning : warnings) notes_(warning);
    return {};
}

platform::Result<std::vector<mailclient::MailClientStore::StoredDigest>>
ThunderbirdStore::signatureDigests() {
    // The agent asks this first in every bridge, so an update that writes nothing still lets go
    // of identities that went or changed their address, and drops a block Thunderbird has read.
    std::error_code error;
    if (std::filesystem::exists(agentFolder() / kBackupsFolder, error)) {
        auto change = Change::begin(*this);
        if (!change) return std::unexpected(change.error());
        if (auto committed = change->commit(); !committed)
            return std::unexpected(committed.error());
    }
    auto names = signatures_.names();
    if (!names) return std::unexpected(names.error());
    std::vector<StoredDigest> held;
    held.reserve(names->size());
    for (std::string& name : *names) {
        auto content = signatures_.read(name);
        if (!content) return std::unexpected(content.error());
        // Removed since the folder was listed: not held.
        if (!*content) continue;
        held.push_back({std::move(name), mailclient::signatureDigest(**content)});
    }
    return held;
}

}  // namespace quillary::mailclient::thunderbird
