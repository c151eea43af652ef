// The sandbox store's row of the store contract: an SQLite file another program seeded.

#include "mailclient/sandbox/SandboxMailStore.h"
#include "tests/mailclient/StoreContract.h"
#include "tests/mailclient/StoreDatabase.h"

namespace quillary::testing {
namespace {

class SandboxWorld final : public StoreWorld {
  public:
    explicit SandboxWorld(const std::filesystem::path& folder)
        : file_(folder / "Corvane" / "Quillary Agent" / "MailStore.sqlite"), database_(file_) {
        database_.create("16.78", address(0));
    }

    std::unique_ptr<mailclient::MailClientStore> open(mailclient::MailClientStore::Notes) override {
        return std::make_unique<mailclient::sandbox::SandboxMailStore>(file_);
    }
    std::map<std::string, std::string> scriptObjectEnvironment() const override {
        return {{"QUILLARY_MAILCLIENT", "sandbox"}, {"QUILLARY_MAILSTORE", file_.string()}};
    }
    std::string address(int i) const override {
        return "user" + std::to_string(i) + "@example.com";
    }
    ClientDefaults defaults(const std::string& address) const override {
        auto rows = database_.defaults(address);
        return {rows["new"], rows["reply"]};
    }
    std::map<std::string, std::string> stored() const override { return database_.signatures(); }
    void alter(const std::string& name, std::optional<std::string> content) override {
        if (content)
            database_.setSignature(name, *content);
        else
            database_.execute("DELETE FROM signatures WHERE name = '" + name + "'");
    }
    std::string damage() const override {
        const std::string integrity = database_.integrity();
        return integrity == "ok" ? "" : integrity;
    }
    std::string leftBehind() const override { return {}; }  // the store is all there is

  private:
    std::filesystem::path file_;
    StoreDatabase database_;
};

}  // namespace

StoreRow sandboxStoreRow() {
    return {.name = "Sandbox",
            .make = [](const std::filesystem::path& folder) -> std::unique_ptr<StoreWorld> {
                return std::make_unique<SandboxWorld>(folder);
            },
            .keepsNoOwnDefaults =
                "the sandbox store has no mail client behind it whose own "
                "signatures could come back: none is none",
            .deletingKeepsDefaults =
                "the sandbox store's defaults are names another program "
                "reads; deleting signatures leaves them as they are",
            .unknownAddress = StoreRow::UnknownAddress::appliesToAny,
            .unknownAddressWhy =
                "the sandbox store has no identities: it keeps defaults for any "
                "address"};
}

}  // namespace quillary::testing
