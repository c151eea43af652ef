/*
 * Answers one named request on a mail store file. One function works out where that file is, from
 * the environment or a bundle's name. The other looks the selector up, checks its argument count,
 * opens the store and then either returns a value that it reads or makes a change. Changes are
 * made on the opened store and reach the file through a single save at the end, so an error before
 * that point returns without saving.
 */
#include "tools/scriptobject/ScriptObjectCommands.h"

#include <cstdlib>

#include "outlook/OutlookHandler.h"
#include "outlook/ScriptObjectWire.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "tools/scriptobject/MailStore.h"

namespace quillary::scriptobject {

namespace {

using namespace scriptwire;

constexpr std::string_view kNewName = OutlookHandler::kNewEmailSignatureName;
constexpr std::string_view kReplyName = OutlookHandler::kReplyEmailSignatureName;

// What an "apply" selector does to an account's defaults.
std::optional<MailStore::Defaults> applyChange(std::string_view selector) {
    using D = MailStore::Defaults;
    // Wraps even "" in a filled optional, which keeps two cases apart: text("") is an empty name,
    // std::nullopt is no name at all. The selector for a new-mail default of none thus gives {"",
    // nullopt}, which carries nothing for replies.
    auto text = [](std::string_view name) { return std::optional<std::string>(name); };
    if (selector == kApplySignaturesFor) return D{text(kNewName), text(kReplyName)};
    if (selector == kApplyNoneSignaturesFor) return D{text(""), text("")};
    if (selector == kApplyDefaultNewSignatureFor) return D{text(kNewName), std::nullopt};
    if (selector == kApplyNoneDefaultNewSignatureFor) return D{text(""), std::nullopt};
    if (selector == kApplyDefaultReplySignatureFor) return D{std::nullopt, text(kReplyName)};
    if (selector == kApplyNoneDefaultReplySignatureFor) return D{std::nullopt, text("")};
    // Tells runSelector that this is not an apply selector, so its last branch is not taken.
    return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> mailStorePath(
    const std::filesystem::path& executableFolder) {
    // A variable that is set but empty counts as unset. A filled one is used as it stands, and no
    // bundle is looked at.
    if (const char* store = std::getenv("QUILLARY_MAILSTORE"); store != nullptr && *store != '\0')
        return std::filesystem::path(store);
    std::string name = platform::Bundle(executableFolder).name();
    if (name.empty()) {
        // Consulted only when the bundle at the executable's folder has no name, so that bundle
        // wins when both have one.
        if (const char* bundle = std::getenv("QUILLARY_BUNDLE");
            bundle != nullptr && *bundle != '\0')
            name = platform::Bundle(bundle).name();
    }
    if (name.empty())
        return std::unexpected(
            "cannot tell where the mail store is: no CFBundleName in the bundle's Info.plist and "
            "QUILLARY_MAILSTORE is not set");
    return platform::applicationSupportDirectory() / "Corvane" / name / "MailStore.plist";
}

std::expected<std::string, std::string> runSelector(const std::filesystem::path& store,
                                                    std::string_view selector,
                                                    const std::vector<std::string>& arguments) {
    auto known = findSelector(selector);
    if (!known) return std::unexpected("unknown selector " + std::string(selector));
    // Has to come before the arguments are indexed below: arguments[0] and arguments[1] are in
    // range only because the count matches the arity found for the selector. Checking before the
    // store is opened also turns a malformed request away without touching the file.
    if (arguments.size() != known->arity)
        return std::unexpected(std::string(selector) + " takes " + std::to_string(known->arity) +
                               " arguments, not " + std::to_string(arguments.size()));
    auto opened = MailStore::open(store);
    if (!opened) return std::unexpected(opened.error());
    MailStore& mail = *opened;

    if (selector == kGetVersion) return mail.version();
    if (selector == kGetDefaultAccount) return mail.defaultAccount();
    // A name with no signature is answered with the empty string, which the caller cannot tell
    // from a signature that is empty.
    if (selector == kGetSignature) return mail.signature(arguments[0]).value_or("");

    // Starts as true because setSignature and setDefaults report only failure, not whether
    // anything differed. The two removals overwrite it with their own result, so deleting a name
    // that is not there skips the save and still succeeds.
    bool changed = true;
    if (selector == kCreateSignature) {
        if (auto set = mail.setSignature(arguments[0], arguments[1]); !set)
            return std::unexpected(set.error());
    } else if (selector == kDeleteSignature) {
        changed = mail.removeSignature(arguments[0]);
    } else if (selector == kDeleteSignatures) {
        changed = mail.removeAllSignatures();
    } else if (auto change = applyChange(selector)) {
        if (auto set = mail.setDefaults(arguments[0], *change); !set)
            return std::unexpected(set.error());
    }
    if (changed) {
        if (auto saved = mail.save(); !saved) return std::unexpected(saved.error());
    }
    return std::string();
}

}  // namespace quillary::scriptobject
