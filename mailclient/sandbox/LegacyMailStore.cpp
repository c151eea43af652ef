/*
 * Turns a property list into a LegacyMailStore, or into an error that says which entry has the
 * wrong type. read() returns at the first wrong dictionary or signature, while other wrong texts
 * are noted by textAt() and checked once at the end. No half-filled store gets out, so
 * importLegacy() in SandboxMailStore.cpp writes nothing from a damaged file.
 */
#include "mailclient/sandbox/LegacyMailStore.h"

#include "platform/PropertyList.h"

namespace quillary::mailclient::sandbox {

namespace {

using platform::PlistValue;

constexpr std::string_view kVersion = "Version";
constexpr std::string_view kDefaultAccount = "DefaultAccount";
constexpr std::string_view kSignatures = "Signatures";
constexpr std::string_view kDefaultSignatures = "DefaultSignatures";
constexpr std::string_view kNew = "New";
constexpr std::string_view kReply = "Reply";

// The result points into `dict` and must not outlive it, which is why textAt() and read() copy the
// texts they keep.
const PlistValue* find(const PlistValue::Dict& dict, std::string_view key) {
    auto found = dict.find(key);
    return found == dict.end() ? nullptr : &found->second;
}

// The text at `key`: nothing when absent, an error text when it is not a string.
std::optional<std::string> textAt(const PlistValue::Dict& dict, std::string_view key,
                                  std::string_view what, std::string& problem) {
    const PlistValue* value = find(dict, key);
    if (value == nullptr) return std::nullopt;
    const std::string* text = value->get<std::string>();
    // A later problem replaces an earlier one and a good or absent value leaves it alone, so a
    // caller can test it once after several calls.
    if (text == nullptr) problem = std::string(what) + " is not a string";
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

platform::Result<LegacyMailStore> LegacyMailStore::read(const std::filesystem::path& file) {
    auto damaged = [&](const std::string& problem) {
        return std::unexpected(
            platform::Error{0, "the mail store " + file.string(), "is damaged: " + problem});
    };
    auto value = platform::readPropertyListFile(file);
    if (!value) return std::unexpected(value.error());
    const auto* root = value->get<PlistValue::Dict>();
    if (root == nullptr) return damaged("it is not a dictionary");

    LegacyMailStore store;
    std::string problem;
    store.version = textAt(*root, kVersion, kVersion, problem);
    store.defaultAccount = textAt(*root, kDefaultAccount, kDefaultAccount, problem);
    if (const PlistValue* entry = find(*root, kSignatures)) {
        const auto* signatures = entry->get<PlistValue::Dict>();
        if (signatures == nullptr) return damaged("Signatures is not a dictionary");
        for (const auto& [name, content] : *signatures) {
            const std::string* text = content.get<std::string>();
            if (text == nullptr) return damaged("the signature " + name + " is not a string");
            store.signatures.emplace(name, *text);
        }
    }
    if (const PlistValue* entry = find(*root, kDefaultSignatures)) {
        const auto* accounts = entry->get<PlistValue::Dict>();
        if (accounts == nullptr) return damaged("DefaultSignatures is not a dictionary");
        for (const auto& [account, names] : *accounts) {
            const auto* defaults = names.get<PlistValue::Dict>();
            if (defaults == nullptr)
                return damaged("the defaults of " + account + " are not a dictionary");
            // An absent kind stays unset, while "" is kept as "": importInto() skips the first and
            // writes the second. The braces evaluate New before Reply, so when both are wrong the
            // message names Reply.
            store.defaults[account] = {
                textAt(*defaults, kNew, "the New default of " + account, problem),
                textAt(*defaults, kReply, "the Reply default of " + account, problem)};
        }
    }
    // Has to come before the store is returned: a text of the wrong type has left its field unset,
    // just as an absent key does.
    if (!problem.empty()) return damaged(problem);
    return store;
}

}  // namespace quillary::mailclient::sandbox
