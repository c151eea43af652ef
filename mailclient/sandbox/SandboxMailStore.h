#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/MailClientStore.h"
#include "mailclient/sandbox/SqliteDatabase.h"

namespace quillary::mailclient::sandbox {

/// The sandbox mail store: an SQLite database (WAL journal) in the schema other programs rely on
/// (see the README). Each selector is one transaction, committed when it returns (it survives
/// the process being killed; a deletion or a change of defaults is on the disk when it returns,
/// a creation when the store is closed); concurrent script objects wait for each other's writes,
/// so no change is lost. The database is opened on first use and kept open for later calls. A
/// missing store reads as the one the script object would create: no signatures, its own version
/// (the agent's) and, as its default account, $QUILLARY_SANDBOX_ACCOUNT (none when that is unset
/// or empty); it is created so, with its folder, by the first change. A store another program
/// created answers what it holds. A "MailStore.plist" of an earlier version in the same folder is
/// imported once and renamed "MailStore.plist.imported".
class SandboxMailStore final : public MailClientStore {
  public:
    /// The name of the old property-list store that is imported.
    static constexpr std::string_view kLegacyFileName = "MailStore.plist";
    /// How long a selector waits for another script object's write before it fails.
    static constexpr int kBusyTimeoutMilliseconds = 20'000;
    /// The journal's size (in pages of 4 KiB) past which a commit copies it into the database;
    /// above what one update writes, so that an update pays for that copy once, at its end.
    static constexpr int kCheckpointPages = 16384;

    /// The store at `file` (a link to it is used through the link). Opens nothing yet.
    explicit SandboxMailStore(std::filesystem::path file);

    /// The version a store the script object creates answers: the agent's version.
    static std::string ownVersion();

    platform::Result<std::string> version() override;
    platform::Result<std::string> defaultAccount() override;
    platform::Result<std::optional<std::string>> signature(std::string_view name) override;
    platform::Result<void> createSignature(std::string_view name,
                                           std::string_view content) override;
    /// The whole batch in one transaction, its journal copied into the database before it
    /// returns. A row the database refuses fails alone; a failure that ends the transaction
    /// (or its commit) fails every signature of the batch, and none is written.
    std::vector<platform::Result<void>> createSignatures(std::span<const Creation> batch) override;
    platform::Result<void> deleteSignature(std::string_view name) override;
    platform::Result<void> deleteSignatures() override;
    platform::Result<void> applyDefaults(std::string_view account,
                                         std::optional<std::string_view> newMessage,
                                         std::optional<std::string_view> reply) override;
    platform::Result<std::vector<StoredDigest>> signatureDigests() override;

  private:
    // The open database; null when the store does not exist and `create` is not set. Fails when
    // it cannot be opened or is no store of ours; one it must create tables in or import into,
    // also when it cannot keep a WAL journal.
    platform::Result<SqliteDatabase*> database(bool create);
    // database(), for a change: the journal is switched to WAL first.
    platform::Result<SqliteDatabase*> changeable(bool create);
    // Switches the open database to the WAL journal once; fails when it cannot keep one.
    platform::Result<void> keepWal();
    platform::Result<std::string> clientValue(std::string_view key);

    std::filesystem::path file_;
    std::optional<SqliteDatabase> database_;
    bool walKept_ = false;
};

}  // namespace quillary::mailclient::sandbox
