#pragma once

// What every mail client store must show, whatever keeps the signatures: one row per store
// (StoreRow) over a world of the user's real files (StoreWorld), run by
// tests/mailclient/StoreContractTest.cpp. A new store is a world of its own and one line in that
// file's list of rows.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/MailClientStore.h"

namespace quillary::testing {

/// What the mail client would use for an address: the name of one of the agent's signatures,
/// "own:" and what the user had before the agent, or empty for none.
struct ClientDefaults {
    std::string newMessage;
    std::string reply;

    bool operator==(const ClientDefaults&) const = default;
};

/// The defaults for the test's messages.
inline void PrintTo(const ClientDefaults& defaults, std::ostream* out) {
    *out << "{new: \"" << defaults.newMessage << "\", reply: \"" << defaults.reply << "\"}";
}

/// One store's data as the user has it, in a folder of its own: the mail client's files with a
/// few identities, some with a signature of the user's own.
class StoreWorld {
  public:
    virtual ~StoreWorld() = default;

    /// A store on this data, as a script object opens it; `notes` takes its notes.
    virtual std::unique_ptr<mailclient::MailClientStore> open(
        mailclient::MailClientStore::Notes notes) = 0;
    /// The variables under which the built script object works on this data.
    virtual std::map<std::string, std::string> scriptObjectEnvironment() const = 0;
    /// The address of the user's identity `i` (0 to 7); each has a signature of the user's own
    /// where the mail client keeps one.
    virtual std::string address(int i) const = 0;
    /// What the mail client would use for `address` now, read from its files.
    virtual ClientDefaults defaults(const std::string& address) const = 0;
    /// The agent's signatures as the files hold them (name to content), read without a store.
    virtual std::map<std::string, std::string> stored() const = 0;
    /// Changes the content of a stored signature as another program would, or removes it.
    virtual void alter(const std::string& name, std::optional<std::string> content) = 0;
    /// What is damaged in the data (a database that fails its integrity check); empty when it
    /// is whole.
    virtual std::string damage() const { return {}; }
    /// What is left of the agent once it holds nothing (files, folders, records); empty when
    /// nothing is.
    virtual std::string leftBehind() const = 0;
};

/// One store in the suite, with what it cannot show said outright rather than skipped.
struct StoreRow {
    std::string name;
    std::function<std::unique_ptr<StoreWorld>(const std::filesystem::path& folder)> make;
    /// Why replies and forwards get the new-message signature (one signature per identity);
    /// empty when the store keeps a reply default of its own.
    std::string repliesFollowNewMessages{};
    /// Why replies keep the new-message signature even when none is asked for them (no rule of
    /// the identity's own drops it); empty when none for replies is kept.
    std::string repliesNeverWithout{};
    /// Why letting go gives "none" rather than what the user had; empty when the store gives
    /// the user's own values back.
    std::string keepsNoOwnDefaults{};
    /// Why deleting every signature leaves the defaults naming them rather than letting go;
    /// empty when it lets go as "none" does.
    std::string deletingKeepsDefaults{};
    /// Why the store answers signatureDigests with none (the agent then sends every content);
    /// empty when it lists what it holds.
    std::string reportsNoDigests{};
    /// What applying the defaults for an address without an identity does: it changes nothing
    /// and says so in a "Warning: " note (warns), fails naming the address (fails), or sets the
    /// defaults, since every address has them (appliesToAny); and why, when not warns.
    enum class UnknownAddress { warns, fails, appliesToAny } unknownAddress = UnknownAddress::warns;
    std::string unknownAddressWhy{};
};

/// The row's name, for the test's messages.
inline void PrintTo(const StoreRow& row, std::ostream* out) { *out << row.name; }

StoreRow sandboxStoreRow();
StoreRow thunderbirdStoreRow();
StoreRow evolutionStoreRow();
StoreRow kmailStoreRow();

/// Every regular file under `folder` by its relative path, with its content. Never fails; an
/// absent folder is empty.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& folder);

}  // namespace quillary::testing
