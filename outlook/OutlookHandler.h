#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/BridgeContract.h"
#include "outlook/ScriptObjectProvider.h"
#include "server/SignatureDescriptor.h"

namespace quillary {

/// The agent's only way to the mail client: every operation is one call into a fresh script
/// object from the provider (from the provider's session, when it opens one for this handler's
/// life), with its log entries. Nothing throws; a script object that cannot be reached, or whose
/// call fails, gives the operation's failure value and an "Error: " entry.
class OutlookHandler {
  public:
    /// The signature name under which the default for new messages is kept.
    static constexpr std::string_view kNewEmailSignatureName = mailclient::kNewEmailSignatureName;
    /// The signature name under which the default for replies and forwards is kept.
    static constexpr std::string_view kReplyEmailSignatureName =
        mailclient::kReplyEmailSignatureName;

    /// Whether `name` is one of the two fixed default names. Never fails.
    static constexpr bool isDefaultSignatureName(std::string_view name) {
        return mailclient::isDefaultSignatureName(name);
    }

    /// Why an update does not create a template named `name` (one of the fixed default names);
    /// nothing when it may: an empty name or one of white space is a name like any other, and a
    /// store that cannot hold it fails that creation with its own reason. Never fails.
    static std::optional<std::string_view> refusalOf(std::string_view name);

    /// Opens the provider's session, loads the scripts, logs the installed version (or that it
    /// cannot be told) and fills `defaultAccount` while it is unset. Never fails: the instance is
    /// usable either way. `provider` must outlive the handler.
    explicit OutlookHandler(ScriptObjectProvider& provider);

    /// The fixed name of the new-message default signature.
    const std::string& newEmailDesc() const { return newEmailDesc_; }
    /// The fixed name of the reply/forward default signature.
    const std::string& replyEmailDesc() const { return replyEmailDesc_; }

    /// The mail client's version; nothing (and an error entry) when empty or unreachable.
    std::optional<std::string> outlookVersion();

    /// The default account's name; nothing (and an error entry) when empty or unreachable.
    std::optional<std::string> defaultAccountName();

    /// Whether the new-message default differs from `content` under canonical equivalence;
    /// true when unreachable, so the caller writes it.
    bool newSignatureNeedsUpdate(std::string_view content);

    /// Whether the reply/forward default differs from `content`; true when unreachable.
    bool replySignatureNeedsUpdate(std::string_view content);

    /// Writes `content` as the new-message default; false when unreachable or the call failed.
    bool createDefaultNewSignature(std::string_view content);

    /// Writes `content` as the reply/forward default; false when unreachable or the call failed.
    bool createDefaultReplySignature(std::string_view content);

    /// Deletes the new-message default signature; false (with an error entry) when unreachable
    /// or it failed.
    bool deleteDefaultNewSignature();

    /// Deletes the reply/forward default signature; false (with an error entry) when unreachable
    /// or it failed.
    bool deleteDefaultReplySignature();

    /// Removes every signature; false (with an error entry) when unreachable or it failed.
    bool deleteSignatures();

    /// Deletes the signature `name`; false (with an error entry) when unreachable or it failed.
    bool deleteSignature(std::string_view name);

    /// Creates (or replaces) the signature `name`; false when unreachable or the call failed.
    bool createSignature(std::string_view name, std::string_view content);

    /// How one creation of createSignatures ended.
    enum class CreationOutcome {
        created,
        failed,        // the script object answered that it failed, or was not reached
        unknown,       // it is not known what the mail client did (a time-out, a kill)
        notAttempted,  // not sent: the agent is terminating
    };

    /// Creates the signatures of `batch` in order, each with the log entries createSignature
    /// gives, in as few calls as the script object takes; `stopping` is asked before each call,
    /// and once it answers true the rest is not attempted. One outcome per signature.
    std::vector<CreationOutcome> createSignatures(
        std::span<const AppleScriptProtocol::Creation> batch,
        const std::function<bool()>& stopping);

    /// Asks the script object now what the first creation would ask it (what the store holds),
    /// for a moment in which the agent waits anyway. Never fails.
    void prepareCreations();

    /// Logs the signature `name` as a creation that failed for `reason`, without reaching the
    /// mail client; always false.
    bool refuseSignature(std::string_view name, std::string_view reason);

    /// Sets the default signatures of `address` (the address the signatures were fetched for,
    /// not necessarily the default account's) by the two actions; false (sending nothing) when
    /// unreachable or `address` is empty, and false after sending every step when any selector
    /// fails.
    bool applyDefaultSignatures(SignatureAction newAction, SignatureAction replyAction,
                                std::string_view address);

  private:
    bool needsUpdate(const std::string& name, std::string_view content, std::string_view prefix);
    CreationOutcome create(std::string_view name, std::string_view content,
                           const std::string& before, const std::string& success,
                           const std::string& failure);
    // The entries after a creation's call: its result, and a warning on its URLs.
    CreationOutcome finishCreation(std::string_view name, std::string_view content,
                                   const AppleScriptProtocol::Answer& answer,
                                   const std::string& success, const std::string& failure);
    // One named signature: sent already in a batch (`sent`), or now.
    CreationOutcome createNamed(std::string_view name, std::string_view content,
                                const AppleScriptProtocol::Created* sent);
    bool remove(std::string_view name, const std::string& success, const std::string& failure);

    // A "Warning: " entry when `content` refers to a URL the client cannot load.
    void checkUrls(std::string_view name, std::string_view content) const;

    ScriptObjectProvider& provider_;
    const mailclient::MailClientTexts& texts_;  // the words of the client the script object reaches
    bool additionalNoted_ = false;              // the note on additional signatures is logged
    std::unique_ptr<ScriptObjectProvider> session_;
    ScriptObjectProvider* scripts_;  // the session, or the provider when it opens none
    std::string newEmailDesc_;
    std::string replyEmailDesc_;
};

/// Whether two texts are equal under Unicode canonical equivalence (both NFC-normalised). Text
/// that is not valid UTF-8 equals only its byte-identical twin.
bool canonicallyEqual(std::string_view first, std::string_view second);

}  // namespace quillary
