/*
 * Answers script object calls from the maps and switches of a FakeOutlook instead of a mail
 * client. makeScriptObject() hands out a FakeScriptObject that keeps only a reference to the fake,
 * so objects made from one fake share its state and its list of calls. Each call goes through
 * record() first, which notes it and asks the fails hook. Only a call that is let through reads or
 * changes the signatures and defaults; the others return the error made by failure().
 */
#include "outlook/testing/FakeOutlook.h"

#include "mailclient/ScriptObjectWire.h"
#include "outlook/OutlookHandler.h"

namespace quillary::testing {

namespace {

using namespace scriptwire;

class FakeScriptObject final : public AppleScriptProtocol {
  public:
    explicit FakeScriptObject(FakeOutlook& outlook) : outlook_(outlook) {}

    Answer getVersion() override {
        if (!record(kGetVersion, {})) return failure(kGetVersion);
        return outlook_.version;
    }
    Answer getDefaultAccount() override {
        if (!record(kGetDefaultAccount, {})) return failure(kGetDefaultAccount);
        return outlook_.account;
    }
    Answer getSignature(std::string_view name) override {
        if (!record(kGetSignature, {name})) return failure(kGetSignature);
        auto found = outlook_.signatures.find(std::string(name));
        // An unknown name gives empty text and no failure, so the caller cannot tell it from a
        // signature whose content is empty.
        return found == outlook_.signatures.end() ? std::string() : found->second;
    }
    Answer createSignature(std::string_view name, std::string_view content) override {
        if (!record(kCreateSignature, {name, content})) return failure(kCreateSignature);
        outlook_.signatures.insert_or_assign(std::string(name), std::string(content));
        return {};
    }
    Answer deleteSignature(std::string_view name) override {
        if (!record(kDeleteSignature, {name})) return failure(kDeleteSignature);
        // Erasing an unknown name succeeds too. The entries in defaults stay as they are, even
        // where they name the erased signature.
        outlook_.signatures.erase(std::string(name));
        return {};
    }
    Answer deleteSignatures() override {
        if (!record(kDeleteSignatures, {})) return failure(kDeleteSignatures);
        outlook_.signatures.clear();
        return {};
    }
    Answer applySignaturesFor(std::string_view account) override {
        if (!record(kApplySignaturesFor, {account})) return failure(kApplySignaturesFor);
        // The names are set whether or not signatures with these names are in the library.
        setNew(account, OutlookHandler::kNewEmailSignatureName);
        setReply(account, OutlookHandler::kReplyEmailSignatureName);
        return {};
    }
    Answer applyNoneSignaturesFor(std::string_view account) override {
        if (!record(kApplyNoneSignaturesFor, {account})) return failure(kApplyNoneSignaturesFor);
        // The account ends up with an entry of two empty names, which does not compare equal to
        // having no entry in defaults.
        setNew(account, "");
        setReply(account, "");
        return {};
    }
    Answer applyDefaultNewSignatureFor(std::string_view account) override {
        if (!record(kApplyDefaultNewSignatureFor, {account}))
            return failure(kApplyDefaultNewSignatureFor);
        setNew(account, OutlookHandler::kNewEmailSignatureName);
        return {};
    }
    Answer applyNoneDefaultNewSignatureFor(std::string_view account) override {
        if (!record(kApplyNoneDefaultNewSignatureFor, {account}))
            return failure(kApplyNoneDefaultNewSignatureFor);
        setNew(account, "");
        return {};
    }
    Answer applyDefaultReplySignatureFor(std::string_view account) override {
        if (!record(kApplyDefaultReplySignatureFor, {account}))
            return failure(kApplyDefaultReplySignatureFor);
        setReply(account, OutlookHandler::kReplyEmailSignatureName);
        return {};
    }
    Answer applyNoneDefaultReplySignatureFor(std::string_view account) override {
        if (!record(kApplyNoneDefaultReplySignatureFor, {account}))
            return failure(kApplyNoneDefaultReplySignatureFor);
        setReply(account, "");
        return {};
    }

  private:
    // Records the call; false when it is one of those that fail.
    bool record(std::string_view selector, std::vector<std::string_view> arguments) {
        // The arguments are copied into strings because the views need to last only for the call.
        // The entry is added before the hook is asked, so a hook can look at calls and, for
        // example, fail the second call only.
        outlook_.calls.push_back(
            {std::string(selector), std::vector<std::string>(arguments.begin(), arguments.end())});
        return !outlook_.fails || !outlook_.fails(outlook_.calls.back());
    }
    // The selector goes into the error, so that a test can tell which call was refused; the switch
    // picks the code for the whole fake, not for single calls.
    Answer failure(std::string_view selector) const {
        return std::unexpected(platform::Error{
            outlook_.failuresLeaveOutcomeUnknown ? AppleScriptProtocol::kOutcomeUnknown
                                                 : AppleScriptProtocol::kNotReached,
            std::string(selector), "the fake mail client failed the call"});
    }
    void setNew(std::string_view account, std::string_view name) {
        // The first use of an account adds its entry, with the reply name empty until setReply()
        // fills it.
        outlook_.defaults[std::string(account)].newMessage = name;
    }
    void setReply(std::string_view account, std::string_view name) {
        outlook_.defaults[std::string(account)].reply = name;
    }

    FakeOutlook& outlook_;
};

}  // namespace

void FakeOutlook::loadScripts() { ++loadScriptsCount; }

std::unique_ptr<AppleScriptProtocol> FakeOutlook::makeScriptObject() {
    ++makeScriptObjectCount;
    if (!reachable) return nullptr;
    return std::make_unique<FakeScriptObject>(*this);
}

// Builds a new list at each call and keeps repeated selectors, so its length equals the count of
// calls.
std::vector<std::string> FakeOutlook::selectors() const {
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const ScriptCall& call : calls) names.push_back(call.selector);
    return names;
}

}  // namespace quillary::testing
