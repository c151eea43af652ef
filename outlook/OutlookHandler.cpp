#include "outlook/OutlookHandler.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "outlook/DefaultAccount.h"
#include "platform/Text.h"
#include "settings/Log.h"

namespace quillary {

namespace {

struct FreeDeleter {
    void operator()(utf8proc_uint8_t* text) const { std::free(text); }
};

// NFC form of `text`; nothing when it is not valid UTF-8 (or memory runs out).
std::optional<std::string> normalised(std::string_view text) {
    utf8proc_uint8_t* result = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &result,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owner(result);
    if (length < 0 || result == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length));
}

// The answer of a script object that is not there.
AppleScriptProtocol::Answer unreachable() {
    return std::unexpected(platform::Error{0, "", "no script object"});
}

}  // namespace

bool canonicallyEqual(std::string_view first, std::string_view second) {
    if (first == second) return true;
    auto a = normalised(first);
    if (!a) return false;
    auto b = normalised(second);
    return b && *a == *b;
}

OutlookHandler::OutlookHandler(ScriptObjectProvider& provider)
    : provider_(provider),
      session_(provider.openSession()),
      scripts_(session_ ? session_.get() : &provider),
      newEmailDesc_(kNewEmailSignatureName),
      replyEmailDesc_(kReplyEmailSignatureName) {
    provider_.loadScripts();
    if (auto version = outlookVersion())
        log((provider_.mailClient() == MailClient::thunderbird ? "Thunderbird " : "Outlook ") +
            *version + " is installed");
    else
        log("Error: Cannot get Outlook version");
    if (!defaultAccount()) {
        if (auto name = defaultAccountName()) setDefaultAccount(std::move(*name));
    }
}

std::optional<std::string> OutlookHandler::outlookVersion() {
    auto script = scripts_->makeScriptObject();
    auto version = script ? script->getVersion() : unreachable();
    if (!version || version->empty()) {
        log("Error: cannot get Outlook version");
        return std::nullopt;
    }
    return std::move(*version);
}

std::optional<std::string> OutlookHandler::defaultAccountName() {
    log("Getting default Outlook account name");
    auto script = scripts_->makeScriptObject();
    auto name = script ? script->getDefaultAccount() : unreachable();
    if (!name || name->empty()) {
        log("Error: cannot get default Outlook account name");
        return std::nullopt;
    }
    log("Successfully got default Outlook account name: " + *name);
    return std::move(*name);
}

bool OutlookHandler::needsUpdate(const std::string& name, std::string_view content,
                                 std::string_view prefix) {
    auto script = scripts_->makeScriptObject();
    // Held byte for byte, so equal in every form: no need to read it back.
    if (script && script->holds(name, content)) {
        log(std::string(prefix) + "false");
        return false;
    }
    auto held = script ? script->getSignature(name) : unreachable();
    if (!held) {
        log("Error: cannot get default Outlook signature");
        return true;
    }
    const bool differs = !canonicallyEqual(*held, content);
    log(std::string(prefix) + (differs ? "true" : "false"));
    return differs;
}

bool OutlookHandler::newSignatureNeedsUpdate(std::string_view content) {
    return needsUpdate(newEmailDesc_, content, "Default new email signature needs update: ");
}

bool OutlookHandler::replySignatureNeedsUpdate(std::string_view content) {
    return needsUpdate(replyEmailDesc_, content,
                       "Default reply forward email signature needs update: ");
}

bool OutlookHandler::create(std::string_view name, std::string_view content,
                            const std::string& before, const std::string& success,
                            const std::string& failure) {
    log(before);
    auto script = scripts_->makeScriptObject();
    if (!script || !script->createSignature(name, content)) {
        log(failure);
        return false;
    }
    log(success);
    return true;
}

void OutlookHandler::remove(std::string_view name, const std::string& success,
                            const std::string& failure) {
    auto script = scripts_->makeScriptObject();
    log(script && script->deleteSignature(name) ? success : failure);
}

bool OutlookHandler::createDefaultNewSignature(std::string_view content) {
    return create(newEmailDesc_, content, "Creating default new email signature",
                  "Created default new email signature successfully",
                  "Error: failed to create default new email signature");
}

bool OutlookHandler::createDefaultReplySignature(std::string_view content) {
    return create(replyEmailDesc_, content, "Creating default reply forward signature",
                  "Created default reply forward signature",
                  "Error: failed to create default reply forward signature");
}

void OutlookHandler::deleteDefaultNewSignature() {
    remove(newEmailDesc_, "Default new email signature deleted",
           "Error: cannot delete default new email signature");
}

void OutlookHandler::deleteDefaultReplySignature() {
    remove(replyEmailDesc_, "Default reply forward email signature deleted",
           "Error: cannot delete default reply forward email signature");
}

void OutlookHandler::deleteSignatures() {
    log("Removing signatures");
    auto script = scripts_->makeScriptObject();
    log(script && script->deleteSignatures() ? "Email signatures removed successfully"
                                             : "Error: couldn't remove email signatures");
}

void OutlookHandler::deleteSignature(std::string_view name) {
    remove(name, "Email signature " + std::string(name) + " deleted",
           "Error: cannot delete signature " + std::string(name));
}

std::optional<std::string_view> OutlookHandler::refusalOf(std::string_view name) {
    // It would replace that default, and a later update would delete it as unassigned.
    if (isDefaultSignatureName(name)) return "the name is kept for a default signature";
    if (platform::trimWhitespace(name).empty()) return "the name is empty or only white space";
    return std::nullopt;
}

namespace {
std::string creatingEntry(const std::string& name) { return "Creating signature " + name; }
std::string notCreatedEntry(const std::string& name) {
    return "Error: failed to create signature " + name;
}
}  // namespace

bool OutlookHandler::createSignature(std::string_view name, std::string_view content) {
    const std::string text(name);
    return create(name, content, creatingEntry(text), "Created signature " + text + " successfully",
                  notCreatedEntry(text));
}

bool OutlookHandler::refuseSignature(std::string_view name, std::string_view reason) {
    const std::string text(name);
    // The usual pair, which servers and administrators count, then why.
    log(creatingEntry(text));
    log(notCreatedEntry(text));
    log("Error: cannot create signature " + text + ": " + std::string(reason));
    return false;
}

bool OutlookHandler::applyDefaultSignatures(SignatureAction newAction,
                                            SignatureAction replyAction) {
    log("Applying default signature");
    auto script = scripts_->makeScriptObject();
    const std::optional<std::string>& account = defaultAccount();
    if (!script || !account) {
        log("Error: failed to apply signatures");
        return false;
    }
    using Step = AppleScriptProtocol::Answer (AppleScriptProtocol::*)(std::string_view);
    std::vector<std::pair<const char*, Step>> steps;
    using enum SignatureAction;
    if (newAction == change && replyAction == change) {
        steps.emplace_back("Automation will set both signatures",
                           &AppleScriptProtocol::applySignaturesFor);
    } else if (newAction == clear && replyAction == clear) {
        steps.emplace_back("Automation will remove both signatures",
                           &AppleScriptProtocol::applyNoneSignaturesFor);
    } else {
        if (newAction == change)
            steps.emplace_back("Automation will set new signature",
                               &AppleScriptProtocol::applyDefaultNewSignatureFor);
        else if (newAction == clear)
            steps.emplace_back("Automation will remove new signature",
                               &AppleScriptProtocol::applyNoneDefaultNewSignatureFor);
        if (replyAction == clear)
            steps.emplace_back("Automation will remove reply signature",
                               &AppleScriptProtocol::applyNoneDefaultReplySignatureFor);
        else if (replyAction == change)
            steps.emplace_back("Automation will set reply signature",
                               &AppleScriptProtocol::applyDefaultReplySignatureFor);
    }
    for (const auto& [entry, step] : steps) {
        log(entry);
        if (!((*script).*step)(*account)) {
            log("Error: failed to apply signatures");
            return false;
        }
    }
    log("Applied default signatures successfully");
    return true;
}

}  // namespace quillary
