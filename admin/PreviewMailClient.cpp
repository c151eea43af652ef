/*
 * Lets an update run with its reads answered by the real mail client and its writes kept in
 * memory. Each Script made here records into the PreviewMailClient that made it, so a later script
 * object sees what an earlier one wrote. Once the update has ended, writes() gives the recorded
 * contents and changes() compares them with what the mail client still holds.
 */
#include "admin/PreviewMailClient.h"

#include <algorithm>

#include "outlook/OutlookHandler.h"

namespace quillary::admin {

class PreviewMailClient::Script final : public AppleScriptProtocol {
  public:
    Script(PreviewMailClient& client, std::unique_ptr<AppleScriptProtocol> real)
        : client_(client), real_(std::move(real)) {}

    Answer getVersion() override { return real_->getVersion(); }
    // Keeps the error's message for the report and passes the answer on unchanged. A later success
    // does not clear it.
    Answer getDefaultAccount() override {
        auto answer = real_->getDefaultAccount();
        if (!answer) client_.refusal_ = answer.error().message;
        return answer;
    }
    // Recorded writes are looked up before the "all removed" mark, because a signature can be
    // created after the removal. After deleteSignatures() and then creating A with "x", A reads
    // "x" and B reads as empty without asking the mail client.
    Answer getSignature(std::string_view name) override {
        if (auto found = client_.written_.find(name); found != client_.written_.end())
            return found->second.value_or("");
        if (client_.removedAll_) return std::string();
        return real_->getSignature(name);
    }
    Answer createSignature(std::string_view name, std::string_view content) override {
        write(name, std::string(content));
        return std::string();
    }
    Answer deleteSignature(std::string_view name) override {
        write(name, std::nullopt);
        return std::string();
    }
    // Recorded entries are emptied, not erased: their names stay in `touched_`, and writes() and
    // changes() look each of those up with at(), which throws for a missing name.
    Answer deleteSignatures() override {
        client_.removedAll_ = true;
        for (auto& [name, content] : client_.written_) content.reset();
        return std::string();
    }
    Answer applySignaturesFor(std::string_view) override { return withhold("applySignaturesFor:"); }
    Answer applyNoneSignaturesFor(std::string_view) override {
        return withhold("applyNoneSignaturesFor:");
    }
    Answer applyDefaultNewSignatureFor(std::string_view) override {
        return withhold("applyDefaultNewSignatureFor:");
    }
    Answer applyNoneDefaultNewSignatureFor(std::string_view) override {
        return withhold("applyNoneDefaultNewSignatureFor:");
    }
    Answer applyDefaultReplySignatureFor(std::string_view) override {
        return withhold("applyDefaultReplySignatureFor:");
    }
    Answer applyNoneDefaultReplySignatureFor(std::string_view) override {
        return withhold("applyNoneDefaultReplySignatureFor:");
    }

  private:
    // `touched_` keeps the order of first writes and `written_` the last content. Writing A, B and
    // A again gives the order A, B with A's second content. Every name in `touched_` must have an
    // entry in `written_`.
    void write(std::string_view name, std::optional<std::string> content) {
        auto& touched = client_.touched_;
        if (std::find(touched.begin(), touched.end(), name) == touched.end())
            touched.emplace_back(name);
        client_.written_.insert_or_assign(std::string(name), std::move(content));
    }
    // Notes the selector and answers like a success, so the update carries on to its end.
    Answer withhold(const char* selector) {
        client_.withheld_.emplace_back(selector);
        return std::string();
    }

    PreviewMailClient& client_;
    std::unique_ptr<AppleScriptProtocol> real_;
};

// Uses one session for all reads when the provider offers one, else the provider itself. `real_`
// may refer to the object `session_` owns, so `session_` has to be initialised first.
PreviewMailClient::PreviewMailClient(ScriptObjectProvider& real)
    : session_(real.openSession()), real_(session_ ? *session_ : real) {}

PreviewMailClient::~PreviewMailClient() = default;

void PreviewMailClient::loadScripts() { real_.loadScripts(); }

std::unique_ptr<AppleScriptProtocol> PreviewMailClient::makeScriptObject() {
    auto real = real_.makeScriptObject();
    if (!real) return nullptr;
    return std::make_unique<Script>(*this, std::move(real));
}

std::vector<std::pair<std::string, std::optional<std::string>>> PreviewMailClient::writes() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> result;
    for (const auto& name : touched_) result.emplace_back(name, written_.at(name));
    return result;
}

// Reads through a fresh real object, not a Script, which would return the recorded contents as the
// old ones.
std::vector<PreviewMailClient::Change> PreviewMailClient::changes() {
    std::vector<Change> result;
    auto real = real_.makeScriptObject();
    for (const auto& name : touched_) {
        // A read that does not reach the mail client counts as no content.
        const std::string before = real ? real->getSignature(name).value_or("") : std::string();
        const std::optional<std::string>& after = written_.at(name);
        // Deleted and written empty count as the same. If the mail client holds "x" the plan is
        // `remove`; if it holds nothing, the name is left out of the result.
        if (!after || after->empty()) {
            if (!before.empty()) result.push_back({name, Plan::remove});
        } else if (before.empty()) {
            result.push_back({name, Plan::create});
        } else {
            result.push_back({name, canonicallyEqual(before, *after) ? Plan::leave : Plan::change});
        }
    }
    return result;
}

}  // namespace quillary::admin
