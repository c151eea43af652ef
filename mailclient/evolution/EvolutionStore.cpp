#include "mailclient/evolution/EvolutionStore.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "mailclient/SignatureDigest.h"
#include "mailclient/common/AddressMatch.h"
#include "mailclient/common/ChangeLock.h"
#include "mailclient/common/IniFile.h"
#include "mailclient/evolution/AgentRecord.h"
#include "mailclient/evolution/EvolutionFolders.h"
#include "mailclient/evolution/EvolutionSettings.h"
#include "mailclient/evolution/RegistrySources.h"
#include "mailclient/evolution/SessionBus.h"
#include "mailclient/evolution/SourceFolder.h"
#include "platform/Files.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace quillary::mailclient::evolution {

namespace {

constexpr std::string_view kRecordFile = "Identities.ini";
constexpr std::string_view kLockFile = ".lock";
constexpr std::string_view kVersionFile = "Version.ini";
constexpr std::string_view kNone = "none";

std::unexpected<platform::Error> failure(std::string message) {
    return std::unexpected(platform::Error{0, {}, std::move(message)});
}

bool isAgents(std::string_view uid) { return uid.starts_with(EvolutionStore::kUidPrefix); }

}  // namespace

// One change under the lock, with the agent's record read at its start and saved by commit().
// A change that fails part way still saves what the record learnt (an identity's own signature
// taken over before a later step failed), so that letting go can give it back.
class EvolutionStore::Change {
  public:
    // Begins a change in `change`; fails when the lock, the sources or the record cannot be had.
    static platform::Result<void> begin(EvolutionStore& store, std::optional<Change>& change) {
        auto lock = common::ChangeLock::acquire(store.agentFolder() / kLockFile,
                                                std::chrono::seconds(30), "Evolution's signatures");
        if (!lock) return std::unexpected(lock.error());
        auto sources = store.sources();
        if (!sources) return std::unexpected(sources.error());
        auto record = AgentRecord::load(store.agentFolder() / kRecordFile);
        if (!record) return std::unexpected(record.error());
        change.emplace(store, std::move(*lock), **sources, std::move(*record));
        return {};
    }

    Change(EvolutionStore& store, common::ChangeLock lock, EvolutionSources& sources,
           AgentRecord record)
        : store_(store),
          lock_(std::move(lock)),
          sources_(sources),
          record_(std::move(record)),
          loaded_(record_.text()) {}
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    ~Change() {
        if (!saved_ && record_.text() != loaded_)
            (void)record_.save(store_.agentFolder() / kRecordFile);
    }

    EvolutionSources& sources() { return sources_; }
    AgentRecord& record() { return record_; }

    // Writes the signature `name` and keeps its full name where Evolution shows less.
    platform::Result<void> writeSignature(std::string_view name, std::string_view content) {
        const std::string uid = signatureUid(name);
        const std::string shown = displayName(name);
        if (shown != name)
            record_.names.insert_or_assign(uid, std::string(name));
        else
            record_.names.erase(uid);
        return sources_.writeSignature(uid, shown, content);
    }

    platform::Result<void> removeSignature(std::string_view uid) {
        record_.names.erase(std::string(uid));
        removed_ = true;
        return sources_.removeSignature(uid);
    }

    platform::Result<void> pointIdentity(std::string_view identity, std::string_view signature) {
        durable_ = true;
        return sources_.pointIdentity(identity, signature);
    }

    // Gives identity `identity` its own signature back and forgets it; the user's later
    // choice, made in Evolution, stands.
    platform::Result<void> letGo(const MailIdentity& identity) {
        auto found = record_.identities.find(identity.uid);
        const std::string own =
            found != record_.identities.end() ? found->second.ownSignatureUid : std::string(kNone);
        // Forgotten only once it has its own back.
        if (isAgents(identity.signatureUid))
            if (auto pointed = pointIdentity(identity.uid, own); !pointed) return pointed;
        if (found != record_.identities.end()) {
            record_.identities.erase(found);
            removed_ = true;
        }
        return {};
    }

    // Forgets the identities that are gone from Evolution (an account removed, or removed and
    // added again under a new identifier): nothing is left to give back to them.
    platform::Result<void> forgetGone(const std::vector<MailIdentity>& present) {
        for (auto it = record_.identities.begin(); it != record_.identities.end();) {
            const bool listed =
                std::any_of(present.begin(), present.end(),
                            [&](const MailIdentity& i) { return i.uid == it->first; });
            if (!listed) {
                // A file the listing left out (unreadable, say) is not gone.
                auto there = sources_.hasSource(it->first);
                if (!there) return std::unexpected(there.error());
                if (!*there) {
                    it = record_.identities.erase(it);
                    removed_ = true;
                    continue;
                }
            }
            ++it;
        }
        return {};
    }

    // Sets Evolution's one switch for replies and forwards, keeping its own value first.
    platform::Result<void> setSignatureInNewOnly(bool value) {
        const auto current = store_.replySwitch();
        if (!current) return {};  // Evolution itself is not installed: nothing reads it
        const auto still = std::string(", so replies and forwards ") +
                           (value ? "still get" : "still do not get") + " the signature";
        if (*current == value) {
            if (!record_.ownSignatureInNewOnly) return {};
        } else if (!EvolutionSettings::changesLast(store_.sessionBus_)) {
            warnings_.insert("Warning: without a session bus Evolution's setting " +
                             std::string(kSwitchName) + " cannot be changed" + still);
            return {};
        } else if (!switchWritable()) {
            warnings_.insert("Warning: an administrator has locked Evolution's setting " +
                             std::string(kSwitchName) + still);
            return {};
        }
        if (!record_.ownSignatureInNewOnly) {
            record_.ownSignatureInNewOnly = AgentRecord::OwnSwitch{};
            // Unset, the administrator's default applies: letting go unsets it again.
            if (store_.replySwitchIsSet()) record_.ownSignatureInNewOnly->value = *current;
        }
        if (*current == value) return {};
        return store_.setReplySwitch(value);
    }

    // Once no identity is the agent's, the switch gets its own value back.
    platform::Result<void> restoreSwitchWhenDone() {
        if (!record_.identities.empty() || !record_.ownSignatureInNewOnly) return {};
        if (!EvolutionSettings::changesLast(store_.sessionBus_)) return {};  // kept for later
        if (!switchWritable()) {
            // The lock hides the value the agent left; it is given back once the lock goes.
            warnings_.insert("Warning: an administrator has locked Evolution's setting " +
                             std::string(kSwitchName) +
                             ", so the agent gives it back its own value once it is unlocked");
            return {};
        }
        if (auto set = store_.setReplySwitch(record_.ownSignatureInNewOnly->value); !set)
            return set;
        record_.ownSignatureInNewOnly.reset();
        removed_ = true;  // the last thing the record kept may have gone
        return {};
    }

    void warn(std::string line) { warnings_.insert(std::move(line)); }

    platform::Result<void> commit() {
        if (auto switched = restoreSwitchWhenDone(); !switched) return switched;
        if (record_.text() != loaded_) {
            saved_ = true;  // tried once: a record that cannot be saved now fails the change
            if (auto saved = record_.save(store_.agentFolder() / kRecordFile); !saved) return saved;
        }
        // Removals and the identities' signatures are on the disk when the change returns; new
        // signatures when the store goes.
        if (durable_ || removed_)
            if (auto flushed = sources_.flush(); !flushed) return flushed;
        if (removed_ && record_.empty())
            if (auto cleared = removeAgentFolderWhenUnused(); !cleared) return cleared;
        // The version asked before the folder was there, kept now that the folder is.
        if (!store_.unkeptVersion_.empty() && !folderRemoved_)
            (void)platform::writeFileAtomically(store_.agentFolder() / kVersionFile,
                                                std::exchange(store_.unkeptVersion_, {}),
                                                platform::Durability::replacedOnly);
        for (const std::string& warning : warnings_) store_.notes_(warning);
        return {};
    }

  private:
    static constexpr std::string_view kSwitchName =
        "\u201CInclude signature in new messages only\u201D";

    bool switchWritable() const {
        return EvolutionSettings::writable(EvolutionSettings::kMailSchema,
                                           EvolutionSettings::kSignatureInNewOnly);
    }

    // Nothing of the agent's is left: its folder goes, with its lock (a waiter then takes the
    // lock of a new file) and the kept version.
    platform::Result<void> removeAgentFolderWhenUnused() {
        auto signatures = sources_.signatures();
        if (!signatures) return std::unexpected(signatures.error());
        if (std::any_of(signatures->begin(), signatures->end(),
                        [](const SignatureSource& s) { return isAgents(s.uid); }))
            return {};
        std::error_code error;
        std::filesystem::remove(store_.agentFolder() / kVersionFile, error);
        folderRemoved_ = true;
        if (auto removed = lock_.removeFile(); !removed) return removed;
        // Whatever else someone put there keeps the folder.
        std::filesystem::remove(store_.agentFolder(), error);
        return {};
    }

    EvolutionStore& store_;
    common::ChangeLock lock_;
    EvolutionSources& sources_;
    AgentRecord record_;
    std::string loaded_;              // the record as read, to write it only when it changed
    bool durable_ = false;            // an identity changed
    bool removed_ = false;            // something of the agent's went
    bool folderRemoved_ = false;      // and with it the agent's folder
    bool saved_ = false;              // commit() saved the record
    std::set<std::string> warnings_;  // one of each, however many identities share an address
};

EvolutionStore::EvolutionStore(std::filesystem::path configFolder, Notes notes, Mode mode)
    : configFolder_(std::filesystem::absolute(configFolder).lexically_normal()),
      notes_(std::move(notes)),
      mode_(mode) {}

std::optional<bool> EvolutionStore::replySwitch() const {
    const auto schema = EvolutionSettings::kMailSchema;
    const auto key = EvolutionSettings::kSignatureInNewOnly;
    if (!previewSwitch_) return EvolutionSettings::flag(schema, key);
    if (*previewSwitch_) return *previewSwitch_;
    return EvolutionSettings::defaultFlag(schema, key);
}

bool EvolutionStore::replySwitchIsSet() const {
    if (previewSwitch_) return previewSwitch_->has_value();
    return EvolutionSettings::isSet(EvolutionSettings::kMailSchema,
                                    EvolutionSettings::kSignatureInNewOnly);
}

platform::Result<void> EvolutionStore::setReplySwitch(std::optional<bool> value) {
    const auto schema = EvolutionSettings::kMailSchema;
    const auto key = EvolutionSettings::kSignatureInNewOnly;
    if (mode_ == Mode::preview) {
        previewSwitch_ = value;
        return {};
    }
    return value ? EvolutionSettings::setFlag(schema, key, *value)
                 : EvolutionSettings::reset(schema, key);
}

EvolutionStore::~EvolutionStore() {
    if (sources_) (void)sources_->flush();
}

// The same name gives the same identifier in every process, so a signature is found again without
// a stored table of names. Whatever characters a name holds, the part after the prefix is 40 hex
// digits; names that differ only in case are different signatures.
std::string EvolutionStore::signatureUid(std::string_view name) {
    gchar* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(name.data()), name.size());
    std::string uid = std::string(kUidPrefix) + digest;
    g_free(digest);
    return uid;
}

std::string EvolutionStore::displayName(std::string_view name) {
    gchar* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    std::string shown = valid;
    if (g_utf8_strlen(valid, -1) > static_cast<glong>(kDisplayNameLength)) {
        const gchar* cut = g_utf8_offset_to_pointer(valid, kDisplayNameLength - 1);
        shown.assign(valid, static_cast<std::size_t>(cut - valid));
        shown += "\u2026";
    }
    g_free(valid);
    return shown;
}

platform::Result<EvolutionSources*> EvolutionStore::sources() {
    if (sources_) {
        sources_->refresh();
        return sources_.get();
    }
    sessionBus_ = SessionBus::available();
    if (mode_ == Mode::preview) {
        sources_ = std::make_unique<SourceFolder>(
            configFolder_, [this](const std::string& line) { notes_(line); });
        return sources_.get();
    }
    if (sessionBus_) {
        auto registry = RegistrySources::connect();
        if (!registry) return std::unexpected(registry.error());
        sources_ = std::move(*registry);
        return sources_.get();
    }
    // Asked once: a registry that starts while this store works would have to be started by
    // hand for this folder, and the next update asks again.
    if (!registryRuns_) registryRuns_ = SessionBus::registryRunsFor(configFolder_);
    if (*registryRuns_)
        return failure("Evolution's data server runs for " + configFolder_.string() +
                       " but this session has no bus to reach it, and its files must not be "
                       "changed while it runs");
    sources_ = std::make_unique<SourceFolder>(configFolder_,
                                              [this](const std::string& line) { notes_(line); });
    return sources_.get();
}

platform::Result<std::string> EvolutionStore::version() {
    if (!version_)
        version_ = installedEvolutionVersion(agentFolder() / kVersionFile, &unkeptVersion_);
    return *version_;
}

platform::Result<std::string> EvolutionStore::defaultAccount() {
    auto sources = this->sources();
    if (!sources) return std::unexpected(sources.error());
    return (*sources)->defaultAddress();
}

platform::Result<std::optional<std::string>> EvolutionStore::signature(std::string_view name) {
    auto sources = this->sources();
    if (!sources) return std::unexpected(sources.error());
    return (*sources)->signature(signatureUid(name));
}

platform::Result<std::vector<mailclient::MailClientStore::StoredDigest>>
EvolutionStore::signatureDigests() {
    auto sources = this->sources();
    if (!sources) return std::unexpected(sources.error());
    auto all = (*sources)->signatures();
    if (!all) return std::unexpected(all.error());
    auto record = AgentRecord::load(agentFolder() / kRecordFile);
    if (!record) return std::unexpected(record.error());
    std::vector<StoredDigest> digests;
    for (const SignatureSource& source : *all) {
        if (!isAgents(source.uid)) continue;
        auto full = record->names.find(source.uid);
        const std::string name = full != record->names.end() ? full->second : source.displayName;
        // Renamed in Evolution: the agent no longer knows its name, and sends it again.
        if (signatureUid(name) != source.uid) continue;
        auto content = (*sources)->signature(source.uid);
        if (!content) return std::unexpected(content.error());
        if (*content) digests.push_back({name, mailclient::signatureDigest(**content)});
    }
    return digests;
}

platform::Result<void> EvolutionStore::createSignature(std::string_view name,
                                                       std::string_view content) {
    if (auto current = signature(name); current && *current == content) {
        // A longer name is known by the record once its source shows it shortened.
        if (displayName(name) == name) return {};
        auto record = AgentRecord::load(agentFolder() / kRecordFile);
        if (record && record->knowsName(signatureUid(name), name)) return {};
    }
    std::optional<Change> change;
    if (auto begun = Change::begin(*this, change); !begun) return begun;
    if (auto written = change->writeSignature(name, content); !written) return written;
    return change->commit();
}

std::vector<platform::Result<void>> EvolutionStore::createSignatures(
    std::span<const Creation> batch) {
    std::optional<Change> change;
    if (auto begun = Change::begin(*this, change); !begun) return failedBatch(batch, begun.error());
    return createInOneChange(
        batch,
        [&](const Creation& creation) -> platform::Result<void> {
            const std::string uid = signatureUid(creation.name);
            if (auto current = change->sources().signature(uid);
                current && *current == creation.content &&
                (displayName(creation.name) == creation.name ||
                 change->record().knowsName(uid, creation.name)))
                return {};
            return change->writeSignature(creation.name, creation.content);
        },
        [&] { return change->commit(); });
}

platform::Result<void> EvolutionStore::deleteSignature(std::string_view name) {
    const std::string uid = signatureUid(name);
    auto existing = signature(name);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) return {};
    std::optional<Change> change;
    if (auto begun = Change::begin(*this, change); !begun) return begun;
    if (auto removed = change->removeSignature(uid); !removed) return removed;
    auto identities = change->sources().identities();
    if (!identities) return std::unexpected(identities.error());
    if (auto forgot = change->forgetGone(*identities); !forgot) return forgot;
    for (const MailIdentity& identity : *identities)
        if (identity.signatureUid == uid)
            if (auto released = change->letGo(identity); !released) return released;
    return change->commit();
}

platform::Result<void> EvolutionStore::deleteSignatures() {
    std::error_code error;
    if (!std::filesystem::exists(agentFolder(), error)) return {};
    std::optional<Change> change;
    if (auto begun = Change::begin(*this, change); !begun) return begun;
    auto all = change->sources().signatures();
    if (!all) return std::unexpected(all.error());
    for (const SignatureSource& source : *all)
        if (isAgents(source.uid))
            if (auto removed = change->removeSignature(source.uid); !removed) return removed;
    auto identities = change->sources().identities();
    if (!identities) return std::unexpected(identities.error());
    for (const MailIdentity& identity : *identities)
        if (isAgents(identity.signatureUid) || change->record().identities.contains(identity.uid))
            if (auto released = change->letGo(identity); !released) return released;
    change->record().identities.clear();
    change->record().names.clear();
    return change->commit();
}

platform::Result<void> EvolutionStore::applyDefaults(std::string_view account,
                                                     std::optional<std::string_view> newMessage,
                                                     std::optional<std::string_view> reply) {
    std::optional<Change> change;
    if (auto begun = Change::begin(*this, change); !begun) return begun;
    auto all = change->sources().identities();
    if (!all) return std::unexpected(all.error());
    if (auto forgot = change->forgetGone(*all); !forgot) return forgot;
    std::vector<MailIdentity> identities;
    std::copy_if(all->begin(), all->end(), std::back_inserter(identities),
                 [&](const MailIdentity& identity) {
                     return common::sameAddress(identity.address, account);
                 });
    const std::string address(account);
    if (identities.empty()) {
        // Another identity (the default account's, say) must not get this address's signature.
        change->warn("Warning: no Evolution mail identity has the address " + address +
                     ": no identity's signature is changed");
        return change->commit();
    }

    auto& taken = change->record().identities;
    for (const MailIdentity& identity : identities) {
        if (newMessage && !newMessage->empty()) {
            const std::string uid = signatureUid(*newMessage);
            auto found = taken.find(identity.uid);
            if (found == taken.end())
                taken.emplace(identity.uid, AgentRecord::Identity{isAgents(identity.signatureUid)
                                                                      ? std::string(kNone)
                                                                      : identity.signatureUid,
                                                                  std::string(*newMessage)});
            else
                found->second.newMessage = *newMessage;
            if (identity.signatureUid != uid)
                if (auto pointed = change->pointIdentity(identity.uid, uid); !pointed)
                    return pointed;
        } else if (newMessage) {
            // No signature from the agent for new messages: the identity gets its own back.
            if (auto released = change->letGo(identity); !released) return released;
        }
    }

    if (reply) {
        std::vector<std::string> managedNames;
        for (const MailIdentity& identity : identities)
            if (auto found = taken.find(identity.uid); found != taken.end())
                managedNames.push_back(found->second.newMessage);
        if (managedNames.empty()) {
            if (!reply->empty())
                change->warn("Warning: Evolution has one signature per identity: " + address +
                             " has no signature for new messages from the agent, so its replies "
                             "and forwards do not get " +
                             std::string(*reply) + " either");
        } else {
            if (auto switched = change->setSignatureInNewOnly(reply->empty()); !switched)
                return switched;
            // A switch left on (locked, or without a bus) gives replies no signature at all.
            const bool repliesGetOne = !replySwitch().value_or(false);
            for (const std::string& name : managedNames) {
                if (reply->empty() || *reply == name || !repliesGetOne) continue;
                auto forNew = change->sources().signature(signatureUid(name));
                auto forReply = change->sources().signature(signatureUid(*reply));
                if (!forNew || !forReply || *forNew != *forReply)
                    change->warn(
                        "Warning: Evolution has one signature per identity: replies and "
                        "forwards from " +
                        address + " get " + name + " instead of " + std::string(*reply));
            }
        }
    }

    if (newMessage && !newMessage->empty() && !plainTextWarned_ &&
        EvolutionSettings::text(EvolutionSettings::kMailSchema, EvolutionSettings::kComposerMode)
                .value_or("") == "plain-text") {
        plainTextWarned_ = true;
        change->warn(
            "Warning: Evolution composes in plain text, so it shows the HTML signature without "
            "its formatting; the agent leaves the format of Evolution's composer as it is");
    }
    return change->commit();
}

}  // namespace quillary::mailclient::evolution
