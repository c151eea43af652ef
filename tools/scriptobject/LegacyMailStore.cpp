/*
 * Keeps the whole mail store in memory as one property-list dictionary, which open() loads and
 * checks, the getters and setters work on, and save() writes back. Changes reach the disk only
 * through save(). The check in open() carries the rest of the code: the other methods dereference
 * the typed values under the known keys without testing them, and the setters keep those types
 * intact. Unknown keys stay in the dictionary and are written out again.
 */
#include "tools/scriptobject/MailStore.h"

#include <system_error>

#include "platform/Files.h"

namespace quillary::scriptobject {

namespace {

using platform::PlistValue;

// Keys of the property list. The first four sit at the top level; New and Reply sit inside the
// entry of an account under DefaultSignatures.
constexpr std::string_view kVersion = "Version";
constexpr std::string_view kDefaultAccount = "DefaultAccount";
constexpr std::string_view kSignatures = "Signatures";
constexpr std::string_view kDefaultSignatures = "DefaultSignatures";
constexpr std::string_view kNew = "New";
constexpr std::string_view kReply = "Reply";

// Returns a pointer into the dictionary, or null when the key is missing. It is valid as long as
// that entry is not removed.
const PlistValue* find(const PlistValue::Dict& dict, std::string_view key) {
    auto found = dict.find(key);
    return found == dict.end() ? nullptr : &found->second;
}

// A missing key and a value that is not a string both give an empty string.
std::string stringAt(const PlistValue::Dict& dict, std::string_view key) {
    const PlistValue* value = find(dict, key);
    const std::string* text = value != nullptr ? value->get<std::string>() : nullptr;
    return text != nullptr ? *text : std::string();
}

// Unlike stringAt(), keeps a missing entry apart from an empty one. Default signatures need this:
// "" means "no signature", while nothing means "never set".
std::optional<std::string> optionalStringAt(const PlistValue::Dict& dict, std::string_view key) {
    const PlistValue* value = find(dict, key);
    const std::string* text = value != nullptr ? value->get<std::string>() : nullptr;
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

// libplist keeps strings as C strings: a NUL byte would silently cut the text short.
std::expected<void, std::string> storable(std::string_view what, std::string_view text) {
    // Checked in every setter before the dictionary is touched, so a refused text leaves the store
    // unchanged.
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string(what) +
                               " contains a NUL byte, which the store cannot hold");
    return {};
}

// The known keys must hold what the format says, or the file is not a store we may rewrite.
std::expected<void, std::string> validate(const PlistValue::Dict& root) {
    // Missing keys are fine here and below; a key is refused only when it is present with the
    // wrong type. An empty dictionary therefore passes.
    for (std::string_view key : {kVersion, kDefaultAccount}) {
        if (const PlistValue* value = find(root, key);
            value != nullptr && !value->is<std::string>())
            return std::unexpected(std::string(key) + " is not a string");
    }
    if (const PlistValue* value = find(root, kSignatures)) {
        const auto* signatures = value->get<PlistValue::Dict>();
        if (signatures == nullptr) return std::unexpected("Signatures is not a dictionary");
        // Each entry is checked, because signatures() dereferences every content as a string.
        for (const auto& [name, content] : *signatures) {
            if (!content.is<std::string>())
                return std::unexpected("the signature " + name + " is not a string");
        }
    }
    if (const PlistValue* value = find(root, kDefaultSignatures)) {
        const auto* accounts = value->get<PlistValue::Dict>();
        if (accounts == nullptr) return std::unexpected("DefaultSignatures is not a dictionary");
        // defaultsFor() and setDefaults() take each account's entry to be a dictionary without
        // asking again.
        for (const auto& [account, entry] : *accounts) {
            const auto* defaults = entry.get<PlistValue::Dict>();
            if (defaults == nullptr)
                return std::unexpected("the defaults of " + account + " are not a dictionary");
            for (std::string_view key : {kNew, kReply}) {
                if (const PlistValue* name = find(*defaults, key);
                    name != nullptr && !name->is<std::string>())
                    return std::unexpected("the " + std::string(key) + " default of " + account +
                                           " is not a string");
            }
        }
    }
    return {};
}

}  // namespace

// Private, so that a store comes from open() alone, with a root that is empty or has passed
// validate().
MailStore::MailStore(std::filesystem::path file, PlistValue::Dict root)
    : file_(std::move(file)), root_(std::move(root)) {}

std::expected<MailStore, std::string> MailStore::open(std::filesystem::path file) {
    std::error_code error;
    // symlink_status does not follow links. A link to a missing target thus counts as existing and
    // goes on to the read, instead of being taken for an empty store that save() would later write
    // over the link.
    const auto status = std::filesystem::symlink_status(file, error);
    // Only a definite "not found" gives an empty store. Other failures of the status call fall
    // through to the read, which reports them.
    if (status.type() == std::filesystem::file_type::not_found)
        return MailStore(std::move(file), {});
    auto value = platform::readPropertyListFile(file);
    if (!value) return std::unexpected("cannot read the mail store " + value.error().describe());
    auto* root = value->get<PlistValue::Dict>();
    if (root == nullptr)
        return std::unexpected("the mail store " + file.string() + " is not a dictionary");
    if (auto valid = validate(*root); !valid)
        return std::unexpected("the mail store " + file.string() + " is damaged: " + valid.error());
    // root points into value, so the dictionary is moved out rather than copied.
    return MailStore(std::move(file), std::move(*root));
}

std::string MailStore::version() const { return stringAt(root_, kVersion); }

std::string MailStore::defaultAccount() const { return stringAt(root_, kDefaultAccount); }

std::optional<std::string> MailStore::signature(std::string_view name) const {
    const PlistValue* value = find(root_, kSignatures);
    if (value == nullptr) return std::nullopt;
    // The dereference relies on validate() having refused any Signatures value that is not a
    // dictionary.
    return optionalStringAt(*value->get<PlistValue::Dict>(), name);
}

// Builds a separate map, so the caller may change the store while walking through the result.
std::map<std::string, std::string> MailStore::signatures() const {
    std::map<std::string, std::string> all;
    if (const PlistValue* value = find(root_, kSignatures)) {
        for (const auto& [name, content] : *value->get<PlistValue::Dict>())
            all.emplace(name, *content.get<std::string>());
    }
    return all;
}

MailStore::Defaults MailStore::defaultsFor(std::string_view account) const {
    const PlistValue* accounts = find(root_, kDefaultSignatures);
    if (accounts == nullptr) return {};
    const PlistValue* entry = find(*accounts->get<PlistValue::Dict>(), account);
    if (entry == nullptr) return {};
    const auto& defaults = *entry->get<PlistValue::Dict>();
    // Either half may be unset on its own: an entry holding just New = "Work" gives "Work" and
    // nothing.
    return {optionalStringAt(defaults, kNew), optionalStringAt(defaults, kReply)};
}

// Returns the dictionary under a top-level key and creates an empty one if there is none. The key
// must be one whose value is a dictionary, such as Signatures; for Version the dereference would
// be of a null pointer. The reference points into root_, so changes through it change the store.
PlistValue::Dict& MailStore::dictionary(std::string_view key) {
    auto found = root_.find(key);
    if (found == root_.end()) found = root_.emplace(std::string(key), PlistValue::Dict{}).first;
    return *found->second.get<PlistValue::Dict>();
}

std::expected<void, std::string> MailStore::setVersion(std::string_view version) {
    if (auto ok = storable("the version", version); !ok) return ok;
    root_.insert_or_assign(std::string(kVersion), PlistValue(std::string(version)));
    return {};
}

std::expected<void, std::string> MailStore::setDefaultAccount(std::string_view account) {
    if (auto ok = storable("the account", account); !ok) return ok;
    root_.insert_or_assign(std::string(kDefaultAccount), PlistValue(std::string(account)));
    return {};
}

std::expected<void, std::string> MailStore::setSignature(std::string_view name,
                                                         std::string_view content) {
    // Both texts are checked before dictionary() is called, since that call may already add a key
    // to the store.
    if (auto ok = storable("the signature name", name); !ok) return ok;
    if (auto ok = storable("the signature content", content); !ok) return ok;
    dictionary(kSignatures).insert_or_assign(std::string(name), PlistValue(std::string(content)));
    return {};
}

// Looks the dictionary up directly instead of through dictionary(), so that removing from a store
// without signatures does not add an empty Signatures key. Account defaults that name the removed
// signature are left as they are.
bool MailStore::removeSignature(std::string_view name) {
    auto found = root_.find(kSignatures);
    if (found == root_.end()) return false;
    auto& signatures = *found->second.get<PlistValue::Dict>();
    auto entry = signatures.find(name);
    if (entry == signatures.end()) return false;
    signatures.erase(entry);
    return true;
}

bool MailStore::removeAllSignatures() {
    auto found = root_.find(kSignatures);
    if (found == root_.end()) return false;
    auto& signatures = *found->second.get<PlistValue::Dict>();
    // An empty dictionary counts as "there was none", the same as a missing key. After a removal
    // the key stays, with an empty dictionary.
    if (signatures.empty()) return false;
    signatures.clear();
    return true;
}

// For a new account, a change with newMessage "Work" and no reply stores New = "Work" and Reply =
// "". A later change with just reply "Short" replaces Reply and leaves New at "Work".
std::expected<void, std::string> MailStore::setDefaults(std::string_view account,
                                                        const Defaults& change) {
    if (auto ok = storable("the account", account); !ok) return ok;
    // An unset half is checked as an empty text, which passes.
    if (auto ok = storable("the signature name", change.newMessage.value_or("")); !ok) return ok;
    if (auto ok = storable("the signature name", change.reply.value_or("")); !ok) return ok;
    auto& accounts = dictionary(kDefaultSignatures);
    auto found = accounts.find(account);
    if (found == accounts.end())
        found = accounts.emplace(std::string(account), PlistValue::Dict{}).first;
    auto& defaults = *found->second.get<PlistValue::Dict>();
    // A fresh entry gets both keys, so the file always says what the account's defaults are.
    if (change.newMessage || !defaults.contains(kNew))
        defaults.insert_or_assign(std::string(kNew), PlistValue(change.newMessage.value_or("")));
    if (change.reply || !defaults.contains(kReply))
        defaults.insert_or_assign(std::string(kReply), PlistValue(change.reply.value_or("")));
    return {};
}

std::expected<void, std::string> MailStore::save() const {
    // Encoding comes first, so a store that cannot be encoded fails before any folder is created
    // or file touched.
    auto xml = platform::toXmlPropertyList(PlistValue(root_));
    if (!xml) return std::unexpected("cannot encode the mail store: " + xml.error().describe());
    std::error_code error;
    const auto folder = file_.parent_path();
    // A bare file name has no parent path. There is nothing to create then, and create_directories
    // would fail on an empty path.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error)
            return std::unexpected("cannot create the folder " + folder.string() + ": " +
                                   error.message());
    }
    // Every selector rewrites the whole store, one process each, so a flush per selector would
    // cost more than the rest of an update. The store stays whole either way; a power cut can at
    // worst bring back the version before the last change, which the next update writes again.
    auto written = platform::writeFileAtomically(file_, *xml, platform::Durability::replacedOnly);
    if (!written) return std::unexpected("cannot write the mail store: " + written.error().describe());
    return {};
}

}  // namespace quillary::scriptobject
