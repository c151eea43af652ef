/*
 * Remembers digests of what the store holds, so that content already there need not be sent again.
 * ask() fills the map once, holds() compares against it, and forget() and forgetAll() take out
 * entries that a write or delete makes stale.
 */
#include "outlook/HeldSignatures.h"

#include "mailclient/ScriptObjectWire.h"
#include "mailclient/SignatureDigest.h"
#include "outlook/AppleScriptProtocol.h"
#include "settings/Log.h"

namespace quillary {

void HeldSignatures::ask(ScriptProcess& process, const std::filesystem::path& program) {
    if (asked_) return;
    // Set before the call, so a question that fails or times out is not put again.
    asked_ = true;
    auto answer = process.ask(program, scriptwire::kSignatureDigests, {});
    if (!answer && answer.error().code == AppleScriptProtocol::kTimedOut)
        log("Warning: the script object did not answer " +
            std::string(scriptwire::kSignatureDigests) + " in time: every content is sent");
    auto texts = answer ? scriptwire::decodeArguments(answer->result) : std::nullopt;
    // Anything but name and digest, pair by pair, tells nothing.
    if (texts && texts->size() % 2 == 0) {
        // The texts alternate between name and digest: four texts give two signatures, and a
        // repeated name keeps its last digest.
        for (std::size_t i = 0; i < texts->size(); i += 2)
            digests_.insert_or_assign(std::string((*texts)[i]), std::string((*texts)[i + 1]));
    }
}

bool HeldSignatures::holds(ScriptProcess& process, const std::filesystem::path& program,
                           std::string_view name, std::string_view content) {
    ask(process, program);
    const auto held = digests_.find(name);
    return held != digests_.end() && held->second == mailclient::signatureDigest(content);
}

void HeldSignatures::forget(std::string_view name) {
    if (const auto held = digests_.find(name); held != digests_.end()) digests_.erase(held);
}

void HeldSignatures::forgetAll() {
    // Nothing of the store's is known to be left: no need to ask.
    asked_ = true;
    digests_.clear();
}

}  // namespace quillary
