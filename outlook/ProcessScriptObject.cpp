#include "outlook/ProcessScriptObject.h"

#include <utility>

#include "mailclient/ScriptObjectWire.h"

namespace quillary {

using namespace scriptwire;

ProcessScriptObject::ProcessScriptObject(std::shared_ptr<ScriptProcess> process,
                                         std::filesystem::path program)
    : process_(std::move(process)), program_(std::move(program)) {}

AppleScriptProtocol::Answer ProcessScriptObject::send(
    std::string_view selector, std::initializer_list<std::string_view> arguments) {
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
    return send(kCreateSignature, {name, content});
}

AppleScriptProtocol::Answer ProcessScriptObject::deleteSignature(std::string_view name) {
    return send(kDeleteSignature, {name});
}

AppleScriptProtocol::Answer ProcessScriptObject::deleteSignatures() {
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
