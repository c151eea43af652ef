#include "mailclient/evolution/SourceFolder.h"

#include <algorithm>
#include <system_error>

#include "mailclient/common/IniFile.h"
#include "mailclient/evolution/EvolutionSettings.h"
#include "platform/Files.h"

namespace quillary::mailclient::evolution {

namespace {

constexpr std::string_view kDataSource = "Data Source";
constexpr std::string_view kIdentityGroup = "Mail Identity";
constexpr std::string_view kAccountGroup = "Mail Account";
constexpr std::string_view kSignatureGroup = "Mail Signature";
constexpr std::string_view kExtension = ".source";

std::unexpected<platform::Error> failure(const std::filesystem::path& where, std::string message) {
    return std::unexpected(platform::Error{0, where.string(), std::move(message)});
}

platform::Result<void> removeFile(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error) return failure(file, "cannot remove: " + error.message());
    return {};
}

}  // namespace

struct SourceFolder::Entry {
    std::string uid;
    common::IniFile keys;
    std::string displayName;
};

SourceFolder::SourceFolder(std::filesystem::path configFolder) : folder_(std::move(configFolder)) {}

std::filesystem::path SourceFolder::sourceFile(std::string_view uid) const {
    return folder_ / "sources" / (std::string(uid) + std::string(kExtension));
}

std::filesystem::path SourceFolder::contentFile(std::string_view uid) const {
    return folder_ / "signatures" / std::string(uid);
}

platform::Result<std::vector<SourceFolder::Entry>> SourceFolder::sourcesWith(
    std::string_view group) const {
    std::vector<Entry> found;
    const auto sources = folder_ / "sources";
    std::error_code error;
    if (!std::filesystem::exists(sources, error)) return found;
    for (std::filesystem::directory_iterator entry(sources, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().extension() != kExtension) continue;
        auto keys = common::IniFile::load(entry->path(), common::IniFile::Dialect::keyFile);
        if (!keys) return std::unexpected(keys.error());
        if (!keys->hasGroup(group)) continue;
        std::string name = keys->value(kDataSource, "DisplayName").value_or("");
        found.push_back(Entry{entry->path().stem().string(), std::move(*keys), std::move(name)});
    }
    if (error) return failure(sources, "cannot read the folder: " + error.message());
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        return a.displayName != b.displayName ? a.displayName < b.displayName : a.uid < b.uid;
    });
    return found;
}

platform::Result<std::vector<MailIdentity>> SourceFolder::identities() {
    auto entries = sourcesWith(kIdentityGroup);
    if (!entries) return std::unexpected(entries.error());
    std::vector<MailIdentity> identities;
    for (const Entry& entry : *entries)
        identities.push_back(
            MailIdentity{entry.uid, entry.keys.value(kIdentityGroup, "Address").value_or(""),
                         entry.keys.value(kIdentityGroup, "SignatureUid").value_or("")});
    return identities;
}

platform::Result<std::string> SourceFolder::defaultAddress() {
    auto entries = sourcesWith(kIdentityGroup);
    if (!entries) return std::unexpected(entries.error());
    const auto addressOf = [&](std::string_view uid) -> std::optional<std::string> {
        for (const Entry& entry : *entries)
            if (entry.uid == uid) return entry.keys.value(kIdentityGroup, "Address").value_or("");
        return std::nullopt;
    };
    const auto schema = EvolutionSettings::kSourcesSchema;
    if (auto uid = EvolutionSettings::text(schema, "default-mail-identity"); uid && !uid->empty())
        if (auto address = addressOf(*uid)) return *address;
    if (auto account = EvolutionSettings::text(schema, "default-mail-account");
        account && !account->empty()) {
        auto keys = common::IniFile::load(sourceFile(*account), common::IniFile::Dialect::keyFile);
        if (!keys) return std::unexpected(keys.error());
        if (auto identity = keys->value(kAccountGroup, "IdentityUid"))
            if (auto address = addressOf(*identity)) return *address;
    }
    for (const Entry& entry : *entries)
        if (entry.keys.value(kDataSource, "Enabled").value_or("true") != "false")
            return entry.keys.value(kIdentityGroup, "Address").value_or("");
    return std::string();
}

platform::Result<std::vector<std::string>> SourceFolder::signatureUids() {
    auto entries = sourcesWith(kSignatureGroup);
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::string> uids;
    for (const Entry& entry : *entries) uids.push_back(entry.uid);
    return uids;
}

platform::Result<std::optional<std::string>> SourceFolder::signature(std::string_view uid) {
    auto keys = common::IniFile::load(sourceFile(uid), common::IniFile::Dialect::keyFile);
    if (!keys) return std::unexpected(keys.error());
    if (!keys->hasGroup(kSignatureGroup)) return std::optional<std::string>();
    std::error_code error;
    if (!std::filesystem::exists(contentFile(uid), error))
        return std::optional<std::string>(std::string());
    auto content = platform::readWholeFile(contentFile(uid));
    if (!content) return std::unexpected(content.error());
    return std::optional<std::string>(std::move(*content));
}

platform::Result<void> SourceFolder::writeSignature(std::string_view uid, std::string_view name,
                                                    std::string_view content) {
    auto keys = common::IniFile::load(sourceFile(uid), common::IniFile::Dialect::keyFile);
    if (!keys) return std::unexpected(keys.error());
    const bool isNew = !keys->hasGroup(kDataSource);
    keys->set(kDataSource, "DisplayName", name);
    if (isNew) {
        keys->set(kDataSource, "Enabled", "true");
        keys->set(kDataSource, "Parent", "");
    }
    keys->set(kSignatureGroup, "MimeType", "text/html");
    for (const auto& folder : {folder_ / "sources", folder_ / "signatures"})
        if (auto made = platform::createPrivateDirectories(folder); !made) return made;
    // The content first: a registry that starts in between finds no source without its file.
    if (auto written = platform::writeFileAtomically(contentFile(uid), content); !written)
        return written;
    return keys->write(sourceFile(uid));
}

platform::Result<void> SourceFolder::removeSignature(std::string_view uid) {
    if (auto removed = removeFile(sourceFile(uid)); !removed) return removed;
    return removeFile(contentFile(uid));
}

platform::Result<void> SourceFolder::pointIdentity(std::string_view identityUid,
                                                   std::string_view signatureUid) {
    const auto file = sourceFile(identityUid);
    auto keys = common::IniFile::load(file, common::IniFile::Dialect::keyFile);
    if (!keys) return std::unexpected(keys.error());
    if (!keys->hasGroup(kIdentityGroup)) return failure(file, "is not a mail identity");
    keys->set(kIdentityGroup, "SignatureUid", signatureUid);
    return keys->write(file);
}

}  // namespace quillary::mailclient::evolution
