#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PropertyList.h"

namespace quillary::scriptobject {

/// The sandbox mail store: one XML property list holding the mail client's version, its default
/// account, the signature library and each account's default signatures. Keys it does not know
/// are kept as they are.
class MailStore {
  public:
    /// An account's default signatures: a signature name, "" for none, nothing when never set.
    struct Defaults {
        std::optional<std::string> newMessage;
        std::optional<std::string> reply;
        bool operator==(const Defaults&) const = default;
    };

    /// Reads the store at `file`. A missing file is an empty store (no version, no account, no
    /// signatures). Fails with a readable text when the file cannot be read, is no property
    /// list, or a known key holds the wrong kind of value.
    static std::expected<MailStore, std::string> open(std::filesystem::path file);

    /// The file the store was opened from and saves to.
    const std::filesystem::path& file() const { return file_; }

    /// The "Version" entry; empty when there is none.
    std::string version() const;
    /// The "DefaultAccount" entry; empty when there is none.
    std::string defaultAccount() const;
    /// The content of signature `name`, or nothing when there is none.
    std::optional<std::string> signature(std::string_view name) const;
    /// Every signature, name to content.
    std::map<std::string, std::string> signatures() const;
    /// The default signatures of `account`; both unset when it has none.
    Defaults defaultsFor(std::string_view account) const;

    /// Sets the "Version" entry. Fails on a text with a NUL byte (the file cannot hold it).
    std::expected<void, std::string> setVersion(std::string_view version);
    /// Sets the "DefaultAccount" entry. Fails on a text with a NUL byte.
    std::expected<void, std::string> setDefaultAccount(std::string_view account);
    /// Creates signature `name`, or replaces the content of the one of that name. Fails on a
    /// name or content with a NUL byte.
    std::expected<void, std::string> setSignature(std::string_view name, std::string_view content);
    /// Removes signature `name`; false when there was none.
    bool removeSignature(std::string_view name);
    /// Removes every signature; false when there was none.
    bool removeAllSignatures();
    /// Sets the given default signatures of `account` (an unset one is left as it is). Fails
    /// on a text with a NUL byte.
    std::expected<void, std::string> setDefaults(std::string_view account, const Defaults& change);

    /// Writes the store to its file atomically, creating the folder. Fails with a readable text,
    /// leaving any old file as it was.
    std::expected<void, std::string> save() const;

  private:
    MailStore(std::filesystem::path file, platform::PlistValue::Dict root);
    platform::PlistValue::Dict& dictionary(std::string_view key);

    std::filesystem::path file_;
    platform::PlistValue::Dict root_;
};

}  // namespace quillary::scriptobject
