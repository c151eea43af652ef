#include "mailclient/thunderbird/ThunderbirdStore.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "mailclient/SignatureDigest.h"
#include "mailclient/thunderbird/IniFile.h"
#include "mailclient/thunderbird/ProfileChangeLock.h"
#include "mailclient/thunderbird/UserJsBlock.h"
#include "platform/Files.h"

namespace quillary::thunderbird {

namespace {

constexpr std::string_view kSignaturesFolder = "Signatures";
constexpr std::string_view kBackupsFolder = "Backups";
constexpr std::string_view kLockFile = ".lock";

using PrefChanges = std::map<std::string, std::optional<PrefValue>, std::less<>>;

std::unexpected<platform::Error> failure(std::string message) {
    return std::unexpected(platform::Error{0, {}, std::move(message)});
}

}  // namespace

// One change to the profile, made under the lock: the records and both preference files are
// read at the start and written back, where they changed, by commit().
class ThunderbirdStore::Change {
  public:
    static platform::Result<Change> begin(ThunderbirdStore& store) {
        auto lock = ProfileChangeLock::acquire(store.agentFolder() / kLockFile);
        if (!lock) return std::unexpected(lock.error());
        // Copies of a writer killed before its rename; no live writer is without the lock.
        platform::removeStaleTemporaries(store.profile_.userJs());
        platform::removeStaleTemporaries(store.profile_.prefsJs());
        auto userJs = Profile::readText(store.profile_.userJs());
        if (!userJs) return std::unexpected(userJs.error());
        auto prefsJs = Profile::readText(store.profile_.prefsJs());
        if (!prefsJs) return std::unexpected(prefsJs.error());
        auto records = store.records_.loadAll();
        if (!records) return std::unexpected(records.error());
        return Change(store, std::move(*lock), std::move(*userJs), std::move(*prefsJs),
                      std::move(*records));
    }

    // The preferences Thunderbird starts with, the agent's block included.
    const PrefMap& prefs() const { return prefs_; }

    std::vector<IdentityRecord>& records() { return records_; }

    IdentityRecord* find(std::string_view identity) {
        for (IdentityRecord& record : records_)
            if (record.identity == identity) return &record;
        return nullptr;
    }

    // The record of `identity`, made from its current settings the first time.
    IdentityRecord& takeOver(std::string_view identity) {
        if (IdentityRecord* record = find(identity)) return *record;
        PrefMap own;
        addPrefs(own, prefsJs_);
        addPrefs(own, withAgentBlock(userJs_, ""));
        records_.push_back(IdentityRecord::takeOver(identity, own));
        return records_.back();
    }

    platform::Result<void> commit() {
        const bool running = store_.profile_.inUse();
        std::string block;
        PrefChanges prefsChanges;
        std::vector<std::string> finished;
        for (IdentityRecord& record : records_) {
            if (record.managed()) {
                auto values = managedValues(record);
                if (!values) return std::unexpected(values.error());
                for (const auto& [name, value] : *values) {
                    block += formatPref(name, value);
                    prefsChanges.insert_or_assign(name, value);
                }
            } else if (running) {
                // Thunderbird would write its own values back over prefs.js: user.js carries
                // the backup until a later change finds Thunderbird stopped.
                record.restorePending = true;
                for (const auto& [name, value] : record.restoreValues())
                    block += formatPref(name, value);
            } else {
                for (auto& [name, value] : record.restoreChanges())
                    prefsChanges.insert_or_assign(name, std::move(value));
                finished.push_back(record.identity);
            }
        }

        const std::string userJs = withAgentBlock(userJs_, block);
        const bool userJsChanged = userJs != userJs_;
        if (!block.empty() &&
            !endsBetweenStatements(std::string_view(userJs).substr(0, *agentBlockOffset(userJs))))
            return failure(store_.profile_.userJs().string() +
                           " ends inside a comment or a string before the agent's block, so "
                           "Thunderbird would not read the block");

        for (const IdentityRecord& record : records_) {
            if (std::find(finished.begin(), finished.end(), record.identity) != finished.end())
                continue;
            if (auto saved = loadedTexts_.find(record.identity);
                saved != loadedTexts_.end() && saved->second == record.text())
                continue;
            if (auto saved = store_.records_.save(record); !saved) return saved;
        }

        if (userJsChanged) {
            if (auto written = platform::writeFileAtomically(store_.profile_.userJs(), userJs);
                !written)
                return written;
        }
        if (!running && !prefsChanges.empty()) {
            const std::string prefsJs = editPrefs(prefsJs_, prefsChanges);
            if (prefsJs != prefsJs_) {
                if (auto written =
                        platform::writeFileAtomically(store_.profile_.prefsJs(), prefsJs);
                    !written)
                    return written;
            }
        }
        for (const std::string& identity : finished)
            if (auto erased = store_.records_.erase(identity); !erased) return erased;
        if (running && userJsChanged)
            store_.notes_(
                "Warning: Thunderbird is running: the changed default signatures take effect when "
                "Thunderbird next starts");
        return {};
    }

  private:
    Change(ThunderbirdStore& store, ProfileChangeLock lock, std::string userJs, std::string prefsJs,
           std::vector<IdentityRecord> records)
        : store_(store),
          lock_(std::move(lock)),
          userJs_(std::move(userJs)),
          prefsJs_(std::move(prefsJs)),
          records_(std::move(records)) {
        addPrefs(prefs_, prefsJs_);
        addPrefs(prefs_, userJs_);
        for (const IdentityRecord& record : records_)
            loadedTexts_.emplace(record.identity, record.text());
    }

    // The preferences that give a managed identity the agent's signature file.
    platform::Result<PrefMap> managedValues(const IdentityRecord& record) const {
        auto file = store_.signatures_.fileFor(*record.newMessage);
        if (!file) return std::unexpected(file.error());
        const auto relative = file->lexically_relative(store_.profile_.folder());
        PrefMap values;
        values.emplace(identityPref(record.identity, "attach_signature"), true);
        values.emplace(identityPref(record.identity, "sig_file"), file->string());
        // Thunderbird prefers the profile-relative form when both are set.
        values.emplace(identityPref(record.identity, "sig_file-rel"),
                       "[ProfD]" + relative.generic_string());
        if (record.reply) {
            values.emplace(identityPref(record.identity, "sig_on_reply"), !record.reply->empty());
            values.emplace(identityPref(record.identity, "sig_on_fwd"), !record.reply->empty());
        }
        return values;
    }

    ThunderbirdStore& store_;
    ProfileChangeLock lock_;
    std::string userJs_;
    std::string prefsJs_;
    PrefMap prefs_;
    std::vector<IdentityRecord> records_;
    std::map<std::string, std::string, std::less<>> loadedTexts_;
};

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
    return change->commit();
}

platform::Result<void> ThunderbirdStore::deleteSignature(std::string_view name) {
    std::error_code error;
    if (!std::filesystem::exists(agentFolder(), error)) return {};
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    if (auto removed = signatures_.remove(name); !removed) return removed;
    return change->commit();
}

platform::Result<void> ThunderbirdStore::deleteSignatures() {
    std::error_code error;
    if (!std::filesystem::exists(agentFolder(), error)) return {};
    auto change = Change::begin(*this);
    if (!change) return std::unexpected(change.error());
    if (auto removed = signatures_.removeAll(); !removed) return removed;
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
    if (identities.empty())
        return failure("no identity of the Thunderbird profile " + profile_.folder().string() +
                       " has the address " + std::string(account));
    std::set<std::string> warnings;  // one of each, however many identities share the address
    const std::string address(account);
    for (const std::string& identity : identities) {
        IdentityRecord* record = change->find(identity);
        if (newMessage && !newMessage->empty()) {
            record = &change->takeOver(identity);
            record->newMessage = std::string(*newMessage);
            record->restorePending = false;
        } else if (newMessage && record != nullptr) {
            // No signature from the agent for new messages: the identity gets its own back.
            record->newMessage.reset();
            record->reply.reset();
        }
        if (reply) {
            if (record != nullptr && record->managed())
                record->reply = std::string(*reply);
            else if (!reply->empty())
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

platform::Result<std::vector<scriptobject::MailClientStore::StoredDigest>>
ThunderbirdStore::signatureDigests() {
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

}  // namespace quillary::thunderbird
