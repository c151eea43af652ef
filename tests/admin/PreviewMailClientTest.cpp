// The preview of the mail client that --dry-run runs an update on, over the in-process fake.

#include <gtest/gtest.h>

#include <set>

#include "admin/PreviewMailClient.h"
#include "mailclient/ScriptObjectWire.h"
#include "outlook/testing/FakeOutlook.h"

namespace quillary::admin {
namespace {

using Plan = PreviewMailClient::Plan;

// The preview refers to the fake below, so a test can alter outlook while the preview is in use.
// outlook is declared first because preview is built from it.
class PreviewMailClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        outlook.signatures = {{"Kept", "<p>kept</p>"},
                              {"Changed", "<p>old</p>"},
                              {"Gone", "<p>gone</p>"},
                              {"Accent", "<p>Caf\u00e9</p>"}};
    }
    // Only read selectors may reach the mail client.
    void expectOnlyReads() const {
        // A selector missing from the table fails here as well as one that writes.
        for (const auto& selector : outlook.selectors()) {
            auto known = scriptwire::findSelector(selector);
            EXPECT_TRUE(known && known->readOnly) << selector;
        }
    }

    testing::FakeOutlook outlook;
    PreviewMailClient preview{outlook};
};

TEST_F(PreviewMailClientTest, WritesStayHereAndLaterReadsSeeThem) {
    const auto original = outlook.signatures;
    auto script = preview.makeScriptObject();
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->getVersion(), outlook.version);
    EXPECT_EQ(script->getDefaultAccount(), outlook.account);

    script->createSignature("Changed", "<p>new</p>");
    script->createSignature("Kept", "<p>kept</p>");
    script->createSignature("Accent", "<p>Cafe\u0301</p>");  // the same text, decomposed
    script->createSignature("New", "<p>new</p>");
    script->deleteSignature("Gone");
    script->deleteSignature("Never there");
    EXPECT_EQ(script->getSignature("Changed"), "<p>new</p>");
    EXPECT_EQ(script->getSignature("Gone"), "");
    EXPECT_EQ(script->getSignature("Untouched"), "");
    // Added straight to the fake after an empty read: the value must come through, so the earlier
    // empty answer was not kept.
    outlook.signatures["Untouched"] = "<p>u</p>";
    EXPECT_EQ(preview.makeScriptObject()->getSignature("Untouched"), "<p>u</p>")
        << "what was not written is read from the mail client";
    script->applySignaturesFor(outlook.account);

    // The names come in the order in which they were first written or deleted. Accent is left
    // because a composed and a decomposed accent are the same text, and "Never there" is missing
    // because deleting an unknown name changes nothing.
    const std::vector<PreviewMailClient::Change> expected = {{"Changed", Plan::change},
                                                             {"Kept", Plan::leave},
                                                             {"Accent", Plan::leave},
                                                             {"New", Plan::create},
                                                             {"Gone", Plan::remove}};
    EXPECT_EQ(preview.changes(), expected);
    EXPECT_FALSE(preview.removesAll());
    EXPECT_EQ(preview.withheld(), std::vector<std::string>{"applySignaturesFor:"});
    // The test itself added this entry, so it has to go before the fake is compared with its first
    // state.
    outlook.signatures.erase("Untouched");
    EXPECT_EQ(outlook.signatures, original);
    expectOnlyReads();
}

TEST_F(PreviewMailClientTest, EveryReadOnlySelectorAndNoOtherReachesTheMailClient) {
    auto script = preview.makeScriptObject();
    ASSERT_NE(script, nullptr);
    script->getVersion();
    script->getDefaultAccount();
    script->getSignature("Kept");
    script->createSignature("Kept", "<p>other</p>");
    script->deleteSignature("Gone");
    script->deleteSignatures();
    script->applySignaturesFor(outlook.account);
    script->applyNoneSignaturesFor(outlook.account);
    script->applyDefaultNewSignatureFor(outlook.account);
    script->applyNoneDefaultNewSignatureFor(outlook.account);
    script->applyDefaultReplySignatureFor(outlook.account);
    script->applyNoneDefaultReplySignatureFor(outlook.account);
    std::set<std::string> readOnly;
    for (const auto& selector : scriptwire::kSelectors)
        if (selector.readOnly) readOnly.emplace(selector.name);
    const auto sent = outlook.selectors();
    // Comparing sets ignores order and repeats and checks both directions: a write that got
    // through would be extra, and a read the preview answered by itself would be lacking.
    EXPECT_EQ(std::set<std::string>(sent.begin(), sent.end()), readOnly);
}

TEST_F(PreviewMailClientTest, RemovingEverythingHidesWhatIsNotWrittenAgain) {
    auto script = preview.makeScriptObject();
    script->createSignature("Changed", "<p>first</p>");
    script->deleteSignatures();
    EXPECT_EQ(script->getSignature("Kept"), "");
    EXPECT_EQ(script->getSignature("Changed"), "") << "an earlier write is removed too";
    script->createSignature("Kept", "<p>kept</p>");
    script->deleteSignature("Gone");

    EXPECT_TRUE(preview.removesAll());
    // Changed was written and then swept away with the rest, so it ends as a removal. Kept is
    // removed too but written again with its old content, which leaves it as it was. Accent is
    // gone as well, yet only removesAll() tells that, as no call named it.
    const std::vector<PreviewMailClient::Change> expected = {
        {"Changed", Plan::remove}, {"Kept", Plan::leave}, {"Gone", Plan::remove}};
    EXPECT_EQ(preview.changes(), expected);
    EXPECT_EQ(outlook.signatures.size(), 4u);
    expectOnlyReads();
}

TEST_F(PreviewMailClientTest, AnUnreachableMailClientStaysUnreachable) {
    // The preview has to hand on the null object instead of standing in for a mail client that is
    // not there.
    outlook.reachable = false;
    EXPECT_EQ(preview.makeScriptObject(), nullptr);
    EXPECT_TRUE(preview.changes().empty());
}

}  // namespace
}  // namespace quillary::admin
