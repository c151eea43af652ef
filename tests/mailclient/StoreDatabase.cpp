/*
 * Lets tests read and change the mail store with SQL, apart from the code under test. Most calls
 * go through one helper that opens the file, binds the values, collects every row as text and
 * closes again; creating the store and running free SQL use `sqlite3_exec`, which accepts several
 * statements. A failure is reported to the running test, and readers then return what they have,
 * often nothing. Two further helpers block writing to a file and capture the store's raw bytes.
 */
#include "tests/mailclient/StoreDatabase.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <initializer_list>
#include <memory>
#include <vector>

#include "tests/support/TestSupport.h"

namespace quillary::testing {

namespace {

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Finaliser {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The rows of `sql` with `values` bound, each row's columns as text.
std::vector<std::vector<std::string>> query(const std::filesystem::path& file, std::string_view sql,
                                            std::initializer_list<std::string_view> values = {}) {
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is a failure here, not a new empty store.
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Takes ownership before the result is checked, since SQLite usually hands out a handle even
    // when opening fails, and that handle must be closed too.
    std::unique_ptr<sqlite3, Closer> db(raw);
    std::vector<std::vector<std::string>> rows;
    if (opened != SQLITE_OK) {
        ADD_FAILURE() << file << ": " << sqlite3_errstr(opened);
        return rows;
    }
    sqlite3_busy_timeout(raw, 10'000);
    sqlite3_stmt* prepared = nullptr;
    // The size is passed because a view need not end in a NUL. Only the first statement in `sql`
    // is compiled.
    if (sqlite3_prepare_v2(raw, sql.data(), static_cast<int>(sql.size()), &prepared, nullptr) !=
        SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw);
        return rows;
    }
    // Declared after `db`, so it is destroyed first: the statement is finalised before its
    // connection closes.
    std::unique_ptr<sqlite3_stmt, Finaliser> statement(prepared);
    // SQLite numbers parameters from 1, so the first value becomes ?1. A view with null data would
    // bind NULL, hence the "" in its place.
    int index = 1;
    for (std::string_view value : values)
        sqlite3_bind_text64(prepared, index++, value.data() ? value.data() : "", value.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    int code;
    while ((code = sqlite3_step(prepared)) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        for (int column = 0; column < sqlite3_column_count(prepared); ++column) {
            // The text is fetched before the byte count, so the count is that of the converted
            // text. SQL NULL becomes "", and the explicit length keeps embedded NULs.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(prepared, column));
            row.emplace_back(text != nullptr ? text : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(prepared, column)));
        }
    }
    // The loop also ends on an error; rows read up to then are still returned.
    if (code != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw);
    return rows;
}

// No row gives nullopt, whereas a row holding NULL or an empty text gives "". A failed query looks
// like no row, but has already failed the test.
std::optional<std::string> single(const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) return std::nullopt;
    return rows.front().front();
}

}  // namespace

void StoreDatabase::create(std::optional<std::string> version,
                           std::optional<std::string> account) const {
    std::filesystem::create_directories(file_.parent_path());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, Closer> db(raw);
    sqlite3_busy_timeout(raw, 10'000);  // a script object may be writing: wait, as readers must
    const std::string sql = readFile(QUILLARY_MAILSTORE_SCHEMA);
    ASSERT_FALSE(sql.empty());
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    // Closes this connection before `setClient` opens its own.
    db.reset();
    if (version) setClient("version", *version);
    if (account) setClient("default_account", *account);
}

void StoreDatabase::execute(std::string_view sql) const {
    sqlite3* raw = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    std::unique_ptr<sqlite3, Closer> db(raw);
    sqlite3_busy_timeout(raw, 10'000);
    // `sqlite3_exec` needs a NUL-terminated string, which a view does not promise.
    const std::string text(sql);
    EXPECT_EQ(sqlite3_exec(raw, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
}

void StoreDatabase::setClient(std::string_view key, std::string_view value) const {
    query(file_, "INSERT OR REPLACE INTO client (key, value) VALUES (?1, ?2)", {key, value});
}

void StoreDatabase::setSignature(std::string_view name, std::string_view content) const {
    query(file_, "INSERT OR REPLACE INTO signatures (name, content) VALUES (?1, ?2)",
          {name, content});
}

std::optional<std::string> StoreDatabase::client(std::string_view key) const {
    return single(query(file_, "SELECT value FROM client WHERE key = ?1", {key}));
}

std::optional<std::string> StoreDatabase::signature(std::string_view name) const {
    return single(query(file_, "SELECT content FROM signatures WHERE name = ?1", {name}));
}

std::map<std::string, std::string> StoreDatabase::signatures() const {
    std::map<std::string, std::string> all;
    for (auto& row : query(file_, "SELECT name, content FROM signatures"))
        all.emplace(std::move(row[0]), std::move(row[1]));
    return all;
}

std::map<std::string, std::string> StoreDatabase::defaults(std::string_view account) const {
    std::map<std::string, std::string> kinds;
    for (auto& row :
         query(file_, "SELECT kind, signature FROM defaults WHERE account = ?1", {account}))
        kinds.emplace(std::move(row[0]), std::move(row[1]));
    return kinds;
}

// Reduces each CREATE statement to one line so that schemas compare equal whatever their layout:
// "t (  -- note\n  a" becomes "t ( a".
std::string StoreDatabase::schema() const {
    std::string text;
    for (const auto& row :
         query(file_, "SELECT sql FROM sqlite_schema WHERE type = 'table' ORDER BY rowid")) {
        std::string bare;
        for (std::size_t at = 0; at < row[0].size(); ++at) {
            if (row[0].compare(at, 2, "--") == 0) {
                // Stops one short of the newline, because the loop's `++at` then lands on it and
                // it counts as white space. A comment with no newline after it runs to the end of
                // the text, which ends the loop.
                at = std::min(row[0].find('\n', at), row[0].size()) - 1;
            } else if (std::isspace(static_cast<unsigned char>(row[0][at]))) {
                if (!bare.empty() && bare.back() != ' ') bare += ' ';
            } else {
                bare += row[0][at];
            }
        }
        text += bare + "\n";
    }
    return text +
           "PRAGMA user_version = " + single(query(file_, "PRAGMA user_version")).value_or("") +
           ";\n";
}

std::string StoreDatabase::journalMode() const {
    return single(query(file_, "PRAGMA journal_mode")).value_or("");
}

// A damaged database can yield several rows; the first is enough to differ from "ok".
std::string StoreDatabase::integrity() const {
    return single(query(file_, "PRAGMA integrity_check")).value_or("");
}

// The mode is changed before the flag is set, because an immutable file refuses a change of mode.
// The destructor goes the other way round: flag first, then mode.
ScopedUnwritable::ScopedUnwritable(std::filesystem::path file) : file_(std::move(file)) {
    std::filesystem::permissions(file_, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read);
    if (::geteuid() != 0) return;
    // Root writes whatever the mode says; the immutable flag stops it too.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        // Adds to the flags just read, so the file's other flags survive. `immutable_` records
        // success, and the destructor clears the flag only then.
        flags |= FS_IMMUTABLE_FL;
        immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(immutable_) << "cannot make " << file_ << " immutable";
}

ScopedUnwritable::~ScopedUnwritable() {
    if (immutable_) {
        const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0) ::close(fd);
    }
    std::filesystem::permissions(file_, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

// In WAL mode a committed change may sit in the journal alone until a checkpoint, so the main
// file's bytes would not show it. `+=` appends to the file name itself, where `/=` would name a
// child.
std::string storeBytes(const std::filesystem::path& file) {
    auto wal = file;
    wal += "-wal";
    return readFile(file) + "\n--wal--\n" + readFile(wal);
}

}  // namespace quillary::testing
