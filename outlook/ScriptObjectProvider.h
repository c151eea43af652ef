#pragma once

#include <memory>
#include <string_view>

#include "outlook/AppleScriptProtocol.h"

namespace quillary {

/// The mail client the script object reaches, as the agent's texts name it: Outlook (also for
/// the sandbox store that stands in for it), Thunderbird, Evolution or KMail.
enum class MailClient { outlook, thunderbird, evolution, kmail };

/// The mail client's name as the agent's texts give it. Never fails.
constexpr std::string_view mailClientName(MailClient client) {
    switch (client) {
        case MailClient::thunderbird:
            return "Thunderbird";
        case MailClient::evolution:
            return "Evolution";
        case MailClient::kmail:
            return "KMail";
        case MailClient::outlook:
            break;
    }
    return "Outlook";
}

/// Stands for looking the script object up in the main bundle: every operation of the bridge
/// asks for a fresh instance.
class ScriptObjectProvider {
  public:
    virtual ~ScriptObjectProvider() = default;

    /// The mail client the script objects reach. Never fails.
    virtual MailClient mailClient() { return MailClient::outlook; }

    /// Whether the script object sets the default signatures itself, without driving the mail
    /// client's windows, so an update may set them unasked. Outlook's automation is of its
    /// windows: false. Never fails.
    virtual bool setsDefaultsWithoutAutomation() { return false; }

    /// Loads the bundle's scripts; done by every construction of the bridge. Never fails.
    virtual void loadScripts() {}

    /// A fresh script object, or null when it cannot be reached (no script in the bundle).
    virtual std::unique_ptr<AppleScriptProtocol> makeScriptObject() = 0;

    /// A provider for one bridge's whole life, whose script objects may share what that life
    /// allows (one running script); what it holds ends with it. Null when there is nothing to
    /// share: the bridge then uses this provider itself. Never fails.
    virtual std::unique_ptr<ScriptObjectProvider> openSession() { return nullptr; }
};

}  // namespace quillary
