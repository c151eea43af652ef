#include "outlook/HeldSignatures.h"

#include "mailclient/ScriptObjectWire.h"
#include "mailclient/SignatureDigest.h"

namespace quillary {

bool HeldSignatures::holds(ScriptProcess& process, const std::filesystem::path& program,
                           std::string_view name, std::string_view content) {
    if (!asked_) {
        asked_ = true;
        auto answer = process.ask(program, scriptwire::kSignatureDigests, {});
        auto texts = answer ? scriptwire::decodeArguments(*answer) : std::nullopt;
        // Anything but name and digest, pair by pair, tells nothing.
        if (texts && texts->size() % 2 == 0) {
            for (std::size_t i = 0; i < texts->size(); i += 2)
                digests_.insert_or_assign(std::string((*texts)[i]), std::string((*texts)[i + 1]));
        }
    }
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
