#pragma once

#include <memory>
#include <string_view>

#include "mailclient/MailClientRow.h"
#include "outlook/AppleScriptProtocol.h"

namespace quillary {

/// Stands for looking the script object up in the main bundle: every operation of the bridge
/// asks for a fresh instance.
class ScriptObjectProvider {
  public:
    virtual ~ScriptObjectProvider() = default;

    /// The row of the mail client the script objects reach (its texts name it in the log, the
    /// alerts and the dialog); the sandbox's, with the Outlook texts, unless told otherwise.
    /// Never fails.
    virtual const mailclient::MailClientRow& mailClient() {
        return *mailclient::mailClientRows().front();
    }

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
