/*
 * Builds the two steps of a mail client's preview, which run against whatever store they are
 * handed. The update step drives a StoreScript directly; the configure step gives a real
 * OutlookHandler a StoreProvider, whose script objects work on that same store. Each selector call
 * ends in mailclient::runSelector() within this process. Failures travel beside the answers: the
 * scripts note the first one in a string owned by the running step, which uses it for its result.
 */
#include "admin/StorePreview.h"

#include "mailclient/ScriptObjectCommands.h"
#include "mailclient/ScriptObjectWire.h"
#include "outlook/OutlookHandler.h"

namespace quillary::admin {

namespace {

using namespace scriptwire;

// The script object's selectors answered in this process by a store; the first failure is kept.
class StoreScript final : public AppleScriptProtocol {
  public:
    // Holds references to both, so the store and the string must outlive the script.
    StoreScript(mailclient::MailClientStore& store, std::string& problem)
        : store_(store), problem_(problem) {}

    Answer getVersion() override { return run(kGetVersion, {}); }
    Answer getDefaultAccount() override { return run(kGetDefaultAccount, {}); }
    Answer getSignature(std::string_view name) override { return run(kGetSignature, {name}); }
    Answer createSignature(std::string_view name, std::string_view content) override {
        return run(kCreateSignature, {name, content});
    }
    Answer deleteSignature(std::string_view name) override { return run(kDeleteSignature, {name}); }
    Answer deleteSignatures() override { return run(kDeleteSignatures, {}); }
    Answer applySignaturesFor(std::string_view a) override { return run(kApplySignaturesFor, {a}); }
    Answer applyNoneSignaturesFor(std::string_view a) override {
        return run(kApplyNoneSignaturesFor, {a});
    }
    Answer applyDefaultNewSignatureFor(std::string_view a) override {
        return run(kApplyDefaultNewSignatureFor, {a});
    }
    Answer applyNoneDefaultNewSignatureFor(std::string_view a) override {
        return run(kApplyNoneDefaultNewSignatureFor, {a});
    }
    Answer applyDefaultReplySignatureFor(std::string_view a) override {
        return run(kApplyDefaultReplySignatureFor, {a});
    }
    Answer applyNoneDefaultReplySignatureFor(std::string_view a) override {
        return run(kApplyNoneDefaultReplySignatureFor, {a});
    }

  private:
    // The arguments are views and are not copied, so their text must last until the call returns.
    Answer run(std::string_view selector, std::initializer_list<std::string_view> arguments) {
        const std::vector<std::string_view> list(arguments);
        auto answer = mailclient::runSelector(store_, selector, list);
        // A later failure does not replace the first, which is the likelier cause of the rest; the
        // caller still gets each answer.
        if (!answer && problem_.empty()) problem_ = answer.error().describe();
        return answer;
    }

    mailclient::MailClientStore& store_;
    std::string& problem_;
};

// The script objects it makes share one store and one problem string, so a failure in any of them
// reaches the step, even after that object is gone.
class StoreProvider final : public ScriptObjectProvider {
  public:
    StoreProvider(const mailclient::MailClientRow& client, mailclient::MailClientStore& store,
                  std::string& problem)
        : client_(client), store_(store), problem_(problem) {}
    const mailclient::MailClientRow& mailClient() override { return client_; }
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override {
        return std::make_unique<StoreScript>(store_, problem_);
    }

  private:
    const mailclient::MailClientRow& client_;
    mailclient::MailClientStore& store_;
    std::string& problem_;
};

}  // namespace

mailclient::PreviewSteps storePreviewSteps(const mailclient::MailClientRow& client, bool removesAll,
                                           SignatureWrites writes, SignatureAction newAction,
                                           SignatureAction replyAction, std::string address) {
    mailclient::PreviewSteps steps;
    // Copied here because the configure step below moves the parameter away; the two must stay in
    // this order.
    steps.address = address;
    // The step owns its writes and does not alter them, so it stays usable after this function
    // returns.
    steps.update = [removesAll, writes = std::move(writes)](mailclient::MailClientStore& store) {
        std::string problem;
        StoreScript script(store, problem);
        // Has to come before the writes, or it would delete the signatures they create. The answer
        // can be dropped because run() has already noted a failure.
        if (removesAll) (void)script.deleteSignatures();
        // Absent content deletes the signature; content that is present but empty still creates
        // it. A failed write does not stop those after it.
        for (const auto& [name, content] : writes)
            (void)(content ? script.createSignature(name, *content) : script.deleteSignature(name));
        return problem;
    };
    // `client` is captured by reference, so the row must live as long as the returned steps.
    steps.configure = [&client, newAction, replyAction,
                       address = std::move(address)](mailclient::MailClientStore& store) {
        std::string problem;
        StoreProvider provider(client, store, problem);
        OutlookHandler handler(provider);
        if (handler.applyDefaultSignatures(newAction, replyAction, address)) return std::string();
        // The handler can fail without any selector having failed; the fixed text then stands in,
        // so that a failure never returns the empty string that means success.
        return problem.empty() ? "the default signatures cannot be configured: no address"
                               : problem;
    };
    return steps;
}

}  // namespace quillary::admin
