#pragma once

#include <string>
#include <string_view>

namespace quillary {

/// The mail client's script object, one method per selector. Each call is synchronous and
/// returns the script's answer as text (empty text for none, and for the selectors whose answer
/// the agent ignores). Nothing about the script's own success is reported.
class AppleScriptProtocol {
  public:
    virtual ~AppleScriptProtocol() = default;

    /// `getVersion`: the mail client's version; empty when it cannot be told.
    virtual std::string getVersion() = 0;
    /// `getDefaultAccount`: the default account's e-mail address; empty when there is none.
    virtual std::string getDefaultAccount() = 0;
    /// `getSignature:`: the content of the signature `name`; empty when there is none.
    virtual std::string getSignature(std::string_view name) = 0;
    /// `createSignature:content:`: creates the signature, or replaces the content of one of
    /// that name.
    virtual std::string createSignature(std::string_view name, std::string_view content) = 0;
    /// `deleteSignature:`: removes the signature `name`.
    virtual std::string deleteSignature(std::string_view name) = 0;
    /// `deleteSignatures`: removes every signature.
    virtual std::string deleteSignatures() = 0;
    /// `applySignaturesFor:`: makes both fixed-name signatures the account's defaults.
    virtual std::string applySignaturesFor(std::string_view account) = 0;
    /// `applyNoneSignaturesFor:`: sets both of the account's defaults to none.
    virtual std::string applyNoneSignaturesFor(std::string_view account) = 0;
    /// `applyDefaultNewSignatureFor:`: makes the fixed new-message signature the default.
    virtual std::string applyDefaultNewSignatureFor(std::string_view account) = 0;
    /// `applyNoneDefaultNewSignatureFor:`: sets the account's new-message default to none.
    virtual std::string applyNoneDefaultNewSignatureFor(std::string_view account) = 0;
    /// `applyDefaultReplySignatureFor:`: makes the fixed reply/forward signature the default.
    virtual std::string applyDefaultReplySignatureFor(std::string_view account) = 0;
    /// `applyNoneDefaultReplySignatureFor:`: sets the account's reply/forward default to none.
    virtual std::string applyNoneDefaultReplySignatureFor(std::string_view account) = 0;
};

}  // namespace quillary
