#pragma once

#include <string>
#include <string_view>

#include "platform/Error.h"

namespace quillary {

/// The mail client's script object, one method per selector. Each call is synchronous and
/// returns the script's answer as text (empty text for none, and for the selectors whose answer
/// the agent ignores), or an Error when the script object was not reached for this call: it could
/// not be started, reported a failure, or was stopped (its time ran out, or the agent is ending).
class AppleScriptProtocol {
  public:
    using Answer = platform::Result<std::string>;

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
};

}  // namespace quillary
