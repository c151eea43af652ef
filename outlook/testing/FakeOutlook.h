#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outlook/ScriptObjectProvider.h"

namespace quillary::testing {

/// One selector a fake script object received, with its arguments, in the order sent.
struct ScriptCall {
    std::string selector;  // e.g. "createSignature:content:"
    std::vector<std::string> arguments;
    bool operator==(const ScriptCall&) const = default;
};

/// An in-process stand-in for the mail client behind the script object: an in-memory library
/// that answers the twelve selectors as the real script object does and records every call.
/// Set `reachable` to false to make the script object impossible to reach, or `fails` to make
/// chosen calls fail (they are recorded and change nothing).
class FakeOutlook final : public ScriptObjectProvider {
  public:
    /// An account's two default signatures: a signature name, or empty for none.
    struct Defaults {
        std::string newMessage;
        std::string reply;
        bool operator==(const Defaults&) const = default;
    };

    std::string version = "16.0";                   // answer to getVersion; empty: cannot be told
    std::string account = "user@example.com";       // answer to getDefaultAccount; empty: none
    std::map<std::string, std::string> signatures;  // name -> content
    std::map<std::string, Defaults> defaults;       // account -> its default signatures
    /// The mail client the texts name: the sandbox's row, with the Outlook texts.
    const mailclient::MailClientRow* client = mailclient::mailClientRows().front();
    bool reachable = true;
    std::function<bool(const ScriptCall&)> fails;  // which calls fail; none when unset
    bool failuresLeaveOutcomeUnknown = false;      // they fail as a time-out or a kill would
    int loadScriptsCount = 0;
    int makeScriptObjectCount = 0;  // also counts the attempts while unreachable
    std::vector<ScriptCall> calls;

    /// `client`.
    const mailclient::MailClientRow& mailClient() override { return *client; }

    /// Counts the call.
    void loadScripts() override;

    /// A script object over this fake's state (which must outlive it); null when unreachable.
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override;

    /// The selectors received so far, in order.
    std::vector<std::string> selectors() const;
};

}  // namespace quillary::testing
