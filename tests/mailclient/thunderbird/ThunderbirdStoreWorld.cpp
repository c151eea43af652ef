// The Thunderbird store's row of the store contract: a profile as Thunderbird leaves it, with
// eight identities, each with a signature of the user's own.

#include "mailclient/thunderbird/Prefs.h"
#include "mailclient/thunderbird/SignatureFolder.h"
#include "mailclient/thunderbird/ThunderbirdStore.h"
#include "mailclient/thunderbird/UserJsBlock.h"
#include "tests/mailclient/StoreContract.h"
#include "tests/support/TestSupport.h"

namespace quillary::testing {
namespace {

using mailclient::thunderbird::PrefMap;
using mailclient::thunderbird::PrefValue;

// Keeps no state beyond two paths: the constructor writes the starting files, and each query reads
// the disk again. What a store did is therefore judged by the files it leaves, not by what it
// reports.
class ThunderbirdWorld final : public StoreWorld {
  public:
    explicit ThunderbirdWorld(const std::filesystem::path& folder)
        : profile_(folder / "profile"), applicationIni_(folder / "application.ini") {
        std::string prefs =
            "// Mozilla User Preferences\n\n"
            "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
            "user_pref(\"mail.accountmanager.defaultaccount\", \"account1\");\n"
            "user_pref(\"mail.account.account1.identities\", "
            "\"id0,id1,id2,id3,id4,id5,id6,id7\");\n"
            "user_pref(\"mail.identity.id0.htmlSigText\", \"<b>my own</b>\");\n"
            "user_pref(\"mail.identity.id1.attach_signature\", true);\n"
            "user_pref(\"mail.identity.id1.sig_file\", \"/home/user/own.html\");\n"
            "user_pref(\"mail.identity.id1.sig_on_reply\", false);\n";
        for (int i = 0; i < 8; ++i) {
            const std::string id = "user_pref(\"mail.identity.id" + std::to_string(i) + ".";
            prefs += id + "useremail\", \"" + address(i) + "\");\n";
            // id0 and id1 got their signature prefs above; attaching a file here too would turn
            // id0 into a file signature and leave no identity with text.
            if (i >= 2)
                prefs += id + "attach_signature\", true);\n" + id + "sig_file\", \"/home/user/own" +
                         std::to_string(i) + ".html\");\n";
        }
        writeFile(profile_ / "prefs.js", prefs);
        writeFile(applicationIni_, "[App]\nName=Thunderbird\nVersion=153.9.0\n");
    }

    std::unique_ptr<mailclient::MailClientStore> open(
        mailclient::MailClientStore::Notes notes) override {
        // Each call builds a new store over the same paths, so a store opened later learns of
        // earlier work through the files.
        return std::make_unique<mailclient::thunderbird::ThunderbirdStore>(
            profile_, applicationIni_, std::move(notes));
    }
    std::map<std::string, std::string> scriptObjectEnvironment() const override {
        return {{"QUILLARY_MAILCLIENT", "thunderbird"},
                {"QUILLARY_THUNDERBIRD_PROFILE", profile_.string()},
                {"QUILLARY_THUNDERBIRD_APPLICATION_INI", applicationIni_.string()}};
    }
    std::string address(int i) const override {
        return "user" + std::to_string(i) + "@example.com";
    }
    // As Thunderbird starts: prefs.js, then user.js over it.
    ClientDefaults defaults(const std::string& address) const override {
        PrefMap prefs;
        mailclient::thunderbird::addPrefs(prefs, readIfThere(profile_ / "prefs.js"));
        mailclient::thunderbird::addPrefs(prefs, readIfThere(profile_ / "user.js"));
        // An address that matches no identity leaves this empty; the lookups then find no such
        // pref and both defaults come out empty.
        std::string id;
        for (int i = 0; i < 8; ++i)
            if (this->address(i) == address) id = "mail.identity.id" + std::to_string(i) + ".";
        // Returns nullopt for a missing pref, so each caller below decides what absence means.
        const auto value = [&](const std::string& pref) -> std::optional<PrefValue> {
            auto found = prefs.find(id + pref);
            return found == prefs.end() ? std::nullopt : std::optional(found->second);
        };
        std::string newMessage;
        // An attached file wins over htmlSigText, and a missing attach_signature counts as false
        // because nullopt never equals a value.
        if (value("attach_signature") == PrefValue(true)) {
            const auto file = value("sig_file");
            const std::string path = file ? std::get<std::string>(*file) : "";
            newMessage = "own:file:" + path;
            // A path that belongs to a stored signature is reported by that signature's name. The
            // paths are compared as text, and only signatures stored() can read take part, so a
            // pref pointing at a deleted file stays "own:file:" plus its path.
            mailclient::thunderbird::SignatureFolder signatures(folder() / "Signatures");
            for (const auto& [name, content] : stored())
                if (auto agents = signatures.fileFor(name); agents && agents->string() == path)
                    newMessage = name;
        } else if (auto text = value("htmlSigText")) {
            newMessage = "own:text:" + std::get<std::string>(*text);
        }
        // Here a missing sig_on_reply counts as true, which is why id2 to id7 sign replies as
        // well.
        const bool replies = value("sig_on_reply").value_or(PrefValue(true)) == PrefValue(true);
        return {newMessage, replies ? newMessage : ""};
    }
    std::map<std::string, std::string> stored() const override {
        mailclient::thunderbird::SignatureFolder signatures(folder() / "Signatures");
        std::map<std::string, std::string> all;
        auto names = signatures.names();
        // A folder that can't be listed becomes an entry of its own, so it can't pass for an empty
        // one.
        if (!names) return {{"unreadable", names.error().describe()}};
        for (const auto& name : *names)
            if (auto content = signatures.read(name); content && *content)
                all.emplace(name, **content);
        return all;
    }
    void alter(const std::string& name, std::optional<std::string> content) override {
        mailclient::thunderbird::SignatureFolder signatures(folder() / "Signatures");
        // Works on the file directly, without going through a store. A name that yields no path
        // changes nothing, and no content means the file is deleted.
        auto file = signatures.fileFor(name);
        if (!file) return;
        if (content)
            writeFile(*file, *content);
        else
            std::filesystem::remove(*file);
    }
    // Thunderbird does not run here, so prefs.js must hold every value of the block too.
    std::string damage() const override {
        const std::string userJs = readIfThere(profile_ / "user.js");
        const auto begin = userJs.find(mailclient::thunderbird::kUserJsBlockBegin);
        if (begin == std::string::npos) return {};
        PrefMap block;
        // The text stops before the end marker; if that marker is missing, substr runs to the end
        // of the file.
        mailclient::thunderbird::addPrefs(
            block,
            userJs.substr(begin, userJs.find(mailclient::thunderbird::kUserJsBlockEnd) - begin));
        PrefMap prefs;
        mailclient::thunderbird::addPrefs(prefs, readIfThere(profile_ / "prefs.js"));
        std::string damaged;
        // Checked in one direction only: a block pref that is missing from prefs.js or differs
        // there is named, while other prefs in prefs.js are ignored.
        for (const auto& [name, value] : block)
            if (auto found = prefs.find(name); found == prefs.end() || found->second != value)
                damaged += name + " differs in prefs.js; ";
        return damaged;
    }
    std::string leftBehind() const override {
        std::string left;
        for (const auto& [file, content] : filesUnder(folder())) left += file + "; ";
        // Checked apart from its files, so that an empty folder still counts as left behind.
        if (std::filesystem::exists(folder())) left += "the agent's folder; ";
        if (readIfThere(profile_ / "user.js").find(mailclient::thunderbird::kUserJsBlockBegin) !=
            std::string::npos)
            left += "the block in user.js";
        return left;
    }

  private:
    // Must match the folder the store writes to, or stored() and leftBehind() would look in the
    // wrong place.
    std::filesystem::path folder() const { return profile_ / "Corvane Quillary Agent"; }
    // A missing file reads as empty text; the constructor writes no user.js, so that is the normal
    // starting case.
    static std::string readIfThere(const std::filesystem::path& file) {
        return std::filesystem::exists(file) ? readFile(file) : std::string();
    }

    std::filesystem::path profile_;
    std::filesystem::path applicationIni_;
};

}  // namespace

StoreRow thunderbirdStoreRow() {
    // Constructing the world writes files, so the row holds a function and nothing touches the
    // disk until it is called with a folder.
    return {.name = "Thunderbird",
            .make = [](const std::filesystem::path& folder) -> std::unique_ptr<StoreWorld> {
                return std::make_unique<ThunderbirdWorld>(folder);
            },
            .repliesFollowNewMessages =
                "Thunderbird has one signature per identity: replies "
                "and forwards get the new-message signature or none"};
}

}  // namespace quillary::testing
