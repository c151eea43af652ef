#pragma once

#include <map>
#include <optional>
#include <string>

namespace quillary {

/// What to do with one default signature (new messages, or replies and forwards). Hashable as
/// every enumeration is.
enum class SignatureAction {
    undefined,   // no instruction; only in a descriptor that assigns nothing
    change,      // make the default the content given in the descriptor
    clear,       // remove the default signature
    dontchange,  // leave the mail client's current default alone
};

/// The parsed answer to a signature request. A value: copied, never shared.
struct SignatureDescriptor {
    std::optional<std::string> defaultSignature;
    std::optional<std::string> replySignature;
    SignatureAction defaultSignatureAction = SignatureAction::undefined;
    SignatureAction replySignatureAction = SignatureAction::undefined;
    std::map<std::string, std::string> additionalSignatures;  // name -> HTML content
    bool removeOtherSignatures = false;
    bool noSetting = true;

    /// The empty descriptor: nothing assigned.
    static SignatureDescriptor empty() { return {}; }

    bool operator==(const SignatureDescriptor&) const = default;
};

/// The case name ("undefined", "change", "clear", "dontchange").
const char* toString(SignatureAction action);

}  // namespace quillary
