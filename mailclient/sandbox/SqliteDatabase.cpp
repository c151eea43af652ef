/*
 * Wraps SQLite's C calls so that destructors release the handles and failures come back as errors
 * naming the store's file. A database prepares a statement, values are bound to it, and it is
 * stepped, with columns read between steps; run and the query methods are built from these parts
 * and stop at the first failure. A statement refers to the database object that prepared it, so
 * that object must neither be moved nor destroyed while the statement is in use.
 */
#include "mailclient/sandbox/SqliteDatabase.h"

#include <utility>

namespace quillary::mailclient::sandbox {

namespace {

std::string where(const std::filesystem::path& file) { return "the mail store " + file.string(); }

}  // namespace

SqliteDatabase::Statement::Statement(SqliteDatabase& database, sqlite3_stmt* statement)
    : database_(database), statement_(statement) {}

// The source is left with a null pointer, which sqlite3_finalize ignores, so the statement is
// finalised once.
SqliteDatabase::Statement::Statement(Statement&& other) noexcept
    : database_(other.database_), statement_(std::exchange(other.statement_, nullptr)) {}

SqliteDatabase::Statement::~Statement() { sqlite3_finalize(statement_); }

platform::Result<void> SqliteDatabase::Statement::bind(int index, std::string_view value) {
    // An empty view may carry no pointer, which SQLite would bind as NULL rather than as text.
    const char* text = value.data() != nullptr ? value.data() : "";
    // SQLITE_STATIC makes SQLite keep the caller's pointer instead of copying the text. The length
    // is passed in bytes, so a NUL inside the value does not end it.
    const int code =
        sqlite3_bind_text64(statement_, index, text, value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (code != SQLITE_OK) return std::unexpected(database_.error(code));
    return {};
}

platform::Result<bool> SqliteDatabase::Statement::step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    return std::unexpected(database_.error(code));
}

std::string_view SqliteDatabase::Statement::text(int index) const {
    // The text is fetched before its length: this call may convert the column to UTF-8, and
    // sqlite3_column_bytes then counts the converted bytes.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    // A NULL column gives an empty view, the same as an empty text.
    if (text == nullptr) return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index))};
}

std::int64_t SqliteDatabase::Statement::integer(int index) const {
    return sqlite3_column_int64(statement_, index);
}

// sqlite3_reset alone keeps the bindings. They are borrowed pointers, so they are cleared too,
// before the texts behind them go away.
void SqliteDatabase::Statement::reset() {
    (void)sqlite3_reset(statement_);
    (void)sqlite3_clear_bindings(statement_);
}

SqliteDatabase::SqliteDatabase(std::filesystem::path file, sqlite3* handle)
    : file_(std::move(file)), handle_(handle) {}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : file_(std::move(other.file_)), handle_(std::exchange(other.handle_, nullptr)) {}

// Unlike sqlite3_close, this accepts a connection that still has statements and frees it once the
// last is finalised. A null handle, left by a move, is ignored.
SqliteDatabase::~SqliteDatabase() { sqlite3_close_v2(handle_); }

platform::Result<SqliteDatabase> SqliteDatabase::open(const std::filesystem::path& file,
                                                      bool create) {
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    const int code = sqlite3_open_v2(file.c_str(), &handle, flags, nullptr);
    // SQLite usually hands out a handle even when opening fails. Taking ownership before the code
    // is tested closes it on each path and lets the error read its message.
    SqliteDatabase database(file, handle);
    if (code != SQLITE_OK) return std::unexpected(database.error(code));
    // SQLite falls back to reading when it may not write; a store we cannot change is an error.
    if (sqlite3_db_readonly(handle, "main") == 1)
        return std::unexpected(database.error("cannot be opened for writing"));
    sqlite3_extended_result_codes(handle, 1);
    return database;
}

void SqliteDatabase::setBusyTimeout(int milliseconds) {
    sqlite3_busy_timeout(handle_, milliseconds);
}

// Execution stops at the first statement that fails; the ones before it keep their effect unless a
// transaction encloses them.
platform::Result<void> SqliteDatabase::execute(const std::string& sql) {
    const int code = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return std::unexpected(error(code));
    return {};
}

platform::Result<SqliteDatabase::Statement> SqliteDatabase::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    // The length is passed, so the view needs no terminating NUL. Only the first statement in the
    // text is compiled, as the pointer to the rest is not asked for.
    const int code =
        sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (code != SQLITE_OK) return std::unexpected(error(code));
    return Statement(*this, statement);
}

platform::Result<SqliteDatabase::Statement> SqliteDatabase::prepare(
    std::string_view sql, std::initializer_list<std::string_view> values) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    int index = 1;
    for (std::string_view value : values) {
        if (auto bound = statement->bind(index++, value); !bound)
            return std::unexpected(bound.error());
    }
    return statement;
}

platform::Result<int> SqliteDatabase::run(std::string_view sql,
                                          std::initializer_list<std::string_view> values) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    return run(*statement, values);
}

platform::Result<int> SqliteDatabase::run(Statement& statement,
                                          std::initializer_list<std::string_view> values) {
    // The destructor resets the statement on every way out, a failed bind included, so the caller
    // can use it again for the next set of values.
    struct Reset {
        Statement& statement;
        ~Reset() { statement.reset(); }
    } reset{statement};
    int index = 1;
    for (std::string_view value : values) {
        if (auto bound = statement.bind(index++, value); !bound)
            return std::unexpected(bound.error());
    }
    // Rows are discarded, but stepping goes on to the end, since a statement that returns rows is
    // complete only then.
    for (;;) {
        auto row = statement.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
    }
    // This counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the
    // previous count standing, so the result means something only for those three.
    return sqlite3_changes(handle_);
}

platform::Result<std::optional<std::string>> SqliteDatabase::queryText(
    std::string_view sql, std::initializer_list<std::string_view> values) {
    auto statement = prepare(sql, values);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    // The text is copied because the view ends with the statement. A row holding NULL gives an
    // empty string, while no row gives no value.
    return std::optional<std::string>(statement->text(0));
}

platform::Result<std::int64_t> SqliteDatabase::queryInteger(std::string_view sql) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    return *row ? statement->integer(0) : 0;
}

// SQLite turns autocommit off at BEGIN and on again at COMMIT or ROLLBACK.
bool SqliteDatabase::inTransaction() const { return sqlite3_get_autocommit(handle_) == 0; }

// For example, SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY. The domain is
// compared as well because 5 has another meaning among system error numbers.
bool SqliteDatabase::isBusy(const platform::Error& error) {
    // An extended code keeps the primary one in its low byte.
    return error.domain == platform::ErrorDomain::sqlite && (error.code & 0xff) == SQLITE_BUSY;
}

// sqlite3_errmsg describes the connection's most recent call, so this must run before any other
// call on the handle. Without a handle, only the general text for the code is available.
platform::Error SqliteDatabase::error(int code) const {
    const char* message = handle_ != nullptr ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
    return platform::Error{code, where(file_), message, platform::ErrorDomain::sqlite};
}

// Code 0 keeps such an error from passing isBusy.
platform::Error SqliteDatabase::error(std::string message) const {
    return platform::Error{0, where(file_), std::move(message)};
}

}  // namespace quillary::mailclient::sandbox
