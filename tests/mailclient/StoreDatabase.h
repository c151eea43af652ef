#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillary::testing {

/// The sandbox mail store seen as another program sees it: plain SQL on the file, through a
/// connection of its own for every call. Each call fails the running test when SQLite fails.
class StoreDatabase {
  public:
    explicit StoreDatabase(std::filesystem::path file) : file_(std::move(file)) {}

    /// Creates the store as another program would: its folder, the published schema
    /// (mailclient/sandbox/MailStoreSchema.sql) and the client's version and default account
    /// when given.
    void create(std::optional<std::string> version = std::nullopt,
                std::optional<std::string> account = std::nullopt) const;
    /// Runs statements that bind nothing, creating the file when it is not there.
    void execute(std::string_view sql) const;

    void setClient(std::string_view key, std::string_view value) const;
    void setSignature(std::string_view name, std::string_view content) const;

    std::optional<std::string> client(std::string_view key) const;
    std::optional<std::string> signature(std::string_view name) const;
    std::map<std::string, std::string> signatures() const;
    /// The account's defaults, kind ("new", "reply") to signature name.
    std::map<std::string, std::string> defaults(std::string_view account) const;
    /// The tables' CREATE statements without comments and runs of white space, one a line, and
    /// the user version.
    std::string schema() const;
    std::string journalMode() const;
    /// The result of SQLite's integrity check ("ok" when whole).
    std::string integrity() const;

  private:
    std::filesystem::path file_;
};

/// Makes `file` impossible to open for writing for the life of the object, also for root (by
/// the file system's immutable flag); then gives the old state back.
class ScopedUnwritable {
  public:
    explicit ScopedUnwritable(std::filesystem::path file);
    ScopedUnwritable(const ScopedUnwritable&) = delete;
    ScopedUnwritable& operator=(const ScopedUnwritable&) = delete;
    ~ScopedUnwritable();

  private:
    std::filesystem::path file_;
    bool immutable_ = false;
};

/// The bytes of the store's files (the database and its WAL journal, "" for a missing one).
std::string storeBytes(const std::filesystem::path& file);

}  // namespace quillary::testing
