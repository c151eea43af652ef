/*
 * Drives OutlookHandler against a fake script object and checks three things together: the calls
 * it sends, the entries it logs and the values it returns. The fake records selectors with their
 * arguments and holds signatures and account defaults in memory, while the sandbox collects the
 * log. A test can make the client unreachable, so that no call gets out, or let chosen calls fail
 * after they arrive. The default account is shared state that is set once, so the fixture clears
 * it before and after each test. The last tests call canonicallyEqual() directly, the comparison
 * that decides whether two texts differ in more than their Unicode form.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "outlook/DefaultAccount.h"
#include "outlook/OutlookHandler.h"
#include "outlook/testing/FakeOutlook.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using ::testing::ElementsAre;
using testing::FakeOutlook;
using ::testing::IsEmpty;
using testing::ScriptCall;

// String copies of the handler's fixed names, usable as keys of the fake's signature map and as
// expected call arguments.
const std::string kNew(OutlookHandler::kNewEmailSignatureName);
const std::string kReply(OutlookHandler::kReplyEmailSignatureName);

// Splits the log and the recorded calls into the part a test cares about and the part before it.
// Tests in this fixture must not delete the log file, because newMessages() counts on it only
// growing.
class OutlookHandlerTest : public ::testing::Test {
  protected:
    OutlookHandlerTest() { resetDefaultAccountForTesting(); }
    ~OutlookHandlerTest() override { resetDefaultAccountForTesting(); }

    // The log messages written since the last call.
    std::vector<std::string> newMessages() {
        auto all = sandbox.logMessages();
        // Skips what earlier calls returned. After three construction entries seen is 3, so the
        // next call starts at index 3. If the log were shorter than seen, the start would lie past
        // the end.
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }

    // A handler built while the script object answers, with its construction entries and calls
    // set aside.
    OutlookHandler constructed() {
        // Construction logs and sends calls of its own, so both records are emptied after it and
        // not before.
        OutlookHandler handler(outlook);
        newMessages();
        outlook.calls.clear();
        return handler;
    }

    testing::Sandbox sandbox;
    FakeOutlook outlook;
    std::size_t seen = 0;
};

TEST_F(OutlookHandlerTest, ConstructionLogsTheVersionAndLearnsTheAccountOnce) {
    OutlookHandler first(outlook);
    EXPECT_THAT(newMessages(),
                ElementsAre("Outlook 16.0 is installed", "Getting default Outlook account name",
                            "Successfully got default Outlook account name: user@example.com"));
    // The version is asked for first, then the account; the log entries follow the same order.
    EXPECT_THAT(outlook.selectors(), ElementsAre("getVersion", "getDefaultAccount"));
    EXPECT_EQ(defaultAccount(), "user@example.com");
    EXPECT_EQ(first.newEmailDesc(), "Default New Email Signature");
    EXPECT_EQ(first.replyEmailDesc(), "Default Reply Forward Email Signature");

    // Later constructions load the scripts and log the version again but never ask again.
    outlook.account = "someone.else@example.com";
    // The fake adds to its calls, so they are cleared to show what the second construction alone
    // sends.
    outlook.calls.clear();
    OutlookHandler second(outlook);
    EXPECT_THAT(newMessages(), ElementsAre("Outlook 16.0 is installed"));
    EXPECT_THAT(outlook.selectors(), ElementsAre("getVersion"));
    // The account learned first stays, although the fake would now give another.
    EXPECT_EQ(defaultAccount(), "user@example.com");
    // Scripts are loaded once per construction, even when the account is already known.
    EXPECT_EQ(outlook.loadScriptsCount, 2);
}

TEST_F(OutlookHandlerTest, AnUnknownAccountIsAskedForAgainByTheNextConstruction) {
    // An empty answer counts as no account. It is logged as an error and not stored, which is what
    // lets the next construction ask again.
    outlook.account = "";
    OutlookHandler first(outlook);
    EXPECT_THAT(newMessages(),
                ElementsAre("Outlook 16.0 is installed", "Getting default Outlook account name",
                            "Error: cannot get default Outlook account name"));
    EXPECT_FALSE(defaultAccount().has_value());

    outlook.account = "late@example.com";
    OutlookHandler second(outlook);
    EXPECT_THAT(newMessages(),
                ElementsAre("Outlook 16.0 is installed", "Getting default Outlook account name",
                            "Successfully got default Outlook account name: late@example.com"));
    EXPECT_EQ(defaultAccount(), "late@example.com");
}

TEST_F(OutlookHandlerTest, ConstructionGoesOnWithoutTheMailClient) {
    const std::vector<std::string> expected{
        "Error: cannot get Outlook version", "Error: Cannot get Outlook version",
        "Getting default Outlook account name", "Error: cannot get default Outlook account name"};
    // An empty version answer and an unreachable script object read the same.
    outlook.version = "";
    // Both answers are emptied but the script object still responds, unlike in the second half of
    // the test.
    outlook.account = "";
    { OutlookHandler silent(outlook); }
    // Comparing both halves with the same list shows that an empty answer and a missing client
    // cannot be told apart in the log.
    EXPECT_EQ(newMessages(), expected);

    outlook.version = "16.0";
    outlook.account = "user@example.com";
    outlook.reachable = false;
    OutlookHandler handler(outlook);
    EXPECT_EQ(newMessages(), expected);
    EXPECT_FALSE(defaultAccount().has_value());
    // The scripts are loaded in both constructions, also in the one that cannot reach the client.
    EXPECT_EQ(outlook.loadScriptsCount, 2);

    outlook.reachable = true;
    // The handler was built while the client was unreachable and works as soon as it answers: a
    // failed construction leaves nothing behind that blocks later operations.
    EXPECT_TRUE(handler.createSignature("Later", "<p>later</p>"));
    EXPECT_EQ(outlook.signatures.at("Later"), "<p>later</p>");
}

// One operation with what it logs and returns, reachable and not.
struct OperationCase {
    const char* name;
    std::function<std::string(OutlookHandler&)> run;  // the result as text; "-" for none
    std::vector<std::string> success;
    std::string successResult;
    std::vector<std::string> failure;
    std::string failureResult;
    // Expected on success and also when the call fails at the script object. When the client is
    // unreachable the expected list is empty instead.
    std::vector<ScriptCall> calls;
};

// A string literal passed to text() would land in this overload, because pointer to bool is a
// standard conversion and wins over building an optional.
std::string text(bool value) { return value ? "true" : "false"; }
// The marker keeps a missing value apart from an empty string, which would otherwise both read as
// nothing.
std::string text(const std::optional<std::string>& value) { return value ? *value : "<none>"; }

TEST_F(OutlookHandlerTest, EveryOperationLogsItsEntriesAndReturnsItsValue) {
    // Quotes, a slash and spaces must reach both the log and the call unchanged, so a handler that
    // escaped or cut the name would fail here.
    const std::string name = "Sales \"EU\" / Nord";
    // The order matters, since the fake keeps its signatures from case to case. The two "needs
    // update" cases expect true because nothing is held yet; placed after
    // createDefaultNewSignature, which stores "<p>n</p>", the first of them would get false.
    const std::vector<OperationCase> cases{
        {"outlookVersion",
         [](OutlookHandler& h) { return text(h.outlookVersion()); },
         {},
         "16.0",
         {"Error: cannot get Outlook version"},
         "<none>",
         {{"getVersion", {}}}},
        {"defaultAccountName",
         [](OutlookHandler& h) { return text(h.defaultAccountName()); },
         {"Getting default Outlook account name",
          "Successfully got default Outlook account name: user@example.com"},
         "user@example.com",
         {"Getting default Outlook account name", "Error: cannot get default Outlook account name"},
         "<none>",
         {{"getDefaultAccount", {}}}},
        {"newSignatureNeedsUpdate",
         [](OutlookHandler& h) { return text(h.newSignatureNeedsUpdate("<p>n</p>")); },
         {"Default new email signature needs update: true"},
         "true",
         {"Error: cannot get default Outlook signature"},
         "true",
         {{"getSignature:", {kNew}}}},
        {"replySignatureNeedsUpdate",
         [](OutlookHandler& h) { return text(h.replySignatureNeedsUpdate("<p>r</p>")); },
         {"Default reply forward email signature needs update: true"},
         "true",
         {"Error: cannot get default Outlook signature"},
         "true",
         {{"getSignature:", {kReply}}}},
        {"createDefaultNewSignature",
         [](OutlookHandler& h) { return text(h.createDefaultNewSignature("<p>n</p>")); },
         {"Creating default new email signature",
          "Created default new email signature successfully"},
         "true",
         {"Creating default new email signature",
          "Error: failed to create default new email signature"},
         "false",
         {{"createSignature:content:", {kNew, "<p>n</p>"}}}},
        {"createDefaultReplySignature",
         [](OutlookHandler& h) { return text(h.createDefaultReplySignature("<p>r</p>")); },
         {"Creating default reply forward signature", "Created default reply forward signature"},
         "true",
         {"Creating default reply forward signature",
          "Error: failed to create default reply forward signature"},
         "false",
         {{"createSignature:content:", {kReply, "<p>r</p>"}}}},
        {"deleteDefaultNewSignature",
         [](OutlookHandler& h) {
             // The delete operations return nothing, so "-" fills the result and the log is what
             // tells success from failure.
             h.deleteDefaultNewSignature();
             return std::string("-");
         },
         {"Default new email signature deleted"},
         "-",
         {"Error: cannot delete default new email signature"},
         "-",
         {{"deleteSignature:", {kNew}}}},
        {"deleteDefaultReplySignature",
         [](OutlookHandler& h) {
             h.deleteDefaultReplySignature();
             return std::string("-");
         },
         {"Default reply forward email signature deleted"},
         "-",
         {"Error: cannot delete default reply forward email signature"},
         "-",
         {{"deleteSignature:", {kReply}}}},
        {"deleteSignatures",
         [](OutlookHandler& h) {
             // Removing the signatures is one call without arguments, not one call for each name.
             h.deleteSignatures();
             return std::string("-");
         },
         {"Removing signatures", "Email signatures removed successfully"},
         "-",
         {"Removing signatures", "Error: couldn't remove email signatures"},
         "-",
         {{"deleteSignatures", {}}}},
        {"deleteSignature",
         [&](OutlookHandler& h) {
             h.deleteSignature(name);
             return std::string("-");
         },
         {"Email signature " + name + " deleted"},
         "-",
         {"Error: cannot delete signature " + name},
         "-",
         {{"deleteSignature:", {name}}}},
        {"createSignature",
         [&](OutlookHandler& h) { return text(h.createSignature(name, "<b>x</b>")); },
         {"Creating signature " + name, "Created signature " + name + " successfully"},
         "true",
         {"Creating signature " + name, "Error: failed to create signature " + name},
         "false",
         {{"createSignature:content:", {name, "<b>x</b>"}}}},
    };
    // Each case runs three times with the same handler: answered, unreachable, and failing at the
    // script object. The last two must give the same result and the same log, and differ in
    // whether a call was recorded.
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        outlook.reachable = true;
        // The case before this one ends with a hook that fails each call. Left in place, it would
        // make this case's first run fail.
        outlook.fails = nullptr;
        OutlookHandler handler = constructed();
        EXPECT_EQ(c.run(handler), c.successResult);
        EXPECT_EQ(newMessages(), c.success);
        EXPECT_EQ(outlook.calls, c.calls);

        outlook.reachable = false;
        outlook.calls.clear();
        // The failure result is not false throughout: the "needs update" operations answer true
        // when the read fails.
        EXPECT_EQ(c.run(handler), c.failureResult);
        EXPECT_EQ(newMessages(), c.failure);
        EXPECT_THAT(outlook.calls, IsEmpty());

        // A call that reaches the script object but fails there counts the same.
        outlook.reachable = true;
        outlook.fails = [](const ScriptCall&) { return true; };
        // Copied before the run to show that a failed create or delete changes nothing in what the
        // client holds.
        const auto before = outlook.signatures;
        EXPECT_EQ(c.run(handler), c.failureResult);
        EXPECT_EQ(newMessages(), c.failure);
        // The fake records a call before it fails it, so the list is the same as on success.
        EXPECT_EQ(outlook.calls, c.calls);
        EXPECT_EQ(outlook.signatures, before);
    }
}

TEST_F(OutlookHandlerTest, AFailedCallIsReportedWhateverTheAnswerWouldHaveBeen) {
    // Even with content equal to what is held, a failed read means "write it".
    outlook.signatures[kNew] = "<p>n</p>";
    OutlookHandler handler = constructed();
    outlook.fails = [](const ScriptCall& call) { return call.selector == "getSignature:"; };
    EXPECT_TRUE(handler.newSignatureNeedsUpdate("<p>n</p>"));
    EXPECT_THAT(newMessages(), ElementsAre("Error: cannot get default Outlook signature"));

    // Only the chosen call fails; the rest of the bridge goes on.
    outlook.fails = [](const ScriptCall& call) { return call.arguments.at(0) == "B"; };
    // The hook looks at the first argument with at(0), which throws for a call without arguments.
    // It suits the creations here, which pass the name first.
    EXPECT_TRUE(handler.createSignature("A", "a"));
    EXPECT_FALSE(handler.createSignature("B", "b"));
    EXPECT_TRUE(handler.createSignature("C", "c"));
    // B is missing while C, created after it, is there: one failure does not stop later
    // operations.
    EXPECT_EQ(outlook.signatures,
              (std::map<std::string, std::string>{{kNew, "<p>n</p>"}, {"A", "a"}, {"C", "c"}}));
}

TEST_F(OutlookHandlerTest, CreatingAnExistingSignatureReplacesItsContent) {
    OutlookHandler handler = constructed();
    EXPECT_TRUE(handler.createSignature("Team", "<p>old</p>"));
    EXPECT_TRUE(handler.createSignature("Team", "<p>new</p>"));
    // Comparing the whole map shows that the second creation left one entry and not two.
    EXPECT_EQ(outlook.signatures, (std::map<std::string, std::string>{{"Team", "<p>new</p>"}}));
}

// One comparison of held and given text. An empty held means the client has no signature of that
// name, which is not the same as a failed read.
struct NeedsUpdateCase {
    const char* what;
    std::optional<std::string> held;  // what the mail client holds under the fixed name
    std::string given;
    bool differs;
};

TEST_F(OutlookHandlerTest, NeedsUpdateComparesUnderCanonicalEquivalence) {
    // Canonical equivalence makes U+00E9 equal to e followed by U+0301, and lets marks of
    // different classes, such as a dot below and a dot above, come in either order. The ligature
    // U+FB01 has just a compatibility mapping to "fi", so it differs. Bytes that are not UTF-8
    // count as they stand: "e\xcc" must not pass for "e". A missing signature compares like an
    // empty text, so nothing held and nothing given needs no update.
    const std::vector<NeedsUpdateCase> cases{
        {"identical", "<p>Grüße</p>", "<p>Grüße</p>", false},
        {"composed against decomposed", "Jos\u00e9 M\u00fcller", "Jose\u0301 Mu\u0308ller", false},
        {"marks in another canonical order", "a\u0323\u0307", "a\u0307\u0323", false},
        {"Hangul syllable against its jamo", "\uD55C", "\u1112\u1161\u11AB", false},
        {"different text", "<p>Hi</p>", "<p>Ho</p>", true},
        {"only trailing white space differs", "<p>Hi</p>", "<p>Hi</p>\n", true},
        {"compatibility form is not canonical", "\uFB01le", "file", true},
        {"nothing held", std::nullopt, "<p>Hi</p>", true},
        {"nothing held, nothing given", std::nullopt, "", false},
        {"identical invalid UTF-8", "bad \xff\xfe", "bad \xff\xfe", false},
        {"different invalid UTF-8", "bad \xff\xfe", "bad \xff\xfd", true},
        {"invalid held, valid given", "e\xcc", "e", true},
        {"valid held, cut-off sequence given", "e\xcc\x81", "e\xcc", true},
    };
    // Lets the same cases run through both methods. The name is a reference, so it must refer to a
    // string that outlives the table, as kNew and kReply do.
    struct Kind {
        const std::string& name;
        bool (OutlookHandler::*test)(std::string_view);
        std::string prefix;
    };
    const Kind kinds[] = {
        {kNew, &OutlookHandler::newSignatureNeedsUpdate,
         "Default new email signature needs update: "},
        {kReply, &OutlookHandler::replySignatureNeedsUpdate,
         "Default reply forward email signature needs update: "},
    };
    OutlookHandler handler = constructed();
    for (const Kind& kind : kinds) {
        for (const NeedsUpdateCase& c : cases) {
            SCOPED_TRACE(kind.prefix + c.what);
            // Leaves at most the one name this method should read. A method that looked up the
            // other name would find nothing and fail the cases that expect equality.
            outlook.signatures.clear();
            if (c.held) outlook.signatures[kind.name] = *c.held;
            // Calls the method through the member pointer held in the table.
            EXPECT_EQ((handler.*kind.test)(c.given), c.differs);
            EXPECT_THAT(newMessages(), ElementsAre(kind.prefix + (c.differs ? "true" : "false")));
        }
    }
}

TEST(CanonicalEquality, SurvivesLargeAndHostileInput) {
    // The two texts share 1048576 letters and differ in form at the very end, so the comparison
    // has to get through the long common part and still treat the accent as equal.
    std::string big(1 << 20, 'a');
    big += "e\u0301";
    std::string bigComposed(1 << 20, 'a');
    bigComposed += "\u00e9";
    EXPECT_TRUE(canonicallyEqual(big, bigComposed));
    // The length is given because a plain literal would end at the nul. The ten bytes are three
    // letters, the nul and six letters.
    EXPECT_TRUE(canonicallyEqual(std::string("nul\0inside", 10), std::string("nul\0inside", 10)));
    // ED A0 80 would encode a surrogate, which UTF-8 does not allow, and EF BF BD is U+FFFD. They
    // would come out equal if invalid bytes were replaced by U+FFFD before comparing.
    EXPECT_FALSE(canonicallyEqual(std::string("\xed\xa0\x80", 3), "\xef\xbf\xbd"));  // surrogate
}

// One pair of actions with what it must log, send and leave behind. In the defaults an empty
// string means the default was removed, which differs from the "?" of a side that was not touched.
struct AutomationCase {
    SignatureAction newAction;
    SignatureAction replyAction;
    std::vector<std::string> steps;  // log entries between the first and the last
    std::vector<std::string> selectors;
    FakeOutlook::Defaults defaults;  // the account's defaults afterwards ("?" for untouched)
};

TEST_F(OutlookHandlerTest, AutomationFollowsTheDecisionTable) {
    using enum SignatureAction;
    const std::string setBoth = "Automation will set both signatures";
    const std::string removeBoth = "Automation will remove both signatures";
    const std::string setNew = "Automation will set new signature";
    const std::string removeNew = "Automation will remove new signature";
    const std::string setReply = "Automation will set reply signature";
    const std::string removeReply = "Automation will remove reply signature";
    // Covers the 16 pairs of the four actions. The same change on both sides goes out as one
    // combined call; set on one side and remove on the other goes out as two, the new signature
    // first. The actions undefined and dontchange behave alike and add no step.
    const std::vector<AutomationCase> cases{
        {change, change, {setBoth}, {"applySignaturesFor:"}, {kNew, kReply}},
        {clear, clear, {removeBoth}, {"applyNoneSignaturesFor:"}, {"", ""}},
        {change,
         clear,
         {setNew, removeReply},
         {"applyDefaultNewSignatureFor:", "applyNoneDefaultReplySignatureFor:"},
         {kNew, ""}},
        {clear,
         change,
         {removeNew, setReply},
         {"applyNoneDefaultNewSignatureFor:", "applyDefaultReplySignatureFor:"},
         {"", kReply}},
        {change, undefined, {setNew}, {"applyDefaultNewSignatureFor:"}, {kNew, "?"}},
        {change, dontchange, {setNew}, {"applyDefaultNewSignatureFor:"}, {kNew, "?"}},
        {clear, undefined, {removeNew}, {"applyNoneDefaultNewSignatureFor:"}, {"", "?"}},
        {clear, dontchange, {removeNew}, {"applyNoneDefaultNewSignatureFor:"}, {"", "?"}},
        {undefined, change, {setReply}, {"applyDefaultReplySignatureFor:"}, {"?", kReply}},
        {dontchange, change, {setReply}, {"applyDefaultReplySignatureFor:"}, {"?", kReply}},
        {undefined, clear, {removeReply}, {"applyNoneDefaultReplySignatureFor:"}, {"?", ""}},
        {dontchange, clear, {removeReply}, {"applyNoneDefaultReplySignatureFor:"}, {"?", ""}},
        {undefined, undefined, {}, {}, {"?", "?"}},
        {undefined, dontchange, {}, {}, {"?", "?"}},
        {dontchange, undefined, {}, {}, {"?", "?"}},
        {dontchange, dontchange, {}, {}, {"?", "?"}},
    };
    OutlookHandler handler = constructed();
    for (const AutomationCase& c : cases) {
        SCOPED_TRACE(std::string(toString(c.newAction)) + ", " + toString(c.replyAction));
        outlook.calls.clear();
        outlook.makeScriptObjectCount = 0;
        // The address the signatures were fetched for, not the default account's.
        outlook.defaults = {{"alice@work.example", {"?", "?"}}};
        // A pair without steps also succeeds: it logs the first and last entries and sends
        // nothing.
        EXPECT_TRUE(
            handler.applyDefaultSignatures(c.newAction, c.replyAction, "alice@work.example"));
        std::vector<std::string> expected{"Applying default signature"};
        expected.insert(expected.end(), c.steps.begin(), c.steps.end());
        expected.push_back("Applied default signatures successfully");
        EXPECT_EQ(newMessages(), expected);
        EXPECT_EQ(outlook.selectors(), c.selectors);
        for (const ScriptCall& call : outlook.calls)
            EXPECT_THAT(call.arguments, ElementsAre("alice@work.example"));
        EXPECT_EQ(outlook.defaults.at("alice@work.example"), c.defaults);
        // One script object per operation, however many selectors it sends.
        EXPECT_EQ(outlook.makeScriptObjectCount, 1);
    }
}

TEST_F(OutlookHandlerTest, AutomationSendsEveryStepAndFailsWhenOneFailed) {
    using enum SignatureAction;
    OutlookHandler handler = constructed();
    // Fails the first of the two steps, to show that the second is still sent.
    outlook.fails = [](const ScriptCall& call) {
        return call.selector == "applyDefaultNewSignatureFor:";
    };
    // The result is false although the second step worked, so false does not mean that nothing
    // changed.
    EXPECT_FALSE(handler.applyDefaultSignatures(change, clear, "user@example.com"));
    EXPECT_THAT(
        newMessages(),
        ElementsAre("Applying default signature", "Automation will set new signature",
                    "Automation will remove reply signature", "Error: failed to apply signatures"));
    EXPECT_THAT(outlook.selectors(),
                ElementsAre("applyDefaultNewSignatureFor:", "applyNoneDefaultReplySignatureFor:"));
    // The step that did go out took effect.
    EXPECT_EQ(outlook.defaults.at("user@example.com").reply, "");

    // A failing last step fails the whole as well.
    outlook.fails = [](const ScriptCall& call) {
        return call.selector == "applyNoneDefaultReplySignatureFor:";
    };
    EXPECT_FALSE(handler.applyDefaultSignatures(change, clear, "user@example.com"));
    EXPECT_THAT(
        newMessages(),
        ElementsAre("Applying default signature", "Automation will set new signature",
                    "Automation will remove reply signature", "Error: failed to apply signatures"));

    // The combined call has no second step to fall back on; its failure alone fails the operation.
    outlook.fails = [](const ScriptCall& call) { return call.selector == "applySignaturesFor:"; };
    EXPECT_FALSE(handler.applyDefaultSignatures(change, change, "user@example.com"));
    EXPECT_THAT(newMessages(),
                ElementsAre("Applying default signature", "Automation will set both signatures",
                            "Error: failed to apply signatures"));
}

// A provider that opens sessions over the fake and counts them.
class SessionProvider final : public ScriptObjectProvider {
  public:
    // Stands for one open session. It counts itself in the provider's open through a reference, so
    // the provider must outlive its sessions.
    class Session final : public ScriptObjectProvider {
      public:
        Session(FakeOutlook& fake, int& open) : fake_(fake), open_(open) { ++open_; }
        ~Session() override { --open_; }
        std::unique_ptr<AppleScriptProtocol> makeScriptObject() override {
            // Counts the script objects requested through this session, which the test compares
            // with the number of operations.
            ++made;
            return fake_.makeScriptObject();
        }
        int made = 0;

      private:
        FakeOutlook& fake_;
        int& open_;
    };

    explicit SessionProvider(FakeOutlook& fake) : fake_(fake) {}
    void loadScripts() override { fake_.loadScripts(); }
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override {
        // Reports a failure without stopping the test, and the null result keeps the bypassing
        // call from reaching the fake.
        ADD_FAILURE() << "the handler asked the provider, not its session";
        return nullptr;
    }
    std::unique_ptr<ScriptObjectProvider> openSession() override {
        auto session = std::make_unique<Session>(fake_, open);
        // Ownership goes to the caller. This plain pointer just lets the test read the count, and
        // it dangles once the session's handler is gone.
        last = session.get();
        return session;
    }
    int open = 0;
    Session* last = nullptr;

  private:
    FakeOutlook& fake_;
};

TEST_F(OutlookHandlerTest, EveryOperationGoesThroughTheSessionOfItsHandler) {
    // Declared outside the block so that it outlives both handlers and can still be asked for its
    // count afterwards.
    SessionProvider provider(outlook);
    {
        OutlookHandler handler(provider);
        EXPECT_EQ(provider.open, 1);
        EXPECT_EQ(outlook.loadScriptsCount, 1);
        EXPECT_TRUE(handler.createSignature("A", "a"));
        handler.deleteSignature("A");
        EXPECT_TRUE(handler.applyDefaultSignatures(SignatureAction::change, SignatureAction::change,
                                                   "user@example.com"));
        // Five script objects: the version and the account during construction, then create,
        // delete and apply. This has to be read before the second handler is built, because that
        // points last at a new session.
        EXPECT_EQ(provider.last->made, 5) << "version, account and three operations";
        OutlookHandler second(provider);
        EXPECT_EQ(provider.open, 2) << "each handler has a session of its own";
    }
    EXPECT_EQ(provider.open, 0) << "a session ends with its handler";
}

TEST_F(OutlookHandlerTest, AutomationNeedsTheScriptObjectAndAnAddress) {
    OutlookHandler handler = constructed();
    // Without an address the operation fails before a step is announced or a call is sent, though
    // the client is reachable.
    EXPECT_FALSE(
        handler.applyDefaultSignatures(SignatureAction::change, SignatureAction::change, ""));
    EXPECT_THAT(newMessages(),
                ElementsAre("Applying default signature", "Error: failed to apply signatures"));
    EXPECT_THAT(outlook.calls, IsEmpty());

    outlook.reachable = false;
    EXPECT_FALSE(handler.applyDefaultSignatures(SignatureAction::change, SignatureAction::clear,
                                                "user@example.com"));
    // No "Automation will ..." line appears, so the script object is obtained before the steps are
    // logged.
    EXPECT_THAT(newMessages(),
                ElementsAre("Applying default signature", "Error: failed to apply signatures"));
}

TEST_F(OutlookHandlerTest, DefaultAccountIsSetOnlyOnceAndNeverToEmpty) {
    // An empty address is refused and does not use up the one chance to set the account, as the
    // next successful call shows.
    EXPECT_FALSE(setDefaultAccount(""));
    EXPECT_FALSE(defaultAccount().has_value());
    EXPECT_TRUE(setDefaultAccount("first@example.com"));
    // The result tells the caller that the value was not taken; the first account stays until the
    // reset.
    EXPECT_FALSE(setDefaultAccount("second@example.com"));
    EXPECT_EQ(defaultAccount(), "first@example.com");
}

TEST(CanonicalEquality, ComparesLargeTextsPieceByPiece) {
    // 16 MB of mixed text whose first and last characters differ in form: equal, and compared
    // without holding either whole as code points (4 bytes each) or normalised.
    std::string body;
    body.reserve(16 << 20);
    while (body.size() < (16u << 20)) body += "<p>Gr\u00fc\u00dfe \u2013 \U0001F600</p>";
    // The composed start takes two bytes and the decomposed one three, so what follows is shifted
    // by one byte and the texts share no common start. The differing ends rule out a common tail
    // as well, which forces the comparison through the whole text.
    const std::string composed = "\u00e9" + body + "\u00e9";
    const std::string decomposed = "e\u0301" + body + "e\u0301";
    bool equal = false;
    // The texts are built before the measurement, so the growth covers the comparison and not the
    // 16 MB inputs.
    const auto growth = quillary::testing::peakMemoryGrowth(
        [&] { equal = canonicallyEqual(composed, decomposed); });
    EXPECT_TRUE(equal);
    // The measurement may give no value; then equality alone is checked.
    if (growth) {
        // The limit is half the size of one input. Each 23-byte repeat holds 16 code points, or 64
        // bytes at four each, so one text held that way would need about 44 MB.
        EXPECT_LT(*growth, std::size_t{8} << 20);
    }

    const struct {
        const char* what;
        std::string first;
        std::string second;
        bool equal;
    } cases[] = {
        {"one side empty", "", "\u00e9", false},
        {"both ASCII, differing", "abc", "abd", false},
        {"a combining mark after the common start", "abc e\u0301 x", "abc \u00e9 x", true},
        {"non-ASCII common start", "\u00fc\u00fce\u0301", "\u00fc\u00fc\u00e9", true},
        {"invalid bytes in the common start",
         "\xff"
         "ab",
         "\xff"
         "ac",
         false},
        {"one a prefix of the other", "\u00e9t\u00e9", "\u00e9t\u00e9 ", false},
        {"a piece boundary inside a long non-ASCII run",
         std::string(70000, 'a') + "\u00e9\u00e9\u00e9" + "e\u0301",
         std::string(70000, 'a') + "\u00e9\u00e9\u00e9\u00e9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(canonicallyEqual(c.first, c.second), c.equal);
        // Swapped, because the comparison must give the same answer whichever text is the shorter
        // or the decomposed one.
        EXPECT_EQ(canonicallyEqual(c.second, c.first), c.equal);
    }
}

}  // namespace
}  // namespace quillary
