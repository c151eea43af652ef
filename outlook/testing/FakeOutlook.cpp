#include "outlook/testing/FakeOutlook.h"

#include "outlook/OutlookHandler.h"
#include "outlook/ScriptObjectWire.h"

namespace quillary::testing {

namespace {

using namespace scriptwire;

class FakeScriptObject final : public AppleScriptProtocol {
  public:
    explicit FakeScriptObject(FakeOutlook& outlook) : outlook_(outlook) {}

    std::string getVersion() override {
        record(kGetVersion, {});
        return outlook_.version;
    }
    std::string getDefaultAccount() override {
        record(kGetDefaultAccount, {});
        return outlook_.account;
    }
    std::string getSignature(std::string_view name) override {
        record(kGetSignature, {name});
        auto found = outlook_.signatures.find(std::string(name));
        return found == outlook_.signatures.end() ? std::string() : found->second;
    }
    std::string createSignature(std::string_view name, std::string_view content) override {
        record(kCreateSignature, {name, content});
        outlook_.signatures.insert_or_assign(std::string(name), std::string(content));
        return {};
    }
    std::string deleteSignature(std::string_view name) override {
        record(kDeleteSignature, {name});
        outlook_.signatures.erase(std::string(name));
        return {};
    }
    std::string deleteSignatures() override {
        record(kDeleteSignatures, {});
        outlook_.signatures.clear();
        return {};
    }
    std::string applySignaturesFor(std::string_view account) override {
        record(kApplySignaturesFor, {account});
        setNew(account, OutlookHandler::kNewEmailSignatureName);
        setReply(account, OutlookHandler::kReplyEmailSignatureName);
        return {};
    }
    std::string applyNoneSignaturesFor(std::string_view account) override {
        record(kApplyNoneSignaturesFor, {account});
        setNew(account, "");
        setReply(account, "");
        return {};
    }
    std::string applyDefaultNewSignatureFor(std::string_view account) override {
        record(kApplyDefaultNewSignatureFor, {account});
        setNew(account, OutlookHandler::kNewEmailSignatureName);
        return {};
    }
    std::string applyNoneDefaultNewSignatureFor(std::string_view account) override {
        record(kApplyNoneDefaultNewSignatureFor, {account});
        setNew(account, "");
        return {};
    }
    std::string applyDefaultReplySignatureFor(std::string_view account) override {
        record(kApplyDefaultReplySignatureFor, {account});
        setReply(account, OutlookHandler::kReplyEmailSignatureName);
        return {};
    }
    std::string applyNoneDefaultReplySignatureFor(std::string_view account) override {
        record(kApplyNoneDefaultReplySignatureFor, {account});
        setReply(account, "");
        return {};
    }

  private:
    void record(std::string_view selector, std::vector<std::string_view> arguments) {
        outlook_.calls.push_back(
            {std::string(selector), std::vector<std::string>(arguments.begin(), arguments.end())});
    }
    void setNew(std::string_view account, std::string_view name) {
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

std::vector<std::string> FakeOutlook::selectors() const {
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const ScriptCall& call : calls) names.push_back(call.selector);
    return names;
}

}  // namespace quillary::testing
