#pragma once

#include <string_view>

/// What the agent and the script object agree on besides the wire (mailclient/ScriptObjectWire.h):
/// the fixed names of the default signatures, and the environment through which the agent tells
/// the script object which store to work on.
namespace quillary::mailclient {

/// The signature name under which the default for new messages is kept.
inline constexpr std::string_view kNewEmailSignatureName = "Default New Email Signature";
/// The signature name under which the default for replies and forwards is kept.
inline constexpr std::string_view kReplyEmailSignatureName =
    "Default Reply Forward Email Signature";

/// Whether `name` is one of the two fixed default names. Never fails.
constexpr bool isDefaultSignatureName(std::string_view name) {
    return name == kNewEmailSignatureName || name == kReplyEmailSignatureName;
}

/// The environment variable that names the mail client (the store) to the script object.
inline constexpr std::string_view kClientVariable = "QUILLARY_MAILCLIENT";
/// The environment variable that names the Thunderbird profile folder to it.
inline constexpr std::string_view kProfileVariable = "QUILLARY_THUNDERBIRD_PROFILE";
/// The environment variable that names the Thunderbird program's application.ini to it (whose
/// version getVersion reports).
inline constexpr std::string_view kApplicationIniVariable = "QUILLARY_THUNDERBIRD_APPLICATION_INI";
/// The environment variable that tells it why the agent found no store for the mail client: every
/// selector fails with that text.
inline constexpr std::string_view kProblemVariable = "QUILLARY_MAILCLIENT_PROBLEM";
/// The environment variable that names the sandbox store's file to it, when set and not empty.
inline constexpr std::string_view kMailStoreVariable = "QUILLARY_MAILSTORE";
/// The environment variable that gives the sandbox store the agent's fixed address, which a
/// store the script object creates answers as its default account.
inline constexpr std::string_view kSandboxAccountVariable = "QUILLARY_SANDBOX_ACCOUNT";

}  // namespace quillary::mailclient
