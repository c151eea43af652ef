#include "admin/ThunderbirdPreview.h"

#include <algorithm>
#include <array>
#include <set>
#include <system_error>

#include "mailclient/ScriptObjectCommands.h"
#include "mailclient/ScriptObjectWire.h"
#include "mailclient/thunderbird/IdentityRecord.h"
#include "mailclient/thunderbird/PrefLocks.h"
#include "mailclient/thunderbird/Profile.h"
#include "mailclient/thunderbird/ThunderbirdStore.h"
#include "outlook/OutlookHandler.h"

namespace quillary::admin {

namespace {

using namespace scriptwire;
using mailclient::thunderbird::PrefMap;
using mailclient::thunderbird::PrefValue;

// The script object's selectors answered in this process by a store.
class StoreScript final : public AppleScriptProtocol {
  public:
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
    Answer run(std::string_view selector, std::initializer_list<std::string_view> arguments) {
        const std::vector<std::string_view> list(arguments);
        auto answer = mailclient::runSelector(store_, selector, list);
        if (!answer && problem_.empty()) problem_ = answer.error().describe();
        return answer;
    }

    mailclient::MailClientStore& store_;
    std::string& problem_;
};

class StoreProvider final : public ScriptObjectProvider {
  public:
    StoreProvider(mailclient::MailClientStore& store, std::string& problem)
        : store_(store), problem_(problem) {}
    MailClient mailClient() override { return MailClient::thunderbird; }
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override {
        return std::make_unique<StoreScript>(store_, problem_);
    }

  private:
    mailclient::MailClientStore& store_;
    std::string& problem_;
};

std::string valueText(const PrefValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int32_t>)
                return std::to_string(v);
            else
                return "\"" + v + "\"";
        },
        value);
}

// The identity of a signature preference's name; empty for any other preference.
std::string identityOf(std::string_view name) {
    constexpr std::string_view kPrefix = "mail.identity.";
    if (!name.starts_with(kPrefix)) return {};
    const auto rest = name.substr(kPrefix.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return {};
    const auto pref = rest.substr(dot + 1);
    const auto& known = mailclient::thunderbird::kSignaturePrefs;
    if (std::find(std::begin(known), std::end(known), pref) == std::end(known)) return {};
    return std::string(rest.substr(0, dot));
}

// The signature preferences that differ, by identity; the copy's paths read as the profile's.
std::vector<ThunderbirdPreview::Identity> differences(const PrefMap& before, const PrefMap& after,
                                                      const std::string& copy,
                                                      const std::string& real) {
    std::set<std::string, std::less<>> names;
    for (const auto* prefs : {&before, &after})
        for (const auto& [name, value] : *prefs)
            if (!identityOf(name).empty()) names.insert(name);
    std::vector<ThunderbirdPreview::Identity> result;
    for (const std::string& name : names) {
        const auto text = [&](const PrefMap& prefs) -> std::optional<std::string> {
            auto found = prefs.find(name);
            if (found == prefs.end()) return std::nullopt;
            std::string value = valueText(found->second);
            for (auto at = value.find(copy); at != std::string::npos; at = value.find(copy, at))
                value.replace(at, copy.size(), real);
            return value;
        };
        ThunderbirdPreview::Pref pref{name, text(before), text(after)};
        if (pref.before == pref.after) continue;
        const std::string identity = identityOf(name);
        if (result.empty() || result.back().identity != identity)
            result.push_back(
                {identity, mailclient::thunderbird::identityAddress(after, identity), {}});
        result.back().changes.push_back(std::move(pref));
    }
    return result;
}

}  // namespace

ThunderbirdPreview ThunderbirdPreview::make(const std::filesystem::path& profile,
                                            const std::filesystem::path& applicationIni,
                                            const std::filesystem::path& scratch, bool removesAll,
                                            const Writes& writes, SignatureAction newAction,
                                            SignatureAction replyAction, std::string_view address) {
    ThunderbirdPreview preview;
    preview.profile = profile;
    for (const auto& lock : mailclient::thunderbird::signatureLocks(applicationIni.parent_path()))
        preview.locks.push_back(mailclient::thunderbird::lockText(lock));
    const mailclient::thunderbird::Profile real(profile);
    const auto copy = scratch / "profile";
    std::error_code error;
    std::filesystem::create_directories(copy, error);
    // The preference files and the agent's own folder are all the store reads; no .parentlock,
    // so the copy's prefs.js is written as well, which makes no difference to what starts.
    for (const char* file : {"prefs.js", "user.js"})
        if (std::filesystem::exists(profile / file, error))
            std::filesystem::copy_file(profile / file, copy / file, error);
    const auto agentFolder = profile / mailclient::thunderbird::ThunderbirdStore::kAgentFolderName;
    if (std::filesystem::exists(agentFolder, error))
        std::filesystem::copy(agentFolder,
                              copy / mailclient::thunderbird::ThunderbirdStore::kAgentFolderName,
                              std::filesystem::copy_options::recursive, error);
    if (error) {
        preview.problem = "cannot copy the profile's files: " + error.message();
        return preview;
    }
    auto before = real.readPrefs();
    if (!before) {
        preview.problem = before.error().describe();
        return preview;
    }

    mailclient::thunderbird::ThunderbirdStore store(copy, applicationIni, [](std::string_view) {});
    StoreProvider provider(store, preview.problem);
    const mailclient::thunderbird::Profile copied(copy);
    {
        StoreScript script(store, preview.problem);
        if (removesAll) (void)script.deleteSignatures();
        for (const auto& [name, content] : writes)
            (void)(content ? script.createSignature(name, *content) : script.deleteSignature(name));
    }
    auto updated = copied.readPrefs();
    if (!updated) {
        preview.problem = updated.error().describe();
        return preview;
    }
    preview.update = differences(*before, *updated, copy.string(), profile.string());
    OutlookHandler handler(provider);
    if (handler.applyDefaultSignatures(newAction, replyAction, address)) {
        if (auto configured = copied.readPrefs())
            preview.configure = differences(*updated, *configured, copy.string(), profile.string());
    } else if (preview.problem.empty()) {
        preview.problem = "the default signatures cannot be configured: no address";
    }
    return preview;
}

}  // namespace quillary::admin
