// The KMail store's row of the store contract: an identities file as KMail leaves it, with eight
// identities, each with a signature of the user's own (inline, HTML or plain, or a file).

#include "mailclient/kmail/KMailIdentities.h"
#include "mailclient/kmail/KMailStore.h"
#include "mailclient/kmail/SignatureLibrary.h"
#include "tests/mailclient/StoreContract.h"
#include "tests/support/TestSupport.h"

namespace quillary::testing {
namespace {

namespace kmail = mailclient::kmail;

// Writes a KMail identities file into a folder it is given and answers the store contract's
// questions from the files on disk. The store it opens works on the same two folders; defaults and
// stored read the files again on each call, so they report what was written and not what a store
// object remembers. Signatures of the user's own come back with the prefix own:, which sets them
// apart from the names of the agent's signatures. The object itself keeps nothing but the two
// paths.
class KMailWorld final : public StoreWorld {
  public:
    explicit KMailWorld(const std::filesystem::path& folder)
        : config_(folder / "config"), cache_(folder / "cache") {
        std::string text = "[General]\nDefault Identity=100\n";
        for (int i = 0; i < 8; ++i) {
            const std::string n = std::to_string(i);
            text += "\n[Identity #" + n + "]\nEmail Address=" + address(i) + "\nIdentity=User " +
                    n + "\nuoid=" + std::to_string(100 + i) + "\n";
            // Identity 1 signs from a file; of the others, 0, 2, 4 and 6 have HTML signatures and
            // 3, 5 and 7 plain ones.
            if (i == 1)
                text += "Signature File=/home/user/own.sig\nSignature Type=file\n";
            else
                text += "Inline Signature=<b>my own " + n +
                        "</b>\nInlined Html=" + (i % 2 == 0 ? "true" : "false") +
                        "\nSignature Type=inline\n";
        }
        writeFile(kmail::identitiesFile(config_), text);
    }

    std::unique_ptr<mailclient::MailClientStore> open(
        mailclient::MailClientStore::Notes notes) override {
        return std::make_unique<kmail::KMailStore>(config_, cache_, std::move(notes));
    }
    std::map<std::string, std::string> scriptObjectEnvironment() const override {
        // No session bus: the store writes the file and says that a running KMail sees it later.
        return {{"QUILLARY_MAILCLIENT", "kmail"},
                {"XDG_CONFIG_HOME", config_.string()},
                {"XDG_CACHE_HOME", cache_.string()},
                {"DBUS_SESSION_BUS_ADDRESS", ""},
                {"XDG_RUNTIME_DIR", ""}};
    }
    std::string address(int i) const override {
        return "user" + std::to_string(i) + "@example.com";
    }
    // What KMail's composer would use: the identity's one signature, for replies too.
    ClientDefaults defaults(const std::string& address) const override {
        const auto file = kmail::parseKConfig(readFile(kmail::identitiesFile(config_)));
        const auto identities = kmail::identitiesWithAddress(file, address);
        // An address without an identity gets empty defaults; when several identities share it,
        // the first one counts.
        if (identities.empty()) return {};
        const std::string& group = identities.front().group;
        const auto key = [&](std::string_view name) { return file.value(group, name); };
        std::string signature;
        // Only a literal false or disabled leaves the signature empty; a missing Signature
        // Enabled, as in the file the constructor writes, counts as enabled.
        if (key("Signature Enabled") == "false" || key("Signature Type") == "disabled") {
        } else if (key("Signature Type") == "file") {
            signature = "own:file:" + key("Signature File").value_or("");
        } else if (auto inline_ = key("Inline Signature")) {
            signature = "own:" + *inline_;
            // The agent's when its record names the signature it wrote there.
            const auto record = recordOf(identities.front().uoid);
            // The agent's name is reported only while the inline text is exactly what the record
            // says was applied and is marked as HTML. Otherwise it stays the user's: user0 starts
            // as own:<b>my own 0</b>.
            if (record.second && *record.second == *inline_ && key("Inlined Html") == "true")
                signature = record.first;
        }
        return {signature, signature};
    }
    std::map<std::string, std::string> stored() const override {
        auto all = library().all();
        // A failed read becomes an entry of its own, so it cannot pass for a store without
        // signatures.
        if (!all) return {{"unreadable", all.error().describe()}};
        return {all->begin(), all->end()};
    }
    void alter(const std::string& name, std::optional<std::string> content) override {
        auto signatures = library();
        // An empty string is still content and is written; only nullopt removes the signature.
        if (content)
            (void)signatures.write(name, *content);
        else
            (void)signatures.remove(name);
    }
    std::string leftBehind() const override {
        std::string left;
        for (const auto& [file, content] : filesUnder(config_ / "Corvane Quillary Agent"))
            left += file + "; ";
        // An empty folder has no files to list, so the folder is looked for separately.
        if (std::filesystem::exists(config_ / "Corvane Quillary Agent"))
            left += "the agent's folder; ";
        if (std::filesystem::exists(config_ / "emailidentities.lock")) left += "KConfig's lock";
        return left;
    }

  private:
    kmail::SignatureLibrary library() const {
        return kmail::SignatureLibrary(config_ / "Corvane Quillary Agent" / "KMail" / "Signatures");
    }
    // The name and the content the agent's record says it gave identity `uoid`.
    std::pair<std::string, std::optional<std::string>> recordOf(const std::string& uoid) const {
        const auto file = config_ / "Corvane Quillary Agent" / "KMail" / "Identities";
        if (!std::filesystem::exists(file)) return {};
        const auto record = kmail::parseKConfig(readFile(file));
        // A missing Applied stays nullopt while a missing name becomes empty, so defaults does not
        // take an unrecorded identity's signature for the agent's, even if the inline text is
        // empty.
        return {record.value(uoid, "Signature").value_or(""), record.value(uoid, "Applied")};
    }

    std::filesystem::path config_;
    std::filesystem::path cache_;
};

}  // namespace

StoreRow kmailStoreRow() {
    return {.name = "KMail",
            .make = [](const std::filesystem::path& folder) -> std::unique_ptr<StoreWorld> {
                return std::make_unique<KMailWorld>(folder);
            },
            .repliesFollowNewMessages =
                "KMail has one signature per identity, and its only rule for replies is for "
                "every identity: they get the new-message signature",
            .repliesNeverWithout =
                "KMail's only rule against signatures on replies is for every identity and "
                "drops new-message signatures too, so the store leaves it alone"};
}

}  // namespace quillary::testing
