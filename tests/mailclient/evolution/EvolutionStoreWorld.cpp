// The Evolution store's row of the store contract: Evolution's source files as the registry
// reads them at its start (no session bus), with eight identities, each with a signature of the
// user's own. GSettings keeps the reply switch in a key file under this binary's own HOME.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "mailclient/common/IniFile.h"
#include "mailclient/evolution/AgentRecord.h"
#include "mailclient/evolution/EvolutionSettings.h"
#include "mailclient/evolution/EvolutionStore.h"
#include "tests/mailclient/StoreContract.h"
#include "tests/mailclient/evolution/NoBusSession.h"
#include "tests/support/TestSupport.h"

namespace quillary::testing {
namespace {

using mailclient::common::IniFile;
using mailclient::evolution::EvolutionSettings;
using mailclient::evolution::EvolutionStore;

// Builds an Evolution configuration on disk and reads it back, so that the store contract can be
// run against EvolutionStore. The constructor writes the sources and the user's signature, and
// open() gives stores on that same folder. defaults(), stored() and leftBehind() read the files
// and the reply switch themselves instead of asking the store, so a store that misreports its own
// work is noticed. alter() edits signature files behind the store's back. evolutionStoreRow()
// hands all this to the contract as a factory.
const std::string kOwnSignature = "0f1e2d3c4b5a";

// The initializer runs before main, and so before googletest calls SetUp. googletest owns the
// object from here on, so nothing else may delete it.
const auto* const kSession = ::testing::AddGlobalTestEnvironment(new NoBusSession);

class EvolutionWorld final : public StoreWorld {
  public:
    explicit EvolutionWorld(const std::filesystem::path& folder)
        : root_(folder), config_(folder / "evolution") {
        // An account and its identity point at each other, and a source's uid is its file name
        // without the extension. For i = 3, acc3.source has IdentityUid=id3, while id3.source has
        // Parent=acc3 and SignatureUid=own3.
        for (int i = 0; i < 8; ++i) {
            const std::string n = std::to_string(i);
            writeFile(sources() / ("acc" + n + ".source"),
                      "[Data Source]\nDisplayName=acc" + n +
                          "\nEnabled=true\nParent=\n\n[Mail Account]\nBackendName=none\n"
                          "IdentityUid=id" +
                          n + "\n");
            writeFile(sources() / ("id" + n + ".source"),
                      "# the user's note\n[Data Source]\nDisplayName=" + address(i) +
                          "\nEnabled=true\nParent=acc" + n +
                          "\n\n[Mail Identity]\nAddress=" + address(i) +
                          "\nName=User\nSignatureUid=" + (i == 0 ? kOwnSignature : "own" + n) +
                          "\n");
        }
        // Only identity 0's signature is written out; own1 to own7 are just uids in the
        // identities. A signature is two files with the same uid: its description in sources and
        // its content in signatures.
        writeFile(sources() / (kOwnSignature + ".source"),
                  "[Data Source]\nDisplayName=Mine\nEnabled=true\nParent=\n\n"
                  "[Mail Signature]\nMimeType=text/html\n");
        writeFile(config_ / "signatures" / kOwnSignature, "<i>my own</i>");
        // The switch is kept in GSettings and not in this folder, so a value set through an
        // earlier world would otherwise carry over. EXPECT is used because a googletest ASSERT
        // cannot return from a constructor.
        EXPECT_TRUE(EvolutionSettings::setFlag(EvolutionSettings::kMailSchema,
                                               EvolutionSettings::kSignatureInNewOnly, false));
    }

    std::unique_ptr<mailclient::MailClientStore> open(
        mailclient::MailClientStore::Notes notes) override {
        return std::make_unique<EvolutionStore>(config_, std::move(notes));
    }
    std::map<std::string, std::string> scriptObjectEnvironment() const override {
        // XDG_CONFIG_HOME gets the parent folder, because config_ is already its evolution
        // subfolder.
        return {{"QUILLARY_MAILCLIENT", "evolution"}, {"XDG_CONFIG_HOME", root_.string()}};
    }
    std::string address(int i) const override {
        return "user" + std::to_string(i) + "@example.com";
    }
    ClientDefaults defaults(const std::string& address) const override {
        // The question mark survives when none of the eight identities has the address or its file
        // cannot be read, and the result is then "own:?" instead of an empty default.
        std::string uid = "?";
        for (int i = 0; i < 8; ++i)
            if (this->address(i) == address)
                if (auto keys = IniFile::read(sources() / ("id" + std::to_string(i) + ".source"),
                                              IniFile::Dialect::keyFile))
                    uid = keys->value("Mail Identity", "SignatureUid").value_or("");
        // The prefix "own:" marks a signature that is not the agent's: identity 0 starts out as
        // "own:0f1e2d3c4b5a". The loop below replaces it with the plain name once a stored
        // signature has that uid.
        std::string newMessage = uid == "none" || uid.empty() ? "" : "own:" + uid;
        for (const auto& [name, content] : stored())
            if (EvolutionStore::signatureUid(name) == uid) newMessage = name;
        const bool newOnly = EvolutionSettings::flag(EvolutionSettings::kMailSchema,
                                                     EvolutionSettings::kSignatureInNewOnly)
                                 .value_or(false);
        // With the switch on, replies get nothing; with it off or unset, they get whatever new
        // messages get.
        return {newMessage, newOnly ? "" : newMessage};
    }
    std::map<std::string, std::string> stored() const override {
        std::map<std::string, std::string> all;
        std::error_code error;
        // The directory iterator below would throw on a missing folder, so that case ends here
        // with an empty map.
        if (!std::filesystem::is_directory(sources(), error)) return all;
        const auto file = config_ / EvolutionStore::kAgentFolderName / "Identities.ini";
        mailclient::evolution::AgentRecord record;
        if (std::filesystem::exists(file))
            if (auto loaded = mailclient::evolution::AgentRecord::load(file)) record = *loaded;
        for (const auto& entry : std::filesystem::directory_iterator(sources())) {
            const std::string uid = entry.path().stem().string();
            // The prefix tells the agent's signatures from the user's sources, so acc0, id0 and
            // the user's own signature are skipped.
            if (!uid.starts_with("corvane-quillary-")) continue;
            auto keys = IniFile::read(entry.path(), IniFile::Dialect::keyFile);
            // Broken files still produce an entry, named "?" or "unreadable" with the uid, so that
            // a comparison shows them instead of passing over them.
            std::string name = keys ? keys->value("Data Source", "DisplayName").value_or("?")
                                    : "unreadable " + uid;
            // A shortened display name: the full one is in the agent's record.
            if (auto full = record.names.find(uid); full != record.names.end()) name = full->second;
            const auto content = config_ / "signatures" / uid;
            all.emplace(name,
                        std::filesystem::exists(content) ? readFile(content) : "(no content)");
        }
        return all;
    }
    void alter(const std::string& name, std::optional<std::string> content) override {
        const std::string uid = EvolutionStore::signatureUid(name);
        if (content) {
            writeFile(config_ / "signatures" / uid, *content);
        } else {
            // Both files go, and removing one that does not exist is no error. The agent's record
            // is left as it was, as when another program deletes a signature.
            std::filesystem::remove(sources() / (uid + ".source"));
            std::filesystem::remove(config_ / "signatures" / uid);
        }
    }
    std::string leftBehind() const override {
        std::string left;
        // The lock file may stay; any other file in the agent's folder is listed, so an empty
        // string means that nothing is left.
        for (const auto& [file, content] : filesUnder(config_ / EvolutionStore::kAgentFolderName))
            if (file != ".lock") left += file + "; ";
        return left;
    }

  private:
    std::filesystem::path sources() const { return config_ / "sources"; }

    std::filesystem::path root_;
    std::filesystem::path config_;
};

}  // namespace

StoreRow evolutionStoreRow() {
    // The text at the end agrees with defaults(), where the reply signature is either the
    // new-message one or empty.
    return {.name = "Evolution",
            .make = [](const std::filesystem::path& folder) -> std::unique_ptr<StoreWorld> {
                return std::make_unique<EvolutionWorld>(folder);
            },
            .repliesFollowNewMessages =
                "Evolution has one signature per identity, and one switch for every identity's "
                "replies and forwards: they get the new-message signature or none"};
}

}  // namespace quillary::testing
