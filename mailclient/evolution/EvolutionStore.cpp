#include "mailclient/evolution/EvolutionStore.h"

#include <glib.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "mailclient/common/AddressMatch.h"
#include "mailclient/common/ChangeLock.h"
#include "mailclient/evolution/AgentRecord.h"
#include "mailclient/evolution/EvolutionFolders.h"
#include "mailclient/evolution/EvolutionSettings.h"
#include "mailclient/evolution/RegistrySources.h"
#include "mailclient/evolution/SessionBus.h"
#include "mailclient/evolution/SourceFolder.h"
#include "platform/linux/PosixProcessLauncher.h"

namespace quillary::mailclient::evolution {

namespace {

constexpr std::string_view kRecordFile = "Identities.ini";
constexpr std::string_view kLockFile = ".lock";
constexpr std::string_view kNone = "none";

std::unexpected<platform::Error> failure(std::string message) {
    return std::unexpected(platform::Error{0, {}, std::move(message)});
}

bool isAgents(std::string_view uid) { return uid.starts_with(EvolutionStore::kUidPrefix); }

}  // namespace

// One change under the lock, with the agent's record read at its start and saved by commit().
class EvolutionStore::Change {
  public:
    static platform::Result<Change> begin(EvolutionStore& store) {
        auto lock = common::ChangeLock::acquire(store.agentFolder() / kLockFile,
                                                std::chrono::seconds(30), "Evolution's signatures");
        if (!lock) return std::unexpected(lock.error());
        auto sources = store.open();
        if (!sources) return std::unexpected(sources.error());
        auto record = AgentRecord::load(store.agentFolder() / kRecordFile);
        if (!record) return std::unexpected(record.error());
        return Change(store, std::move(*lock), std::move(*sources), std::move(*record));
    }

    EvolutionSources& sources() { return *sources_; }
    AgentRecord& record() { return record_; }

    // Gives identity `identity` its own signature back and forgets it; the user's later
    // choice, made in Evolution, stands.
    platform::Result<void> letGo(const MailIdentity& identity) {
        auto found = record_.identities.find(identity.uid);
        std::string own =
            found != record_.identities.end() ? found->second.ownSignatureUid : std::string(kNone);
        if (found != record_.identities.end()) record_.identities.erase(found);
        if (!isAgents(identity.signatureUid)) return {};
        return sources_->pointIdentity(identity.uid, own);
    }

    // Sets Evolution's one switch for replies and forwards, keeping its own value first.
    platform::Result<void> setSignatureInNewOnly(bool value) {
        const auto current = EvolutionSettings::flag(EvolutionSettings::kMailSchema,
                                                     EvolutionSettings::kSignatureInNewOnly);
        if (!current) return {};  // Evolution itself is not installed: nothing reads it
        if (*current == value) {
            if (!record_.ownSignatureInNewOnly) return {};
        } else if (!EvolutionSettings::changesLast(store_.sessionBus_)) {
            warnings_.insert(
                std::string("Warning: without a session bus Evolution's setting \u201CInclude "
                            "signature in new messages only\u201D cannot be changed, so replies "
                            "and forwards ") +
                (value ? "still get" : "still do not get") + " the signature");
            return {};
        }
        if (!record_.ownSignatureInNewOnly) record_.ownSignatureInNewOnly = *current;
        if (*current == value) return {};
        return EvolutionSettings::setFlag(EvolutionSettings::kMailSchema,
                                          EvolutionSettings::kSignatureInNewOnly, value);
    }

    // Once no identity is the agent's, the switch gets its own value back.
    platform::Result<void> restoreSwitchWhenDone() {
        if (!record_.identities.empty() || !record_.ownSignatureInNewOnly) return {};
        if (!EvolutionSettings::changesLast(store_.sessionBus_)) return {};  // kept for later
        const bool own = *record_.ownSignatureInNewOnly;
        record_.ownSignatureInNewOnly.reset();
        return EvolutionSettings::setFlag(EvolutionSettings::kMailSchema,
                                          EvolutionSettings::kSignatureInNewOnly, own);
    }

    void warn(std::string line) { warnings_.insert(std::move(line)); }

    platform::Result<void> commit() {
        if (auto switched = restoreSwitchWhenDone(); !switched) return switched;
        if (auto saved = record_.save(store_.agentFolder() / kRecordFile); !saved) return saved;
        for (const std::string& warning : warnings_) store_.notes_(warning);
        return {};
    }

  private:
    Change(EvolutionStore& store, common::ChangeLock lock,
           std::unique_ptr<EvolutionSources> sources, AgentRecord record)
        : store_(store),
          lock_(std::move(lock)),
          sources_(std::move(sources)),
          record_(std::move(record)) {}

    EvolutionStore& store_;
    common::ChangeLock lock_;
    std::unique_ptr<EvolutionSources> sources_;
    AgentRecord record_;
    std::set<std::string> warnings_;  // one of each, however many identities share an address
};

EvolutionStore::EvolutionStore(std::filesystem::path configFolder, Notes notes)
    : configFolder_(std::filesystem::absolute(configFolder).lexically_normal()),
      notes_(std::move(notes)) {}

std::string EvolutionStore::signatureUid(std::string_view name) {
    gchar* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(name.data()), name.size());
    std::string uid = std::string(kUidPrefix) + digest;
    g_free(digest);
    return uid;
}

platform::Result<std::unique_ptr<EvolutionSources>> EvolutionStore::open() {
    sessionBus_ = SessionBus::available();
    if (sessionBus_) {
        auto registry = RegistrySources::connect();
        if (!registry) return std::unexpected(registry.error());
        return std::unique_ptr<EvolutionSources>(std::move(*registry));
    }
    if (SessionBus::registryRunsFor(configFolder_))
        return failure("Evolution's data server runs for " + configFolder_.string() +
                       " but this session has no bus to reach it, and its files must not be "
                       "changed while it runs");
    return std::unique_ptr<EvolutionSources>(std::make_unique<SourceFolder>(configFolder_));
}

platform::Result<std::string> EvolutionStore::version() { return installedEvolutionVersion(); }

platform::Result<std::string> EvolutionStore::defaultAccount() {
    auto sources = open();
    if (!sources) return std::unexpected(sources.error());
    return (*sources)->defaultAddress();
}

platform::Result<std::optional<std::string>> EvolutionStore::signature(std::string_view name) {
    auto sources = open();
    if (!sources) return std::unexpected(sources.error());
    return (*sources)->signature(signatureUid(name));
}

platform::Result<void> EvolutionStore::createSignature(std::string_view name,
                                                       std::string_view content) {
    const std::string uid = signatureUid(name);
    if (auto current = signature(name); current && *current == content) return {};
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    if (auto written = change->sources().writeSignature(uid, name, content); !written)
        return written;
    return change->commit();
}

platform::Result<void> EvolutionStore::deleteSignature(std::string_view name) {
    const std::string uid = signatureUid(name);
    auto existing = signature(name);
    if (!existing) return std::unexpected(existing.error());
    if (!*existing) return {};
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    if (auto removed = change->sources().removeSignature(uid); !removed) return removed;
    auto identities = change->sources().identities();
    if (!identities) return std::unexpected(identities.error());
    for (const MailIdentity& identity : *identities)
        if (identity.signatureUid == uid)
            if (auto released = change->letGo(identity); !released) return released;
    return change->commit();
}

platform::Result<void> EvolutionStore::deleteSignatures() {
    std::error_code error;
    if (!std::filesystem::exists(agentFolder(), error)) return {};
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    auto uids = change->sources().signatureUids();
    if (!uids) return std::unexpected(uids.error());
    for (const std::string& uid : *uids)
        if (isAgents(uid))
            if (auto removed = change->sources().removeSignature(uid); !removed) return removed;
    auto identities = change->sources().identities();
    if (!identities) return std::unexpected(identities.error());
    for (const MailIdentity& identity : *identities)
        if (isAgents(identity.signatureUid) || change->record().identities.contains(identity.uid))
            if (auto released = change->letGo(identity); !released) return released;
    change->record().identities.clear();
    return change->commit();
}

platform::Result<void> EvolutionStore::applyDefaults(std::string_view account,
                                                     std::optional<std::string_view> newMessage,
                                                     std::optional<std::string_view> reply) {
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    auto all = change->sources().identities();
    if (!all) return std::unexpected(all.error());
    std::vector<MailIdentity> identities;
    std::copy_if(all->begin(), all->end(), std::back_inserter(identities),
                 [&](const MailIdentity& identity) {
                     return common::sameAddress(identity.address, account);
                 });
    if (identities.empty())
        return failure("no Evolution mail identity has the address " + std::string(account));

    const std::string address(account);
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
                if (auto pointed = change->sources().pointIdentity(identity.uid, uid); !pointed)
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
            for (const std::string& name : managedNames) {
                if (reply->empty() || *reply == name) continue;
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
