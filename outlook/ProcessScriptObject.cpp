#include "outlook/ProcessScriptObject.h"

#include <utility>

#include "outlook/ScriptObjectWire.h"
#include "settings/Log.h"

namespace quillary {

using namespace scriptwire;

ProcessScriptObject::ProcessScriptObject(platform::ProcessLauncher& launcher,
                                         std::filesystem::path program,
                                         platform::ProcessLauncher::Seconds timeout)
    : launcher_(launcher), program_(std::move(program)), timeout_(timeout) {}

std::string ProcessScriptObject::send(std::string_view selector,
                                      const std::vector<std::string_view>& arguments) {
    platform::Command command{program_, {std::string(selector)}};
    auto result = launcher_.run(command, encodeArguments(arguments), timeout_);
    if (!result) {
        log("Warning: cannot run the script object for " + std::string(selector) + ": " +
            result.error().describe());
        return {};
    }
    if (result->timedOut) {
        log("Warning: the script object did not finish " + std::string(selector) +
            " in time and was stopped");
        return {};
    }
    if (result->outputTruncated) {
        log("Warning: the script object's answer to " + std::string(selector) +
            " was too large and was dropped");
        return {};
    }
    return std::move(result->output);
}

std::string ProcessScriptObject::getVersion() { return send(kGetVersion, {}); }

std::string ProcessScriptObject::getDefaultAccount() { return send(kGetDefaultAccount, {}); }

std::string ProcessScriptObject::getSignature(std::string_view name) {
    return send(kGetSignature, {name});
}

std::string ProcessScriptObject::createSignature(std::string_view name, std::string_view content) {
    return send(kCreateSignature, {name, content});
}

std::string ProcessScriptObject::deleteSignature(std::string_view name) {
    return send(kDeleteSignature, {name});
}

std::string ProcessScriptObject::deleteSignatures() { return send(kDeleteSignatures, {}); }

std::string ProcessScriptObject::applySignaturesFor(std::string_view account) {
    return send(kApplySignaturesFor, {account});
}

std::string ProcessScriptObject::applyNoneSignaturesFor(std::string_view account) {
    return send(kApplyNoneSignaturesFor, {account});
}

std::string ProcessScriptObject::applyDefaultNewSignatureFor(std::string_view account) {
    return send(kApplyDefaultNewSignatureFor, {account});
}

std::string ProcessScriptObject::applyNoneDefaultNewSignatureFor(std::string_view account) {
    return send(kApplyNoneDefaultNewSignatureFor, {account});
}

std::string ProcessScriptObject::applyDefaultReplySignatureFor(std::string_view account) {
    return send(kApplyDefaultReplySignatureFor, {account});
}

std::string ProcessScriptObject::applyNoneDefaultReplySignatureFor(std::string_view account) {
    return send(kApplyNoneDefaultReplySignatureFor, {account});
}

}  // namespace quillary
