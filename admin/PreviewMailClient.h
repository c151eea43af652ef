#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outlook/ScriptObjectProvider.h"

namespace quillary::admin {

/// The mail client as an update would leave it, without changing it: the script objects it
/// hands out send the read selectors (getVersion, getDefaultAccount, getSignature:) to the real
/// script object and keep every write to themselves, answering later reads as if the writes had
/// been made. `--dry-run` runs a real SignatureUpdate on it and then reads what would change.
/// The selectors that set the account's default signatures are never sent; an update does not
/// use them.
class PreviewMailClient final : public ScriptObjectProvider {
  public:
    /// What would become of one signature, judged by its content before and after.
    enum class Plan { create, change, leave, remove };

    struct Change {
        std::string name;
        Plan plan;
        bool operator==(const Change&) const = default;
    };

    /// `real` reaches the mail client; it must outlive this object, which keeps one session of
    /// it open for its whole life.
    explicit PreviewMailClient(ScriptObjectProvider& real);
    ~PreviewMailClient() override;

    /// The real one's.
    const mailclient::MailClientRow& mailClient() override { return real_.mailClient(); }
    /// As the real client, so the preview follows ConfigureDefaultSignaturesAutomatically; the
    /// automation's selectors are withheld like every write.
    bool setsDefaultsWithoutAutomation() override { return real_.setsDefaultsWithoutAutomation(); }
    void loadScripts() override;
    /// A script object over the real one; null when the real one cannot be reached.
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override;

    /// Whether every signature would be removed first.
    bool removesAll() const { return removedAll_; }
    /// Each signature the writes touched, in the order first touched, with its plan: create (it
    /// has no content now), change, leave (the same content, up to canonical equivalence) or
    /// remove. Reads each one's present content from the real script object; a name that ends
    /// up as it started without content is left out.
    std::vector<Change> changes();
    /// Each signature the writes touched, in the order first touched, with its content after
    /// them (nothing: deleted). Never fails.
    std::vector<std::pair<std::string, std::optional<std::string>>> writes() const;
    /// Why the mail client refused to tell its default account; empty when it did not.
    const std::string& refusal() const { return refusal_; }
    /// The selectors that were asked for and not sent (the default-signature automation).
    const std::vector<std::string>& withheld() const { return withheld_; }

  private:
    class Script;

    std::unique_ptr<ScriptObjectProvider> session_;
    ScriptObjectProvider& real_;  // the session, or the provider when it opens none
    // name -> content after the writes; nothing: deleted
    std::map<std::string, std::optional<std::string>, std::less<>> written_;
    std::vector<std::string> touched_;
    std::vector<std::string> withheld_;
    bool removedAll_ = false;
    std::string refusal_;
};

}  // namespace quillary::admin
