/*
 * Carries out one request on a store and turns the outcome into the single text a reply can hold.
 * runSelector checks the selector and its argument count first, so the store is not touched by a
 * malformed request, and then makes one call on the store. Results with several parts are framed
 * by encodeArguments, and changes answer with empty text. Failures travel back as errors, except
 * within a batch of creations, where each signature's failure becomes part of a successful answer.
 */
#include "mailclient/ScriptObjectCommands.h"

#include <optional>
#include <vector>

#include "mailclient/BridgeContract.h"
#include "mailclient/MailClientStoreFactory.h"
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

// Maps the six apply selectors to one pair of values for applyDefaults. An empty text and an
// absent value differ: kApplyNoneDefaultReplySignatureFor gives {absent, ""}, which clears the
// reply default and leaves the one for new messages alone.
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
    // The names and digests are bound by reference because `texts` keeps views of them; `held`
    // must live until encodeArguments has copied them out.
    for (const auto& [name, digest] : *held) {
        texts.push_back(name);
        texts.push_back(digest);
    }
    return encodeArguments(texts);
}

// Each signature's status and notes, framed one after another (see kCreateSignatures).
platform::Result<std::string> createdSignatures(MailClientStore& store,
                                                std::span<const std::string_view> arguments) {
    std::vector<MailClientStore::Creation> batch;
    batch.reserve(arguments.size() / 2);
    // Pairs become creations that view the caller's arguments, so four arguments give a batch of
    // two. The bound i + 1 keeps a name without a content from being read past the end.
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2)
        batch.push_back({arguments[i], arguments[i + 1]});
    const auto results = store.createSignatures(batch);
    std::vector<std::string> notes;
    notes.reserve(results.size());
    std::vector<std::string_view> texts;
    texts.reserve(2 * results.size());
    // Goes by the batch, not by the results, so the answer has a status for each signature asked
    // for even if a store returns fewer results; those without one count as not created.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const bool created = i < results.size() && results[i].has_value();
        notes.push_back(created ? std::string()
                                : failureNote(i < results.size()
                                                  ? results[i].error()
                                                  : platform::Error{0, "", "not created"}));
    }
    // A second loop, because `texts` views the strings in `notes`, and adding to that vector could
    // still move them. An empty note marks success, which works because failureNote always yields
    // at least its separator. If the second of two signatures fails, the texts are "0", "", "1"
    // and its note.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        texts.push_back(notes[i].empty() ? "0" : "1");
        texts.push_back(notes[i]);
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
    // Handled before the lookup because its argument count varies and so cannot be a fixed arity.
    // No arguments at all is an even count and makes an empty batch.
    if (selector == kCreateSignatures) {
        if (arguments.size() % 2 != 0)
            return std::unexpected(
                platform::Error{0, "",
                                std::string(selector) + " takes names and contents in pairs, not " +
                                    std::to_string(arguments.size()) + " arguments"});
        return createdSignatures(store, arguments);
    }
    // The digest request is not in kSelectors, so its entry is made up here, with arity 0, to pass
    // through the same argument check as the others.
    auto known = selector == kSignatureDigests ? Selector{kSignatureDigests, 0, true}
                                               : findSelector(selector);
    if (!known)
        return std::unexpected(platform::Error{0, "", "unknown selector " + std::string(selector)});
    // The branches below index `arguments` without looking at its size, so they rely on this
    // check.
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
        // A signature that does not exist and one with empty content both answer empty text.
        return content->value_or(std::string());
    }
    if (selector == kCreateSignature)
        return noAnswer(store.createSignature(arguments[0], arguments[1]));
    if (selector == kDeleteSignature) return noAnswer(store.deleteSignature(arguments[0]));
    if (selector == kDeleteSignatures) return noAnswer(store.deleteSignatures());
    // Only the six apply selectors are left here, so applyChange has a value to give. A selector
    // added to kSelectors needs a branch above or a case in applyChange, or this would dereference
    // nothing.
    const DefaultsChange change = *applyChange(selector);
    return noAnswer(store.applyDefaults(arguments[0], change.newMessage, change.reply));
}

std::string failureNote(const platform::Error& error) {
    // Named after the mail client the store keeps (the sandbox's: the program's name).
    return std::string(scriptObjectName()) + ": " + error.describe();
}

}  // namespace quillary::mailclient
