/*
 * Forwards each script-object selector, with its arguments, to one program through a ScriptProcess
 * that other objects may share. The optional record of held signatures lets a creation be skipped
 * when the store already has that exact content. To keep this record truthful, the methods that
 * change signatures drop the entries concerned before they send anything; the selectors that read
 * or assign signatures leave it alone.
 */
#include "outlook/ProcessScriptObject.h"

#include <utility>

#include "mailclient/ScriptObjectWire.h"

namespace quillary {

using namespace scriptwire;

ProcessScriptObject::ProcessScriptObject(std::shared_ptr<ScriptProcess> process,
                                         std::filesystem::path program,
                                         std::shared_ptr<HeldSignatures> held)
    : process_(std::move(process)), program_(std::move(program)), held_(std::move(held)) {}

// Without a session there is no record, and the answer is false: callers then take the full route,
// which costs time but not correctness.
bool ProcessScriptObject::holds(std::string_view name, std::string_view content) {
    return held_ && held_->holds(*process_, program_, name, content);
}

AppleScriptProtocol::Answer ProcessScriptObject::send(
    std::string_view selector, std::initializer_list<std::string_view> arguments) {
    // The span looks into the initializer list, whose array lives until the caller's full
    // expression ends. That covers this call, but the arguments must not be kept beyond it.
    return process_->send(program_, selector, std::span(arguments.begin(), arguments.size()));
}

AppleScriptProtocol::Answer ProcessScriptObject::getVersion() { return send(kGetVersion, {}); }

AppleScriptProtocol::Answer ProcessScriptObject::getDefaultAccount() {
    return send(kGetDefaultAccount, {});
}

AppleScriptProtocol::Answer ProcessScriptObject::getSignature(std::string_view name) {
    return send(kGetSignature, {name});
}

AppleScriptProtocol::Answer ProcessScriptObject::createSignature(std::string_view name,
                                                                 std::string_view content) {
    // The store would write nothing: the same answer, without the content crossing the pipe.
    if (holds(name, content)) return std::string();
    // Forgotten before sending, not after: if the call fails halfway the store's content is
    // unknown, and an old entry would make a later creation of the former content look
    // unnecessary.
    if (held_) held_->forget(name);
    return send(kCreateSignature, {name, content});
}

AppleScriptProtocol::Answer ProcessScriptObject::deleteSignature(std::string_view name) {
    if (held_) held_->forget(name);
    return send(kDeleteSignature, {name});
}

AppleScriptProtocol::Answer ProcessScriptObject::deleteSignatures() {
    // One selector removes the whole set, so no single name can be picked out and the entire
    // record goes.
    if (held_) held_->forgetAll();
    return send(kDeleteSignatures, {});
}

AppleScriptProtocol::Answer ProcessScriptObject::applySignaturesFor(std::string_view account) {
    return send(kApplySignaturesFor, {account});
}

AppleScriptProtocol::Answer ProcessScriptObject::applyNoneSignaturesFor(std::string_view account) {
    return send(kApplyNoneSignaturesFor, {account});
}

AppleScriptProtocol::Answer ProcessScriptObject::applyDefaultNewSignatureFor(
    std::string_view account) {
    return send(kApplyDefaultNewSignatureFor, {account});
}

AppleScriptProtocol::Answer ProcessScriptObject::applyNoneDefaultNewSignatureFor(
    std::string_view account) {
    return send(kApplyNoneDefaultNewSignatureFor, {account});
}

AppleScriptProtocol::Answer ProcessScriptObject::applyDefaultReplySignatureFor(
    std::string_view account) {
    return send(kApplyDefaultReplySignatureFor, {account});
}

AppleScriptProtocol::Answer ProcessScriptObject::applyNoneDefaultReplySignatureFor(
    std::string_view account) {
    return send(kApplyNoneDefaultReplySignatureFor, {account});
}

}  // namespace quillary
