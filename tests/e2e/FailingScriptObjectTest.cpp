// A script object that fails makes the built agent's update fail, and the deployment log the
// server receives says why.

#include "tests/e2e/OnceFixture.h"

namespace quillary {
namespace {

TEST_F(OnceTest, AStoreTheScriptObjectCannotUseFailsTheUpdate) {
    const int port = startServer();
    // A fixed address, so that the request is made although the store cannot name the account.
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
             "\nUserEmailAddress=alice@example.com\n");
    struct Case {
        const char* what;
        std::function<std::unique_ptr<testing::ScopedUnwritable>()> make;
        std::string says;
    };
    const std::vector<Case> cases{
        {"corrupt",
         [&] {
             writeFile(mailStore, "not a database, though it has the name");
             return nullptr;
         },
         "file is not a database"},
        {"unwritable", [&] { return std::make_unique<testing::ScopedUnwritable>(mailStore); },
         "cannot be opened for writing"},
    };
    std::size_t reportsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeMailStore("alice@example.com");
        auto unwritable = c.make();
        const std::string before = readFile(mailStore);
        std::filesystem::remove(home / "Library" / "Logs" / "Corvane Quillary Agent.log");

        EXPECT_EQ(runOnce(), 1) << readFile(root / "agent.err");
        const std::string why =
            "Error: OutlookScriptObj: the mail store " + mailStore.string() + ": " + c.says;
        EXPECT_TRUE(logged(why));
        EXPECT_TRUE(logged("Error: failed to create default new email signature"));
        EXPECT_TRUE(logged("Error: failed to create signature Alice Sales"));
        EXPECT_FALSE(logged("Created signature Alice Sales successfully"));
        EXPECT_EQ(messages().back(), "Exiting");
        EXPECT_TRUE(readFile(mailStore) == before) << "the store is left as it was";

        ASSERT_TRUE(eventually([&] { return storedReports().size() == reportsBefore + 1; }));
        reportsBefore += 1;
        bool found = false;
        for (const std::string& report : storedReports()) {
            if (report.find(why) == std::string::npos) continue;
            found = true;
            EXPECT_NE(report.find("<Result>Failure</Result>"), std::string::npos) << report;
        }
        EXPECT_TRUE(found) << "no deployment log carries the script object's error line";
    }
}

}  // namespace
}  // namespace quillary
