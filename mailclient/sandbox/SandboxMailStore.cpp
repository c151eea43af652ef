#include "mailclient/sandbox/SandboxMailStore.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "mailclient/BridgeContract.h"
#include "mailclient/SignatureDigest.h"
#include "mailclient/sandbox/LegacyMailStore.h"
#include "platform/Files.h"

namespace quillary::mailclient::sandbox {

namespace {

constexpr std::int64_t kSchemaVersion = 1;

// MailStoreSchema.sql, created only where missing; a test keeps the two the same.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS client     (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS signatures (name TEXT PRIMARY KEY, content TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS defaults   (account TEXT NOT NULL,
                         kind TEXT NOT NULL CHECK (kind IN ('new', 'reply')),
                         signature TEXT NOT NULL,
                         PRIMARY KEY (account, kind));
PRAGMA user_version = 1;
)";

// Writes nothing when the row already holds exactly this content.
constexpr std::string_view kUpsertSignature =
    "INSERT INTO signatures (name, content) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET "
    "content = excluded.content WHERE content IS NOT excluded.content";
constexpr std::string_view kUpsertClient =
    "INSERT INTO client (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET "
    "value = excluded.value WHERE value IS NOT excluded.value";
constexpr std::string_view kUpsertDefault =
    "INSERT INTO defaults (account, kind, signature) VALUES (?1, ?2, ?3) ON CONFLICT (account, "
    "kind) DO UPDATE SET signature = excluded.signature WHERE signature IS NOT "
    "excluded.signature";
// An account's first default gets its other kind too, as none, so the store says both.
constexpr std::string_view kKeepDefault =
    "INSERT INTO defaults (account, kind, signature) VALUES (?1, ?2, '') ON CONFLICT DO NOTHING";

// One write transaction: BEGIN IMMEDIATE takes the write lock at once (waiting for another
// writer), so what it reads stays true until it commits. Rolled back unless committed.
class WriteTransaction {
  public:
    static platform::Result<WriteTransaction> begin(SqliteDatabase& database) {
        if (auto begun = database.execute("BEGIN IMMEDIATE"); !begun)
            return std::unexpected(begun.error());
        return WriteTransaction(database);
    }
    WriteTransaction(WriteTransaction&& other) noexcept
        : database_(other.database_), open_(std::exchange(other.open_, false)) {}
    ~WriteTransaction() {
        if (open_) (void)database_.execute("ROLLBACK");
    }
    platform::Result<void> commit() {
        auto committed = database_.execute("COMMIT");
        open_ = !committed;
        return committed;
    }

  private:
    explicit WriteTransaction(SqliteDatabase& database) : database_(database) {}
    SqliteDatabase& database_;
    bool open_ = true;
};

// While it lives, every commit of `database` is on the disk before it returns. For what no later
// update writes again: a deletion lost to a power cut would bring back a signature that the user
// defaults, flushed right after it, no longer name, so that no update removes it; and defaults
// are set only by the apply dialog. Creations stay unflushed: the next update writes them again.
class FlushedCommits {
  public:
    static platform::Result<FlushedCommits> begin(SqliteDatabase& database) {
        if (auto set = database.execute("PRAGMA synchronous = FULL"); !set)
            return std::unexpected(set.error());
        return FlushedCommits(database);
    }
    FlushedCommits(FlushedCommits&& other) noexcept
        : database_(other.database_), active_(std::exchange(other.active_, false)) {}
    ~FlushedCommits() {
        if (active_) (void)database_.execute("PRAGMA synchronous = NORMAL");
    }

  private:
    explicit FlushedCommits(SqliteDatabase& database) : database_(database) {}
    SqliteDatabase& database_;
    bool active_ = true;
};

// Whether `database` is a store this version can use, read without changing it: true when it
// still needs its tables (it is new or empty, or another program left the version unset).
platform::Result<bool> needsTables(SqliteDatabase& database) {
    // One statement, so that all three are seen at the same moment.
    auto counts = database.prepare(
        "SELECT (SELECT user_version FROM pragma_user_version), count(*) FILTER (WHERE name IN "
        "('client', 'signatures', 'defaults')), count(*) FROM sqlite_schema WHERE type = 'table'");
    if (!counts) return std::unexpected(counts.error());
    if (auto row = counts->step(); !row) return std::unexpected(row.error());
    const std::int64_t version = counts->integer(0);
    const std::int64_t ours = counts->integer(1);
    const std::int64_t all = counts->integer(2);
    if (version > kSchemaVersion)
        return std::unexpected(
            database.error("was made by a newer version (schema " + std::to_string(version) + ")"));
    if (version == kSchemaVersion) {
        if (ours < 3) return std::unexpected(database.error("lacks the tables of a mail store"));
        return false;
    }
    // Tables of some other kind: a database of something else, not ours to add to.
    if (all > ours) return std::unexpected(database.error("is not a mail store"));
    return true;
}

// Switching a database kept with a rollback journal to WAL needs it to itself for a moment, and
// SQLite does not wait for that while another connection reads it: so this tries again, within
// the busy time-out. Its answer is the journal mode then kept.
platform::Result<std::optional<std::string>> keepWalJournal(SqliteDatabase& database) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(SandboxMailStore::kBusyTimeoutMilliseconds);
    for (;;) {
        auto mode = database.queryText("PRAGMA journal_mode = WAL", {});
        if (mode || !SqliteDatabase::isBusy(mode.error()) ||
            std::chrono::steady_clock::now() >= deadline)
            return mode;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The default account a store the script object creates answers: the agent's fixed address.
std::string ownAccount() {
    const char* account = std::getenv(mailclient::kSandboxAccountVariable.data());
    return account != nullptr ? account : "";
}

platform::Result<void> createTables(SqliteDatabase& database) {
    auto transaction = WriteTransaction::begin(database);
    if (!transaction) return std::unexpected(transaction.error());
    // Another script object may have created them while this one waited for the lock.
    if (auto again = database.queryInteger("PRAGMA user_version"); !again || *again == 0) {
        if (auto created = database.execute(kSchema); !created) return created;
        // A store of the agent's own answers for itself, so an everyday update logs no Error.
        if (auto set = database.run(kUpsertClient, {"version", SandboxMailStore::ownVersion()});
            !set)
            return std::unexpected(set.error());
        if (const std::string account = ownAccount(); !account.empty()) {
            if (auto set = database.run(kUpsertClient, {"default_account", account}); !set)
                return std::unexpected(set.error());
        }
    }
    return transaction->commit();
}

platform::Result<void> importInto(SqliteDatabase& database, const LegacyMailStore& legacy) {
    auto client = [&](std::string_view key, const std::optional<std::string>& value) {
        return value ? database.run(kUpsertClient, {key, *value}) : platform::Result<int>(0);
    };
    if (auto set = client("version", legacy.version); !set) return std::unexpected(set.error());
    if (auto set = client("default_account", legacy.defaultAccount); !set)
        return std::unexpected(set.error());
    for (const auto& [name, content] : legacy.signatures) {
        if (auto set = database.run(kUpsertSignature, {name, content}); !set)
            return std::unexpected(set.error());
    }
    for (const auto& [account, defaults] : legacy.defaults) {
        for (const auto& [kind, name] :
             {std::pair{"new", defaults.newMessage}, std::pair{"reply", defaults.reply}}) {
            if (!name) continue;
            if (auto set = database.run(kUpsertDefault, {account, kind, *name}); !set)
                return std::unexpected(set.error());
        }
    }
    return {};
}

// Imports the old property-list store once: its content goes in and the file is renamed in the
// same write transaction, so two script objects never both import it.
platform::Result<void> importLegacy(SqliteDatabase& database, const std::filesystem::path& legacy) {
    std::error_code error;
    if (!std::filesystem::exists(legacy, error)) return {};
    auto transaction = WriteTransaction::begin(database);
    if (!transaction) return std::unexpected(transaction.error());
    if (!std::filesystem::exists(legacy, error)) return {};
    auto old = LegacyMailStore::read(legacy);
    if (!old)
        return std::unexpected(platform::Error{old.error().code, old.error().where,
                                               "cannot be imported: " + old.error().message,
                                               old.error().domain});
    if (auto imported = importInto(database, *old); !imported) return imported;
    auto renamed = legacy;
    renamed += ".imported";
    std::filesystem::rename(legacy, renamed, error);
    if (error)
        return std::unexpected(platform::Error::fromErrno(error.value(), legacy.string(),
                                                          "cannot rename it after its import"));
    if (auto committed = transaction->commit(); !committed) {
        std::filesystem::rename(renamed, legacy, error);
        return committed;
    }
    return {};
}

}  // namespace

SandboxMailStore::SandboxMailStore(std::filesystem::path file) : file_(std::move(file)) {}

std::string SandboxMailStore::ownVersion() { return QUILLARY_VERSION; }

platform::Result<SqliteDatabase*> SandboxMailStore::database(bool create) {
    if (database_) return &*database_;
    const auto legacy = file_.parent_path() / kLegacyFileName;
    std::error_code error;
    const bool exists = std::filesystem::exists(file_, error);
    const bool importing = std::filesystem::exists(legacy, error);
    if (!exists && !create && !importing) return nullptr;
    if (!exists && !file_.parent_path().empty()) {
        if (auto made = platform::createPrivateDirectories(file_.parent_path()); !made)
            return std::unexpected(made.error());
    }
    auto opened = SqliteDatabase::open(file_, !exists);
    if (!opened) return std::unexpected(opened.error());
    database_.emplace(std::move(*opened));
    walKept_ = false;
    auto failed = [&](platform::Error why) -> platform::Result<SqliteDatabase*> {
        database_.reset();
        return std::unexpected(std::move(why));
    };
    database_->setBusyTimeout(kBusyTimeoutMilliseconds);
    // Nothing is changed before the file has shown to be a store we may change.
    auto tables = needsTables(*database_);
    if (!tables) return failed(tables.error());
    // Each commit is in the journal when its selector returns, so it survives the process being
    // killed; the journal reaches the disk when it is copied into the database: when the last
    // connection closes (a served script object's session ends), or once it grows past
    // kCheckpointPages. One flush per selector would cost more than the rest of an update, so
    // only deletions and defaults flush theirs (FlushedCommits).
    if (auto set = database_->execute("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = " +
                                      std::to_string(kCheckpointPages));
        !set)
        return failed(set.error());
    // A store that only answers questions is left in the journal mode it has: the switch
    // writes and flushes the file, and the agent waits for the first answers.
    if (*tables || importing) {
        if (auto kept = keepWal(); !kept) return failed(kept.error());
    }
    if (*tables) {
        if (auto created = createTables(*database_); !created) return failed(created.error());
    }
    if (auto imported = importLegacy(*database_, legacy); !imported)
        return failed(imported.error());
    return &*database_;
}

platform::Result<void> SandboxMailStore::keepWal() {
    if (walKept_) return {};
    auto journal = keepWalJournal(*database_);
    if (!journal) return std::unexpected(journal.error());
    if (*journal != "wal")
        return std::unexpected(database_->error("cannot keep a WAL journal (it keeps " +
                                                journal->value_or("none") + ")"));
    walKept_ = true;
    return {};
}

platform::Result<SqliteDatabase*> SandboxMailStore::changeable(bool create) {
    auto database = this->database(create);
    if (!database || *database == nullptr) return database;
    if (auto kept = keepWal(); !kept) {
        database_.reset();
        return std::unexpected(kept.error());
    }
    return database;
}

platform::Result<std::string> SandboxMailStore::clientValue(std::string_view key) {
    auto database = this->database(false);
    if (!database) return std::unexpected(database.error());
    if (*database == nullptr) return std::string();
    auto value = (*database)->queryText("SELECT value FROM client WHERE key = ?1", {key});
    if (!value) return std::unexpected(value.error());
    return value->value_or(std::string());
}

platform::Result<std::string> SandboxMailStore::version() {
    auto database = this->database(false);
    if (database && *database == nullptr) return ownVersion();
    return clientValue("version");
}

platform::Result<std::string> SandboxMailStore::defaultAccount() {
    auto database = this->database(false);
    if (database && *database == nullptr) return ownAccount();
    return clientValue("default_account");
}

platform::Result<std::optional<std::string>> SandboxMailStore::signature(std::string_view name) {
    auto database = this->database(false);
    if (!database) return std::unexpected(database.error());
    if (*database == nullptr) return std::optional<std::string>();
    return (*database)->queryText("SELECT content FROM signatures WHERE name = ?1", {name});
}

platform::Result<void> SandboxMailStore::createSignature(std::string_view name,
                                                         std::string_view content) {
    auto database = changeable(true);
    if (!database) return std::unexpected(database.error());
    // One statement is one write transaction; where the name holds this content already it
    // changes no row, and nothing is written.
    if (auto set = (*database)->run(kUpsertSignature, {name, content}); !set)
        return std::unexpected(set.error());
    return {};
}

std::vector<platform::Result<void>> SandboxMailStore::createSignatures(
    std::span<const Creation> batch) {
    auto database = changeable(true);
    if (!database) return failedBatch(batch, database.error());
    SqliteDatabase& store = **database;
    // One transaction: the rows of the whole batch, or none of them.
    auto transaction = WriteTransaction::begin(store);
    if (!transaction) return failedBatch(batch, transaction.error());
    // Prepared once: parsing the statement again for every row cost more than writing it.
    auto upsert = store.prepare(kUpsertSignature);
    if (!upsert) return failedBatch(batch, upsert.error());
    std::vector<platform::Result<void>> results;
    results.reserve(batch.size());
    for (const Creation& creation : batch) {
        auto set = store.run(*upsert, {creation.name, creation.content});
        // A refused row (a constraint, a trigger) is undone alone; an error that ended the
        // transaction undid every row before it too.
        if (!set && !store.inTransaction()) return failedBatch(batch, set.error());
        results.push_back(set ? platform::Result<void>()
                              : platform::Result<void>(std::unexpected(set.error())));
    }
    if (auto committed = transaction->commit(); !committed)
        return failedBatch(batch, committed.error());
    // The journal is copied into the database now, while the agent waits for this answer
    // anyway, rather than when the store closes, where the next update would wait for it.
    // PASSIVE waits for no reader; one that keeps part of it leaves that part for the close.
    (void)store.execute("PRAGMA wal_checkpoint(PASSIVE)");
    return results;
}

platform::Result<void> SandboxMailStore::deleteSignature(std::string_view name) {
    auto database = changeable(false);
    if (!database) return std::unexpected(database.error());
    if (*database == nullptr) return {};
    auto flushed = FlushedCommits::begin(**database);
    if (!flushed) return std::unexpected(flushed.error());
    if (auto removed = (*database)->run("DELETE FROM signatures WHERE name = ?1", {name}); !removed)
        return std::unexpected(removed.error());
    return {};
}

platform::Result<void> SandboxMailStore::deleteSignatures() {
    auto database = changeable(false);
    if (!database) return std::unexpected(database.error());
    if (*database == nullptr) return {};
    auto flushed = FlushedCommits::begin(**database);
    if (!flushed) return std::unexpected(flushed.error());
    // Row by row (not the table-clearing shortcut), so an empty library writes nothing.
    if (auto removed = (*database)->run("DELETE FROM signatures WHERE true", {}); !removed)
        return std::unexpected(removed.error());
    return {};
}

platform::Result<void> SandboxMailStore::applyDefaults(std::string_view account,
                                                       std::optional<std::string_view> newMessage,
                                                       std::optional<std::string_view> reply) {
    auto database = changeable(true);
    if (!database) return std::unexpected(database.error());
    SqliteDatabase& store = **database;
    auto flushed = FlushedCommits::begin(store);
    if (!flushed) return std::unexpected(flushed.error());
    auto transaction = WriteTransaction::begin(store);
    if (!transaction) return std::unexpected(transaction.error());
    for (const auto& [kind, name] : {std::pair{"new", newMessage}, std::pair{"reply", reply}}) {
        auto set = name ? store.run(kUpsertDefault, {account, kind, *name})
                        : store.run(kKeepDefault, {account, kind});
        if (!set) return std::unexpected(set.error());
    }
    return transaction->commit();
}

platform::Result<std::vector<MailClientStore::StoredDigest>> SandboxMailStore::signatureDigests() {
    std::vector<StoredDigest> held;
    auto database = this->database(false);
    if (!database) return std::unexpected(database.error());
    if (*database == nullptr) return held;
    // One statement reads one moment of the store; the digest is of the bytes stored, so a row
    // another program wrote is seen as it is.
    auto rows = (*database)->prepare("SELECT name, content FROM signatures ORDER BY name");
    if (!rows) return std::unexpected(rows.error());
    for (;;) {
        auto row = rows->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        held.push_back({std::string(rows->text(0)), mailclient::signatureDigest(rows->text(1))});
    }
    return held;
}

}  // namespace quillary::mailclient::sandbox
