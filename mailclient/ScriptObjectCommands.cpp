#include "mailclient/ScriptObjectCommands.h"

#include <optional>
#include <vector>

#include "mailclient/BridgeContract.h"
#include "mailclient/ScriptObjectWire.h"

namespace quillary::mailclient {

namespace {

using namespace scriptwire;

constexpr std::string_view kNewName = mailclient::kNewEmailSignatureName;
constexpr std::string_view kReplyName = mailclient::kReplyEmailSignatureName;

// What an "apply" selector sets: the new-message and the reply default (absent: unchanged).
struct DefaultsChange {
    std::optional<std::string_view> newMessage;
    std::optional<std::string_view> reply;
};

std::optional<DefaultsChange> applyChange(std::string_view selector) {
    using Name = std::optional<std::string_view>;
    if (selector == kApplySignaturesFor) return DefaultsChange{kNewName, kReplyName};
    if (selector == kApplyNoneSignaturesFor) return DefaultsChange{"", ""};
    if (selector == kApplyDefaultNewSignatureFor) return DefaultsChange{kNewName, Name()};
    if (selector == kApplyNoneDefaultNewSignatureFor) return DefaultsChange{"", Name()};
    if (selector == kApplyDefaultReplySignatureFor) return DefaultsChange{Name(), kReplyName};
    if (selector == kApplyNoneDefaultReplySignatureFor) return DefaultsChange{Name(), ""};
    return std::nullopt;
}

// Name and digest of each stored signature, framed one after another.
platform::Result<std::string> storedDigests(MailClientStore& store) {
    auto held = store.signatureDigests();
    if (!held) return std::unexpected(held.error());
    std::vector<std::string_view> texts;
    texts.reserve(2 * held->size());
    for (const auto& [name, digest] : *held) {
        texts.push_back(name);
        texts.push_back(digest);
    }
    return encodeArguments(texts);
}

// A selector that changes the store answers empty text.
platform::Result<std::string> noAnswer(const platform::Result<void>& done) {
    if (!done) return std::unexpected(done.error());
    return std::string();
}

}  // namespace

platform::Result<std::string> runSelector(MailClientStore& store, std::string_view selector,
                                          std::span<const std::string_view> arguments) {
    auto known = selector == kSignatureDigests ? Selector{kSignatureDigests, 0, true}
                                               : findSelector(selector);
    if (!known)
        return std::unexpected(platform::Error{0, "", "unknown selector " + std::string(selector)});
    if (arguments.size() != known->arity)
        return std::unexpected(
            platform::Error{0, "",
                            std::string(selector) + " takes " + std::to_string(known->arity) +
                                " arguments, not " + std::to_string(arguments.size())});

    if (selector == kSignatureDigests) return storedDigests(store);

    if (selector == kGetVersion) return store.version();
    if (selector == kGetDefaultAccount) return store.defaultAccount();
    if (selector == kGetSignature) {
        auto content = store.signature(arguments[0]);
        if (!content) return std::unexpected(content.error());
        return content->value_or(std::string());
    }
    if (selector == kCreateSignature)
        return noAnswer(store.createSignature(arguments[0], arguments[1]));
    if (selector == kDeleteSignature) return noAnswer(store.deleteSignature(arguments[0]));
    if (selector == kDeleteSignatures) return noAnswer(store.deleteSignatures());
    const DefaultsChange change = *applyChange(selector);
    return noAnswer(store.applyDefaults(arguments[0], change.newMessage, change.reply));
}

}  // namespace quillary::mailclient
