/*
 * Keeps the settings the agent took over in a key file, with one group for each identity and each
 * signature. text() and parse() mirror each other: groupOf() and uidOf() carry the identifiers
 * through the group names, while IniFile escapes the values. load() and save() add the file, where
 * a missing file and an empty record stand for each other. A file that does not parse is a failure
 * and not an empty record, since a later save() would then replace or remove what it holds.
 */
#include "mailclient/evolution/AgentRecord.h"

#include <optional>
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

// An identifier that a group header cannot hold as it stands ("]", a line feed, a control, a
// byte that is not ASCII) is written percent-encoded, under the prefix with "%" before its blank
// ("Identity% ").
std::string encodedPrefix(std::string_view prefix) {
    // The prefix must end in its blank, which is cut off and put back after the "%". Neither form
    // begins with the other, so starts_with() tells them apart.
    return std::string(prefix.substr(0, prefix.size() - 1)) + "% ";
}

// "%" is included so that in an encoded name it always begins an escape. The byte is unsigned
// because one from 0x80 up may be negative as a char.
bool needsEncoding(unsigned char c) {
    return c < 0x20 || c == 0x7F || c >= 0x80 || c == '[' || c == ']' || c == '%';
}

// One byte that needs encoding moves the whole identifier to the encoded form: "a]b" under
// "Identity " becomes "Identity% a%5Db".
std::string groupOf(std::string_view prefix, std::string_view uid) {
    bool plain = true;
    for (const char c : uid) plain = plain && !needsEncoding(static_cast<unsigned char>(c));
    if (plain) return std::string(prefix) + std::string(uid);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string group = encodedPrefix(prefix);
    for (const char c : uid) {
        const auto byte = static_cast<unsigned char>(c);
        if (!needsEncoding(byte)) {
            group += c;
            continue;
        }
        group += '%';
        group += kHex[byte >> 4];
        group += kHex[byte & 0xF];
    }
    return group;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Whether `group` is one of `prefix`'s groups, in either form.
bool isGroupOf(std::string_view prefix, std::string_view group) {
    return group.starts_with(prefix) || group.starts_with(encodedPrefix(prefix));
}

// The identifier of one of `prefix`'s groups; nothing when it is badly encoded.
std::optional<std::string> uidOf(std::string_view prefix, std::string_view group) {
    // The plain form is taken literally: a "%" in it is not decoded.
    if (group.starts_with(prefix)) return std::string(group.substr(prefix.size()));
    // Relies on isGroupOf() having accepted the group, as the encoded prefix is cut off without a
    // check.
    group.remove_prefix(encodedPrefix(prefix).size());
    std::string uid;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (group[i] != '%') {
            uid += group[i];
            continue;
        }
        // Both digits must be there: "%5D" gives 5 * 16 + 13 = 93, the "]".
        if (i + 2 >= group.size()) return std::nullopt;
        const int high = hexValue(group[i + 1]);
        const int low = hexValue(group[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        uid += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return uid;
}

// The path stays empty because parse() knows no file; load() fills it in.
platform::Error badlyEncoded(const std::string& group) {
    return {0, "", "holds a badly encoded [" + group + "]"};
}

}  // namespace

std::string AgentRecord::text() const {
    common::IniFile keys(common::IniFile::Dialect::keyFile);
    // A switch that was not recorded writes no entry at all, which parse() tells apart from a
    // recorded "unset".
    if (ownSignatureInNewOnly) {
        const auto& own = ownSignatureInNewOnly->value;
        keys.set(kReplies, kOwnSwitch, !own ? kUnset : *own ? "true" : "false");
    }
    for (const auto& [uid, name] : names) keys.set(groupOf(kSignaturePrefix, uid), kFullName, name);
    for (const auto& [uid, identity] : identities) {
        const std::string group = groupOf(kIdentityPrefix, uid);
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
        // Any other word has to fail here, as the comparison below would take it for false.
        if (*own != "true" && *own != "false" && *own != kUnset)
            return std::unexpected(platform::Error{
                0, "", "holds a reply setting that is neither true, false nor unset"});
        record.ownSignatureInNewOnly = OwnSwitch{};
        if (*own != kUnset) record.ownSignatureInNewOnly->value = *own == "true";
    }
    for (const std::string& group : keys.groups()) {
        if (!isGroupOf(kSignaturePrefix, group)) continue;
        auto uid = uidOf(kSignaturePrefix, group);
        if (!uid) return std::unexpected(badlyEncoded(group));
        auto name = keys.value(group, kFullName);
        if (!name)
            return std::unexpected(platform::Error{0, "", "holds an incomplete [" + group + "]"});
        record.names.emplace(std::move(*uid), std::move(*name));
    }
    for (const std::string& group : keys.groups()) {
        if (!isGroupOf(kIdentityPrefix, group)) continue;
        auto uid = uidOf(kIdentityPrefix, group);
        if (!uid) return std::unexpected(badlyEncoded(group));
        auto own = keys.value(group, kOwnSignature);
        auto name = keys.value(group, kNewMessage);
        // Both lines must be present; the signature's identifier may be empty, the NewMessage
        // value may not.
        if (!own || !name || name->empty())
            return std::unexpected(platform::Error{0, "", "holds an incomplete [" + group + "]"});
        record.identities.emplace(std::move(*uid), Identity{std::move(*own), std::move(*name)});
    }
    return record;
}

platform::Result<AgentRecord> AgentRecord::load(const std::filesystem::path& file) {
    std::error_code missing;
    // When exists() itself fails, the file is not taken for missing and the read decides.
    if (!std::filesystem::exists(file, missing) && !missing) return AgentRecord();
    auto text = platform::readWholeFile(file);
    if (!text) return std::unexpected(text.error());
    auto record = parse(*text);
    // The failures of parse() have code 0 and no path, so the message is all there is to carry
    // over.
    if (!record) return std::unexpected(platform::Error{0, file.string(), record.error().message});
    return record;
}

platform::Result<void> AgentRecord::save(const std::filesystem::path& file) const {
    if (empty()) {
        // Removing a file that is not there sets no error, so saving an empty record twice
        // succeeds.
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
