#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quillary {

/// The mail client's script object, one method per selector. Each call is synchronous and
/// returns the script's answer as text (empty text for none, and for the selectors whose answer
/// the agent ignores), or an Error when the script object was not reached for this call: it could
/// not be started, reported a failure, or was stopped (its time ran out, or the agent is ending).
class AppleScriptProtocol {
  public:
    using Answer = platform::Result<std::string>;

    /// The code of a failed Answer that did not reach the mail client: the script object could
    /// not be started, or answered that it failed.
    static constexpr int kNotReached = 0;
    /// The code of a failed Answer after which it is not known what the mail client did: the
    /// script object ended, was stopped or broke the framing during the call.
    static constexpr int kOutcomeUnknown = -1;
    /// Like kOutcomeUnknown, for a call that ran over its time.
    static constexpr int kTimedOut = -2;

    /// Whether a failed Answer leaves open what the mail client did. Never fails.
    static bool outcomeUnknown(const platform::Error& error) {
        return error.code == kOutcomeUnknown || error.code == kTimedOut;
    }

    /// One signature of a createSignatures batch.
    struct Creation {
        std::string_view name;
        std::string_view content;
    };

    /// What createSignatures did with one signature.
    struct Created {
        bool sent = false;               // false: not taken; create it with createSignature
        bool lost = false;               // not taken, but sent in a batch that got no answer
        Answer answer;                   // empty text, or why it failed
        std::vector<std::string> notes;  // the script object's lines for it, not logged yet
    };

    virtual ~AppleScriptProtocol() = default;

    /// `getVersion`: the mail client's version; empty when it cannot be told.
    virtual Answer getVersion() = 0;
    /// `getDefaultAccount`: the default account's e-mail address; empty when there is none.
    virtual Answer getDefaultAccount() = 0;
    /// `getSignature:`: the content of the signature `name`; empty when there is none.
    virtual Answer getSignature(std::string_view name) = 0;
    /// `createSignature:content:`: creates the signature, or replaces the content of one of
    /// that name.
    virtual Answer createSignature(std::string_view name, std::string_view content) = 0;
    /// `deleteSignature:`: removes the signature `name`.
    virtual Answer deleteSignature(std::string_view name) = 0;
    /// `deleteSignatures`: removes every signature.
    virtual Answer deleteSignatures() = 0;
    /// `applySignaturesFor:`: makes both fixed-name signatures the account's defaults.
    virtual Answer applySignaturesFor(std::string_view account) = 0;
    /// `applyNoneSignaturesFor:`: sets both of the account's defaults to none.
    virtual Answer applyNoneSignaturesFor(std::string_view account) = 0;
    /// `applyDefaultNewSignatureFor:`: makes the fixed new-message signature the default.
    virtual Answer applyDefaultNewSignatureFor(std::string_view account) = 0;
    /// `applyNoneDefaultNewSignatureFor:`: sets the account's new-message default to none.
    virtual Answer applyNoneDefaultNewSignatureFor(std::string_view account) = 0;
    /// `applyDefaultReplySignatureFor:`: makes the fixed reply/forward signature the default.
    virtual Answer applyDefaultReplySignatureFor(std::string_view account) = 0;
    /// `applyNoneDefaultReplySignatureFor:`: sets the account's reply/forward default to none.
    virtual Answer applyNoneDefaultReplySignatureFor(std::string_view account) = 0;

    /// Whether the mail client is known to hold exactly `content` as the signature `name`, so
    /// that writing it would change nothing; false when it does not, or when that is not known
    /// (as here). Logs nothing and never fails.
    virtual bool holds(std::string_view /*name*/, std::string_view /*content*/) { return false; }

    /// Asks now what the script object would otherwise be asked before the first creation
    /// (what the store holds), so the question runs while the agent waits anyway. Logs only a
    /// "Warning: " entry when it is not answered; this default asks nothing.
    virtual void askAhead() {}

    /// The most content bytes the agent puts in one createSignatures batch (a larger signature
    /// goes alone): what the script object holds at once, and what one answer waits for.
    static constexpr std::size_t kBatchBytes = 16u << 20;

    /// The agent's own kCreateSignatures: creates the signatures of `batch` in one call where
    /// the script object allows, one result per signature, in order. A signature it does not
    /// take (this default takes none, nor does a script object that does not know the request)
    /// is left unsent, for createSignature. Logs only why it stops sending batches.
    virtual std::vector<Created> createSignatures(std::span<const Creation> batch) {
        return std::vector<Created>(batch.size());
    }
};

}  // namespace quillary
