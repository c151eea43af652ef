#include "outlook/OutlookHandler.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "outlook/DefaultAccount.h"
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
      newEmailDesc_(kNewEmailSignatureName),
      replyEmailDesc_(kReplyEmailSignatureName) {
    provider_.loadScripts();
    if (auto version = outlookVersion())
        log("Outlook " + *version + " is installed");
    else
        log("Error: Cannot get Outlook version");
    if (!defaultAccount()) {
        if (auto name = defaultAccountName()) setDefaultAccount(std::move(*name));
    }
}

std::optional<std::string> OutlookHandler::outlookVersion() {
    auto script = provider_.makeScriptObject();
    std::string version = script ? script->getVersion() : std::string();
    if (version.empty()) {
        log("Error: cannot get Outlook version");
        return std::nullopt;
    }
    return version;
}

std::optional<std::string> OutlookHandler::defaultAccountName() {
    log("Getting default Outlook account name");
    auto script = provider_.makeScriptObject();
    std::string name = script ? script->getDefaultAccount() : std::string();
    if (name.empty()) {
        log("Error: cannot get default Outlook account name");
        return std::nullopt;
    }
    log("Successfully got default Outlook account name: " + name);
    return name;
}

bool OutlookHandler::needsUpdate(const std::string& name, std::string_view content,
                                 std::string_view prefix) {
    auto script = provider_.makeScriptObject();
    if (!script) {
        log("Error: cannot get default Outlook signature");
        return true;
    }
    const bool differs = !canonicallyEqual(script->getSignature(name), content);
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

bool OutlookHandler::createDefaultNewSignature(std::string_view content) {
    log("Creating default new email signature");
    auto script = provider_.makeScriptObject();
    if (!script) {
        log("Error: failed to create default new email signature");
        return false;
    }
    script->createSignature(newEmailDesc_, content);
    log("Created default new email signature successfully");
    return true;
}

bool OutlookHandler::createDefaultReplySignature(std::string_view content) {
    log("Creating default reply forward signature");
    auto script = provider_.makeScriptObject();
    if (!script) {
        log("Error: failed to create default reply forward signature");
        return false;
    }
    script->createSignature(replyEmailDesc_, content);
    log("Created default reply forward signature");
    return true;
}

void OutlookHandler::deleteDefaultNewSignature() {
    auto script = provider_.makeScriptObject();
    if (!script) {
        log("Error: cannot delete default new email signature");
        return;
    }
    script->deleteSignature(newEmailDesc_);
    log("Default new email signature deleted");
}

void OutlookHandler::deleteDefaultReplySignature() {
    auto script = provider_.makeScriptObject();
    if (!script) {
        log("Error: cannot delete default reply forward email signature");
        return;
    }
    script->deleteSignature(replyEmailDesc_);
    log("Default reply forward email signature deleted");
}

void OutlookHandler::deleteSignatures() {
    log("Removing signatures");
    auto script = provider_.makeScriptObject();
    if (!script) {
        log("Error: couldn't remove email signatures");
        return;
    }
    script->deleteSignatures();
    log("Email signatures removed successfully");
}

void OutlookHandler::deleteSignature(std::string_view name) {
    auto script = provider_.makeScriptObject();
    if (!script) {
        log("Error: cannot delete signature " + std::string(name));
        return;
    }
    script->deleteSignature(name);
    log("Email signature " + std::string(name) + " deleted");
}

bool OutlookHandler::createSignature(std::string_view name, std::string_view content) {
    log("Creating signature " + std::string(name));
    auto script = provider_.makeScriptObject();
    if (!script) {
        log("Error: failed to create signature " + std::string(name));
        return false;
    }
    script->createSignature(name, content);
    log("Created signature " + std::string(name) + " successfully");
    return true;
}

bool OutlookHandler::applyDefaultSignatures(SignatureAction newAction,
                                            SignatureAction replyAction) {
    log("Applying default signature");
    auto script = provider_.makeScriptObject();
    const std::optional<std::string>& account = defaultAccount();
    if (!script || !account) {
        log("Error: failed to apply signatures");
        return false;
    }
    using enum SignatureAction;
    if (newAction == change && replyAction == change) {
        log("Automation will set both signatures");
        script->applySignaturesFor(*account);
    } else if (newAction == clear && replyAction == clear) {
        log("Automation will remove both signatures");
        script->applyNoneSignaturesFor(*account);
    } else {
        if (newAction == change) {
            log("Automation will set new signature");
            script->applyDefaultNewSignatureFor(*account);
        } else if (newAction == clear) {
            log("Automation will remove new signature");
            script->applyNoneDefaultNewSignatureFor(*account);
        }
        if (replyAction == clear) {
            log("Automation will remove reply signature");
            script->applyNoneDefaultReplySignatureFor(*account);
        } else if (replyAction == change) {
            log("Automation will set reply signature");
            script->applyDefaultReplySignatureFor(*account);
        }
    }
    log("Applied default signatures successfully");
    return true;
}

}  // namespace quillary
