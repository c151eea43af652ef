/*
 * Carries out the agent's signature work through script objects and writes the log entries that
 * report it. Each operation asks the session, or the provider when there is no session, for a
 * script object, and treats a missing one as a failed call. Checks for updates compare texts by
 * their NFC form, worked out piece by piece. Creations run singly or in batches, but both ways end
 * in finishCreation(), so the entries and outcomes agree. Defaults are applied last, as one
 * combined step or up to two separate ones.
 */
#include "outlook/OutlookHandler.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "outlook/DefaultAccount.h"
#include "outlook/ScriptProcess.h"
#include "outlook/SignatureUrls.h"
#include "platform/Text.h"
#include "settings/Log.h"

namespace quillary {

namespace {

struct FreeDeleter {
    // utf8proc_map allocates its result with malloc, so it has to go back through free, not
    // delete.
    void operator()(utf8proc_uint8_t* text) const { std::free(text); }
};

bool isAscii(unsigned char byte) { return byte < 0x80; }

bool allAscii(std::string_view text) {
    std::size_t i = 0;
    // Tests eight bytes at a time. memcpy is used because the text need not be aligned for a
    // 64-bit read.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        // The mask picks the top bit of each byte, which ASCII leaves clear. The byte C3, for
        // example, gives C3 & 80 = 80, so the word is not all ASCII whatever the byte order.
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < text.size(); ++i)
        if (!isAscii(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Whether NFC may cut `text` before `at`: an ASCII character never reorders with or composes
// onto what precedes it, so the NFC forms of the two sides join to the NFC form of the whole.
bool cutsBefore(std::string_view text, std::size_t at) {
    // The two end tests come first and keep text[at] from reading past the end.
    return at == 0 || at == text.size() || isAscii(static_cast<unsigned char>(text[at]));
}

// The NFC form of a text, handed out piece by piece (cut before ASCII characters), so a large
// text is never held whole as code points. ASCII pieces are their own NFC form and pass as they
// are.
class NfcPieces {
  public:
    explicit NfcPieces(std::string_view text) : text_(text) {}

    // The next piece's NFC form, valid until the next call; empty at the end, nothing when the
    // text is not valid UTF-8.
    std::optional<std::string_view> next() {
        // A target, not a limit: the end moves forward to the next ASCII byte, so a long run
        // without ASCII makes a larger piece. The end of the text is itself a cut, which stops
        // that search.
        static constexpr std::size_t kPieceSize = 64 * 1024;
        // An empty view can only mean the end, since a piece taken before it has at least one
        // byte.
        if (at_ == text_.size()) return std::string_view{};
        std::size_t end = std::min(text_.size(), at_ + kPieceSize);
        while (!cutsBefore(text_, end)) ++end;
        const std::string_view piece = text_.substr(at_, end - at_);
        at_ = end;
        if (allAscii(piece)) return piece;
        utf8proc_uint8_t* result = nullptr;
        // The length is passed and UTF8PROC_NULLTERM is not set, so a zero byte inside the text
        // does not end it.
        const utf8proc_ssize_t length =
            utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(piece.data()),
                         static_cast<utf8proc_ssize_t>(piece.size()), &result,
                         static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
        // Takes ownership before the error check, so the buffer is freed on every path. It also
        // frees the previous piece, which is why that piece's view ends with this call.
        owned_.reset(result);
        if (length < 0 || result == nullptr) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(result),
                                static_cast<std::size_t>(length));
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned_;
};

// The answer of a script object that is not there.
AppleScriptProtocol::Answer unreachable() {
    // Code 0 is kNotReached, so outcomeUnknown() is false and a creation that gets this answer
    // counts as failed, not as unknown.
    return std::unexpected(platform::Error{0, "", "no script object"});
}

}  // namespace

// Whether two texts have the same NFC form: "é" as the bytes C3 A9 equals "e" followed by the
// accent CC 81. Identical bytes are equal at once, even when they are not valid UTF-8. The shared
// start is skipped, and only the rests are normalized and compared.
bool canonicallyEqual(std::string_view first, std::string_view second) {
    if (first == second) return true;
    // The NFC form of valid non-empty text is never empty; an invalid one equals nothing else.
    if (first.empty() || second.empty()) return false;
    // Skip the common start up to a cut both sides allow; it only has to be valid.
    const auto differs =
        std::mismatch(first.begin(), first.end(), second.begin(), second.end()).first;
    // The first difference may fall inside a character or right after a letter that an accent
    // joins, so the cut moves back. For "café" with C3 A9 against "cafe" with CC 81 they part at
    // 3; C3 is no cut, so it becomes 2 and both rests start at "f". At 0 both sides allow a cut,
    // so the loop ends.
    std::size_t common = static_cast<std::size_t>(differs - first.begin());
    while (!(cutsBefore(first, common) && cutsBefore(second, common))) --common;
    // The pieces below check only the rests, so invalid bytes in the skipped start have to be
    // found here.
    if (!platform::isValidUtf8(first.substr(0, common))) return false;
    first.remove_prefix(common);
    second.remove_prefix(common);
    // Both rests ASCII: NFC leaves them as they are, and they differ.
    if (allAscii(first) && allAscii(second)) return false;
    NfcPieces left(first);
    NfcPieces right(second);
    std::string_view l;
    std::string_view r;
    // The two sides' pieces may differ in length, so each round compares as many bytes as both
    // have left. A side asks for its next piece only when its view is used up, as next()
    // invalidates the old one.
    for (;;) {
        if (l.empty()) {
            auto piece = left.next();
            if (!piece) return false;
            l = *piece;
        }
        if (r.empty()) {
            auto piece = right.next();
            if (!piece) return false;
            r = *piece;
        }
        // A view still empty after the refill means that side has ended; the texts are equal only
        // if both ended together.
        if (l.empty() || r.empty()) return l.empty() && r.empty();
        const std::size_t n = std::min(l.size(), r.size());
        if (l.substr(0, n) != r.substr(0, n)) return false;
        l.remove_prefix(n);
        r.remove_prefix(n);
    }
}

// Without a session the provider itself supplies the script objects. A version that cannot be told
// is logged and does not stop the construction.
OutlookHandler::OutlookHandler(ScriptObjectProvider& provider)
    : provider_(provider),
      texts_(provider.mailClient().texts),
      session_(provider.openSession()),
      scripts_(session_ ? session_.get() : &provider),
      newEmailDesc_(kNewEmailSignatureName),
      replyEmailDesc_(kReplyEmailSignatureName) {
    provider_.loadScripts();
    const std::string name(texts_.name);
    if (auto version = outlookVersion())
        log(name + " " + *version + " is installed");
    else
        log("Error: Cannot get " + name + " version");
    // The account is kept for the whole process, so a later handler does not ask again once it is
    // known.
    if (!defaultAccount()) {
        if (auto name = defaultAccountName()) setDefaultAccount(std::move(*name));
    }
}

std::optional<std::string> OutlookHandler::outlookVersion() {
    auto script = scripts_->makeScriptObject();
    auto version = script ? script->getVersion() : unreachable();
    // An answered but empty version counts as a failure, like an unanswered call.
    if (!version || version->empty()) {
        log("Error: cannot get " + std::string(texts_.name) + " version");
        return std::nullopt;
    }
    return std::move(*version);
}

std::optional<std::string> OutlookHandler::defaultAccountName() {
    const std::string client(texts_.name);
    log("Getting default " + client + " account name");
    auto script = scripts_->makeScriptObject();
    auto name = script ? script->getDefaultAccount() : unreachable();
    if (!name || name->empty()) {
        log("Error: cannot get default " + client + " account name");
        return std::nullopt;
    }
    log("Successfully got default " + client + " account name: " + *name);
    return std::move(*name);
}

// Goes from the cheapest test to the dearest: first the known digest, then reading the signature
// back and comparing it. A signature that does not exist reads as empty, so it needs an update
// unless the content is empty too.
bool OutlookHandler::needsUpdate(const std::string& name, std::string_view content,
                                 std::string_view prefix) {
    auto script = scripts_->makeScriptObject();
    // Held byte for byte, so equal in every form: no need to read it back.
    if (script && script->holds(name, content)) {
        log(std::string(prefix) + "false");
        return false;
    }
    auto held = script ? script->getSignature(name) : unreachable();
    // A signature that cannot be read counts as out of date, and the error entry takes the place
    // of the true or false one.
    if (!held) {
        log("Error: cannot get default " + std::string(texts_.name) + " signature");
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

OutlookHandler::CreationOutcome OutlookHandler::create(std::string_view name,
                                                       std::string_view content,
                                                       const std::string& before,
                                                       const std::string& success,
                                                       const std::string& failure) {
    log(before);
    auto script = scripts_->makeScriptObject();
    const auto answer = script ? script->createSignature(name, content) : unreachable();
    return finishCreation(name, content, answer, success, failure);
}

// The common end of a single creation and of one answered by a batch. The codes kOutcomeUnknown
// and kTimedOut give unknown, as the mail client may have acted; another error code gives failed.
OutlookHandler::CreationOutcome OutlookHandler::finishCreation(
    std::string_view name, std::string_view content, const AppleScriptProtocol::Answer& answer,
    const std::string& success, const std::string& failure) {
    log(answer ? success : failure);
    // Runs after the result entry and also when the creation failed.
    checkUrls(name, content);
    if (answer) return CreationOutcome::created;
    return AppleScriptProtocol::outcomeUnknown(answer.error()) ? CreationOutcome::unknown
                                                               : CreationOutcome::failed;
}

// Names only the first relative URL found, so one signature gives at most one warning.
void OutlookHandler::checkUrls(std::string_view name, std::string_view content) const {
    if (!texts_.relativeUrlsFail) return;
    if (auto url = firstRelativeUrl(content))
        log("Warning: signature " + std::string(name) + " refers to the relative URL \"" + *url +
            "\", which " + std::string(texts_.name) +
            " cannot load: use an http(s) or a data: URL");
}

bool OutlookHandler::remove(std::string_view name, const std::string& success,
                            const std::string& failure) {
    auto script = scripts_->makeScriptObject();
    // A missing script object and a failed answer both count as not removed.
    const bool removed = script && script->deleteSignature(name);
    log(removed ? success : failure);
    return removed;
}

// Both failed and unknown come back as false here; callers that need the difference have to use
// createSignatures().
bool OutlookHandler::createDefaultNewSignature(std::string_view content) {
    return create(newEmailDesc_, content, "Creating default new email signature",
                  "Created default new email signature successfully",
                  "Error: failed to create default new email signature") ==
           CreationOutcome::created;
}

bool OutlookHandler::createDefaultReplySignature(std::string_view content) {
    return create(replyEmailDesc_, content, "Creating default reply forward signature",
                  "Created default reply forward signature",
                  "Error: failed to create default reply forward signature") ==
           CreationOutcome::created;
}

bool OutlookHandler::deleteDefaultNewSignature() {
    return remove(newEmailDesc_, "Default new email signature deleted",
                  "Error: cannot delete default new email signature");
}

bool OutlookHandler::deleteDefaultReplySignature() {
    return remove(replyEmailDesc_, "Default reply forward email signature deleted",
                  "Error: cannot delete default reply forward email signature");
}

bool OutlookHandler::deleteSignatures() {
    log("Removing signatures");
    auto script = scripts_->makeScriptObject();
    const bool removed = script && script->deleteSignatures();
    log(removed ? "Email signatures removed successfully"
                : "Error: couldn't remove email signatures");
    return removed;
}

bool OutlookHandler::deleteSignature(std::string_view name) {
    return remove(name, "Email signature " + std::string(name) + " deleted",
                  "Error: cannot delete signature " + std::string(name));
}

// An empty result means the name may be used. The reason is a view of a literal, so it outlives
// the call.
std::optional<std::string_view> OutlookHandler::refusalOf(std::string_view name) {
    // It would replace that default, and a later update would delete it as unassigned.
    if (isDefaultSignatureName(name)) return "the name is kept for a default signature";
    return std::nullopt;
}

namespace {
std::string creatingEntry(const std::string& name) { return "Creating signature " + name; }
std::string notCreatedEntry(const std::string& name) {
    return "Error: failed to create signature " + name;
}
}  // namespace

bool OutlookHandler::createSignature(std::string_view name, std::string_view content) {
    return createNamed(name, content, nullptr) == CreationOutcome::created;
}

// A null sent makes the call to the script object now. Otherwise the batch has already done the
// work, and only its entries are written, in the order a single call would give.
OutlookHandler::CreationOutcome OutlookHandler::createNamed(
    std::string_view name, std::string_view content, const AppleScriptProtocol::Created* sent) {
    const std::string text(name);
    const std::string success = "Created signature " + text + " successfully";
    CreationOutcome outcome;
    if (sent == nullptr) {
        outcome = create(name, content, creatingEntry(text), success, notCreatedEntry(text));
    } else {
        // The entries of one call, in its order, from what the batch answered for it.
        log(creatingEntry(text));
        for (const std::string& note : sent->notes) ScriptProcess::logNote(note);
        // The error message is logged only when the script object left no lines of its own about
        // this signature.
        if (!sent->answer && sent->notes.empty()) log("Error: " + sent->answer.error().message);
        outcome = finishCreation(name, content, sent->answer, success, notCreatedEntry(text));
    }
    // The flag is set only after a success, so a failed first creation does not use up the note.
    if (outcome == CreationOutcome::created && !additionalNoted_ &&
        !texts_.additionalSignaturesNote.empty()) {
        log(std::string(texts_.additionalSignaturesNote));
        additionalNoted_ = true;
    }
    return outcome;
}

std::vector<OutlookHandler::CreationOutcome> OutlookHandler::createSignatures(
    std::span<const AppleScriptProtocol::Creation> batch, const std::function<bool()>& stopping) {
    // One outcome per signature, at the same index as in batch; those not reached because of a
    // stop keep notAttempted.
    std::vector<CreationOutcome> outcomes(batch.size(), CreationOutcome::notAttempted);
    for (std::size_t first = 0; first < batch.size();) {
        // Up to kBatchBytes of content per call, so that each call's entries follow soon.
        std::size_t last = first + 1;
        // The first signature is taken whatever its size, so the loop always moves on. With
        // contents of 10, 5 and 3 MiB, 10 + 5 = 15 fits in the 16 MiB of kBatchBytes but 15 + 3 =
        // 18 does not, so two go together and the third starts the next part.
        for (std::size_t bytes = batch[first].content.size();
             last < batch.size() &&
             bytes + batch[last].content.size() <= AppleScriptProtocol::kBatchBytes;
             ++last)
            bytes += batch[last].content.size();
        // Nothing of this part has been sent yet, so its outcomes rightly stay notAttempted.
        if (stopping()) return outcomes;
        const auto part = batch.subspan(first, last - first);
        auto script = scripts_->makeScriptObject();
        // Without a script object every entry is a default Created with sent false, so each
        // signature goes on to a single call below.
        const auto sent = script ? script->createSignatures(part)
                                 : std::vector<AppleScriptProtocol::Created>(part.size());
        for (std::size_t k = 0; k < part.size(); ++k) {
            // The size tests cover an answer with fewer entries than the part: a signature without
            // one counts as not sent.
            const bool inBatch = k < sent.size() && sent[k].sent;
            const bool lost = k < sent.size() && sent[k].lost;
            // What a batch answered has happened already; each call still to go may stop (the
            // first was asked above, unless a batch went before it).
            if (!inBatch && (k > 0 || lost) && stopping()) {
                // A batch that was under way may have reached the mail client.
                for (std::size_t j = k; j < part.size(); ++j)
                    if (j < sent.size() && sent[j].lost)
                        outcomes[first + j] = CreationOutcome::unknown;
                return outcomes;
            }
            // With a null last argument this makes the call itself. That includes a signature lost
            // in a batch, which is sent again because createSignature replaces the content of an
            // existing name.
            outcomes[first + k] =
                createNamed(part[k].name, part[k].content, inBatch ? &sent[k] : nullptr);
        }
        first = last;
    }
    return outcomes;
}

void OutlookHandler::prepareCreations() {
    // Without a script object there is nothing to ask, and the creations report the failure
    // themselves.
    if (auto script = scripts_->makeScriptObject()) script->askAhead();
}

// Only writes entries and makes no call to the script object. It always returns false, so a caller
// can return its result as that of the creation.
bool OutlookHandler::refuseSignature(std::string_view name, std::string_view reason) {
    const std::string text(name);
    // The usual pair, which servers and administrators count, then why.
    log(creatingEntry(text));
    log(notCreatedEntry(text));
    log("Error: cannot create signature " + text + ": " + std::string(reason));
    return false;
}

bool OutlookHandler::applyDefaultSignatures(SignatureAction newAction, SignatureAction replyAction,
                                            std::string_view address) {
    log("Applying default signature");
    auto script = scripts_->makeScriptObject();
    // The signatures were fetched for this address: the default account may be another one.
    if (!script || address.empty()) {
        log("Error: failed to apply signatures");
        return false;
    }
    using Step = AppleScriptProtocol::Answer (AppleScriptProtocol::*)(std::string_view);
    // Each step pairs its log entry with the selector to call; the member pointers still reach the
    // script object's own overrides.
    std::vector<std::pair<const char*, Step>> steps;
    using enum SignatureAction;
    // When both defaults change alike, one selector does both. Otherwise there are up to two
    // steps, the new-message one first: change with clear, for example, sets the new signature and
    // then removes the reply one. An action that is neither change nor clear adds no step.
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
    // Every step goes out: a failed new-message step must not keep the reply step back.
    bool failed = false;
    for (const auto& [entry, step] : steps) {
        log(entry);
        if (!((*script).*step)(address)) failed = true;
    }
    // One failed step makes the whole result false, even if the other took effect. With no steps
    // at all nothing has failed, and success is logged.
    if (failed) {
        log("Error: failed to apply signatures");
        return false;
    }
    log("Applied default signatures successfully");
    return true;
}

}  // namespace quillary
