/*
 * Forwards each selector to one program over a shared ScriptProcess and spares the call when held_
 * can answer a creation. A creation asks held_ first; one that has to be sent makes held_ forget
 * the name before the request leaves, and the deletions forget in the same way. A batch goes out
 * as one request whose answers are matched back to their signatures by position. What a batch
 * leaves unsent is for the caller to pass to createSignature, and the refusal is noted on the
 * shared process_, not on this object.
 */
#include "outlook/ProcessScriptObject.h"

#include <algorithm>
#include <utility>

#include "mailclient/ScriptObjectWire.h"
#include "settings/Log.h"

namespace quillary {

using namespace scriptwire;

ProcessScriptObject::ProcessScriptObject(std::shared_ptr<ScriptProcess> process,
                                         std::filesystem::path program,
                                         std::shared_ptr<HeldSignatures> held)
    : process_(std::move(process)), program_(std::move(program)), held_(std::move(held)) {}

// Without held_ the answer is false, so outside a session each creation is sent.
bool ProcessScriptObject::holds(std::string_view name, std::string_view content) {
    return held_ && held_->holds(*process_, program_, name, content);
}

void ProcessScriptObject::askAhead() {
    if (held_) held_->ask(*process_, program_);
}

// The array behind `arguments` lives only until the caller's full expression ends, which is enough
// because process_->send returns with the answer already in hand.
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
    // The store would write nothing: the same answer, without the content crossing the pipe.
    if (holds(name, content)) return std::string();
    // Forgotten before the call, not after it: if the call fails or its outcome is unknown, held_
    // must not go on answering for content that may have been replaced.
    if (held_) held_->forget(name);
    return send(kCreateSignature, {name, content});
}

std::vector<AppleScriptProtocol::Created> ProcessScriptObject::createSignatures(
    std::span<const Creation> batch) {
    // One result per signature, in batch order; `pending` keeps the indexes that still need the
    // program. With three signatures of which the first is held, results[0] is complete and
    // pending is {1, 2}.
    std::vector<Created> results(batch.size());
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // The store would write nothing: the same answer, without the content crossing the pipe.
        if (holds(batch[i].name, batch[i].content)) {
            results[i].sent = true;
            results[i].answer = std::string();
            continue;
        }
        pending.push_back(i);
    }
    // When batches are refused, the pending results go back without `sent`, and held_ has not been
    // told to forget anything yet.
    if (pending.empty() || process_->refusesBatches()) return results;
    std::vector<std::string_view> arguments;
    arguments.reserve(2 * pending.size());
    for (const std::size_t i : pending) {
        arguments.push_back(batch[i].name);
        arguments.push_back(batch[i].content);
        if (held_) held_->forget(batch[i].name);
    }
    // The result is framed like arguments, two texts per creation: a status, then its notes. Two
    // pending creations must give four texts; any other count is handled as a refusal.
    auto answer = process_->ask(program_, kCreateSignatures, arguments);
    auto texts = answer ? decodeArguments(answer->result) : std::nullopt;
    if (!texts || texts->size() != 2 * pending.size()) {
        // Refused (a script object that does not know it says so at once) or unanswered: these
        // and every later one go one by one.
        process_->refuseBatches();
        // The request may have taken effect although no answer came, so these creations cannot be
        // reported as plainly failed.
        if (!answer && outcomeUnknown(answer.error()))
            for (const std::size_t i : pending) results[i].lost = true;
        // ask logs nothing, so without this entry a time-out would leave no trace in the log.
        if (!answer && answer.error().code == kTimedOut)
            log("Warning: the script object did not answer " + std::string(kCreateSignatures) +
                " in time: the signatures are created one by one");
        return results;
    }
    // `k` counts answers, pending[k] finds the signature: with pending {1, 2}, k = 1 reads texts 2
    // and 3 into results[2].
    for (std::size_t k = 0; k < pending.size(); ++k) {
        Created& result = results[pending[k]];
        result.sent = true;
        // What the script object said for the whole batch goes with its first signature.
        if (k == 0) result.notes = std::move(answer->notes);
        // Splits the notes into lines and skips empty ones: "a\n\nb" gives "a" and "b". Both
        // std::min calls matter for a last line without a line feed, where find gives npos and end
        // + 1 would pass the end.
        for (std::string_view rest = (*texts)[2 * k + 1]; !rest.empty();) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            if (end > 0) result.notes.emplace_back(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
        // Any status but "0" is a failure. It carries kNotReached, the code ScriptProcess::call
        // gives a failure the script object reports itself, because the outcome is known.
        if ((*texts)[2 * k] == "0")
            result.answer = std::string();
        else
            result.answer = std::unexpected(
                platform::Error{kNotReached, std::string(kCreateSignature),
                                "the script object could not do " + std::string(kCreateSignature)});
    }
    return results;
}

AppleScriptProtocol::Answer ProcessScriptObject::deleteSignature(std::string_view name) {
    // Done whether or not the deletion succeeds, so a later creation of this name is not skipped
    // on the strength of the deleted content.
    if (held_) held_->forget(name);
    return send(kDeleteSignature, {name});
}

AppleScriptProtocol::Answer ProcessScriptObject::deleteSignatures() {
    if (held_) held_->forgetAll();
    return send(kDeleteSignatures, {});
}

// The six apply selectors pass only the account and leave held_ as it is.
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
