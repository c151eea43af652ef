#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace quillary::mailclient::sandbox {

/// One connection to an SQLite database file, with the few calls the mail store needs. Every
/// failure is a platform::Error: SQLite's extended result code, "the mail store" + the file, and
/// SQLite's text. Texts are bound and read by length, so they may hold any byte, NUL included.
class SqliteDatabase {
  public:
    /// One prepared statement; finalised with the object.
    class Statement {
      public:
        Statement(Statement&& other) noexcept;
        Statement& operator=(Statement&&) = delete;
        ~Statement();

        /// Binds `value` to parameter `index` (from 1); the text must stay alive until the
        /// statement is done. Fails with SQLite's error.
        platform::Result<void> bind(int index, std::string_view value);
        /// Takes the next row: true with one, false when there are no more. Fails with SQLite's
        /// error.
        platform::Result<bool> step();
        /// Column `index` (from 0) of the current row as text; valid until the next step.
        std::string_view text(int index) const;
        /// Column `index` of the current row as an integer.
        std::int64_t integer(int index) const;
        /// Makes the statement ready to run again, its values unbound. Never fails: the error
        /// of its last step was that step's.
        void reset();

      private:
        friend class SqliteDatabase;
        Statement(SqliteDatabase& database, sqlite3_stmt* statement);

        SqliteDatabase& database_;
        sqlite3_stmt* statement_;
    };

    /// Opens `file` for reading and writing, creating it when `create` is set. Fails when it
    /// cannot be opened, and when it can be opened only for reading (it is never replaced).
    static platform::Result<SqliteDatabase> open(const std::filesystem::path& file, bool create);

    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&&) = delete;
    ~SqliteDatabase();

    /// How long a statement waits for another connection's lock before it fails. Never fails.
    void setBusyTimeout(int milliseconds);
    /// Runs one or more statements that bind nothing. Fails with SQLite's error.
    platform::Result<void> execute(const std::string& sql);
    /// Prepares `sql`. Fails with SQLite's error (for example a missing table).
    platform::Result<Statement> prepare(std::string_view sql);
    /// Prepares `sql` and binds `values` in order, which must stay alive while it runs.
    platform::Result<Statement> prepare(std::string_view sql,
                                        std::initializer_list<std::string_view> values);
    /// Runs `sql` with `values` bound in order to its end; returns the number of rows changed.
    platform::Result<int> run(std::string_view sql, std::initializer_list<std::string_view> values);
    /// The same with a statement prepared once for many runs; it is reset afterwards.
    platform::Result<int> run(Statement& statement, std::initializer_list<std::string_view> values);
    /// The first column of the first row of `sql` with `values` bound, as text; nothing when
    /// there is no row.
    platform::Result<std::optional<std::string>> queryText(
        std::string_view sql, std::initializer_list<std::string_view> values);
    /// The first column of the first row of `sql` as an integer; 0 when there is no row.
    platform::Result<std::int64_t> queryInteger(std::string_view sql);

    /// The error SQLite reports for `code` on this connection.
    platform::Error error(int code) const;
    /// An error of this store with a text of our own.
    platform::Error error(std::string message) const;

    /// Whether a transaction is open on this connection (an error may have ended one). Never
    /// fails.
    bool inTransaction() const;

    /// Whether `error` is SQLite's "busy" (another connection holds what was needed). Never fails.
    static bool isBusy(const platform::Error& error);

  private:
    SqliteDatabase(std::filesystem::path file, sqlite3* handle);

    std::filesystem::path file_;
    sqlite3* handle_;
};

}  // namespace quillary::mailclient::sandbox
