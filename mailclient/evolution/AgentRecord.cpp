#include "mailclient/evolution/AgentRecord.h"

#include <system_error>

#include "mailclient/common/IniFile.h"
#include "platform/Files.h"

namespace quillary::mailclient::evolution {

namespace {

constexpr std::string_view kReplies = "Replies";
constexpr std::string_view kOwnSwitch = "OwnSignatureInNewOnly";
constexpr std::string_view kIdentityPrefix = "Identity ";
constexpr std::string_view kOwnSignature = "OwnSignatureUid";
constexpr std::string_view kNewMessage = "NewMessage";
constexpr std::string_view kSignaturePrefix = "Signature ";
constexpr std::string_view kFullName = "Name";
constexpr std::string_view kUnset = "unset";  // the user had no value of their own

}  // namespace

std::string AgentRecord::text() const {
    common::IniFile keys(common::IniFile::Dialect::keyFile);
    if (ownSignatureInNewOnly) {
        const auto& own = ownSignatureInNewOnly->value;
        keys.set(kReplies, kOwnSwitch, !own ? kUnset : *own ? "true" : "false");
    }
    for (const auto& [uid, name] : names)
        keys.set(std::string(kSignaturePrefix) + uid, kFullName, name);
    for (const auto& [uid, identity] : identities) {
        const std::string group = std::string(kIdentityPrefix) + uid;
        keys.set(group, kOwnSignature, identity.ownSignatureUid);
        keys.set(group, kNewMessage, identity.newMessage);
    }
    return "# Corvane Quillary Agent: the Evolution settings it took over, as they were before,\n"
           "# and the signatures it set. Letting go puts them back.\n" +
           keys.text();
}

platform::Result<AgentRecord> AgentRecord::parse(std::string_view text) {
    const auto keys = common::IniFile::parse(text, common::IniFile::Dialect::keyFile);
    if (!keys.fault().empty())
        return std::unexpected(platform::Error{0, "", "is not a key file: " + keys.fault()});
    AgentRecord record;
    if (auto own = keys.value(kReplies, kOwnSwitch)) {
        if (*own != "true" && *own != "false" && *own != kUnset)
            return std::unexpected(platform::Error{
                0, "", "holds a reply setting that is neither true, false nor unset"});
        record.ownSignatureInNewOnly = OwnSwitch{};
        if (*own != kUnset) record.ownSignatureInNewOnly->value = *own == "true";
    }
    for (const std::string& group : keys.groups()) {
        if (!group.starts_with(kSignaturePrefix)) continue;
        auto name = keys.value(group, kFullName);
        if (!name)
            return std::unexpected(platform::Error{0, "", "holds an incomplete [" + group + "]"});
        record.names.emplace(group.substr(kSignaturePrefix.size()), std::move(*name));
    }
    for (const std::string& group : keys.groups()) {
        if (!group.starts_with(kIdentityPrefix)) continue;
        auto own = keys.value(group, kOwnSignature);
        auto name = keys.value(group, kNewMessage);
        if (!own || !name || name->empty())
            return std::unexpected(platform::Error{0, "", "holds an incomplete [" + group + "]"});
        record.identities.emplace(group.substr(kIdentityPrefix.size()),
                                  Identity{std::move(*own), std::move(*name)});
    }
    return record;
}

platform::Result<AgentRecord> AgentRecord::load(const std::filesystem::path& file) {
    std::error_code missing;
    if (!std::filesystem::exists(file, missing) && !missing) return AgentRecord();
    auto text = platform::readWholeFile(file);
    if (!text) return std::unexpected(text.error());
    auto record = parse(*text);
    if (!record) return std::unexpected(platform::Error{0, file.string(), record.error().message});
    return record;
}

platform::Result<void> AgentRecord::save(const std::filesystem::path& file) const {
    if (empty()) {
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error)
            return std::unexpected(
                platform::Error{error.value(), file.string(), "cannot remove: " + error.message()});
        return {};
    }
    return platform::writeFileAtomically(file, text());
}

}  // namespace quillary::mailclient::evolution
