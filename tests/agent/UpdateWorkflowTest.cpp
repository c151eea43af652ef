// The update workflow on the virtual clock: a real server client against the development server
// on loopback, the mail client as an in-process double.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "mailclient/sandbox/SandboxRow.h"
#include "mailclient/thunderbird/ThunderbirdRow.h"
#include "outlook/DefaultAccount.h"
#include "outlook/OutlookHandler.h"
#include "platform/PropertyList.h"
#include "platform/Termination.h"
#include "server/NetworkService.h"
#include "settings/Log.h"
#include "tests/agent/AgentFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tools/devserver/DevServer.h"

namespace quillary {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::readFile;
using testing::writeFile;

// Whatever a template is called, a default signature is written to the mail client under one of
// these two fixed names: a template named "Standard" chosen as the default ends up under kNew.
constexpr std::string_view kNew = OutlookHandler::kNewEmailSignatureName;
constexpr std::string_view kReply = OutlookHandler::kReplyEmailSignatureName;

// The ids steer the two defaults: an id from `templates` selects that template's content, "-1"
// leaves the default alone and "0" deletes it. RemoveOtherSignatures occurs twice, as a global
// value fixed at false and as the `account` value, so a test can let the second override the
// first. The arguments go into the XML as they are, unescaped.
std::string assignment(std::string_view defaultId, std::string_view replyId,
                       std::string_view templates, std::string_view account = "UseGlobalSettings") {
    return "<Assignment><Identifier>dep-1</Identifier><DeploymentInformation><DeploymentDataSource>"
           "Group</DeploymentDataSource><DeploymentDataSourceName>Sales</DeploymentDataSourceName>"
           "</DeploymentInformation><ApplicationSettings><RemoveOtherSignatures>false"
           "</RemoveOtherSignatures></ApplicationSettings><DeploymentData><DefaultSignature>" +
           std::string(defaultId) + "</DefaultSignature><ReplyForwardSignature>" +
           std::string(replyId) + "</ReplyForwardSignature><RemoveOtherSignatures>" +
           std::string(account) + "</RemoveOtherSignatures><Templates>" + std::string(templates) +
           "</Templates></DeploymentData></Assignment>";
}

// Markup in `html` must come entity-escaped, since nothing is escaped here:
// "&lt;p&gt;same&lt;/p&gt;" reaches the mail client as "<p>same</p>", while bare tags would become
// elements of the assignment itself.
std::string templ(std::string_view id, std::string_view name, std::string_view html) {
    return "<Template><Id>" + std::string(id) + "</Id><Name>" + std::string(name) +
           "</Name><HTML>" + std::string(html) + "</HTML></Template>";
}

// A fixture answer of tests/data.
std::string testData(std::string_view name) {
    return readFile(std::filesystem::path(QUILLARY_TEST_DATA_DIR) / name);
}

// Tests drive the workflow in one of two ways. run() and begin() build a SignatureUpdate
// themselves and use the agent only as its shell; startAgent() lets the agent create its own
// updates. Both ways append to `results` and `outcomes`, so the checks look alike. The members are
// public because the failure table's arrange functions work on the fixture from outside.
class UpdateWorkflowTest : public testing::AgentFixture {
  public:
    // The thread starts only after listen() has succeeded, so port() can be written into the
    // settings from then on. The agent is not launched here, which leaves each test free to
    // arrange its settings and assignments first.
    void SetUp() override {
        resetDefaultAccountForTesting();
        std::filesystem::create_directories(data());
        std::filesystem::create_directories(reports());
        server = std::make_unique<devserver::DevServer>(
            devserver::DevServer::Options{0, data(), reports()});
        ASSERT_TRUE(server->listen());
        ASSERT_EQ(::pipe(stopPipe), 0);
        serverThread = std::thread([this] { server->run(stopPipe[0]); });
        outlook.account = "alice@example.com";
    }
    // The update goes before the agent because it was given the agent as its shell. googletest
    // calls this even when SetUp stopped at a failed assertion, so the thread may never have
    // started, hence the joinable() check. The pipe is closed only after the join, since the
    // server's loop uses its read end until then.
    void TearDown() override {
        update.reset();
        agent.reset();
        if (serverThread.joinable()) {
            // The byte makes the server's run() return; without it the join below would wait
            // forever.
            [[maybe_unused]] auto written = ::write(stopPipe[1], "x", 1);
            serverThread.join();
        }
        ::close(stopPipe[0]);
        ::close(stopPipe[1]);
        resetDefaultAccountForTesting();
    }

    std::filesystem::path data() const { return sandbox.home() / "data"; }
    std::filesystem::path reports() const { return sandbox.home() / "reports"; }
    // Each address has its own folder, and a second call for the same address replaces the answer
    // for the next update. An address without a file gets the answer that nothing is assigned.
    void assign(std::string_view address, const std::string& xml) {
        writeFile(data() / address / "assignment.xml", xml);
    }
    // Needs the listening server for its port. Lines in `extra` follow the server's two, and a
    // test that wants no server or another port calls settings() directly instead.
    void settingsFor(std::string extra = "") {
        settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" +
                 std::to_string(server->port()) + "\n" + extra);
    }
    // Handed out as a factory to the updates of begin() and to those of the agent, so the limits
    // are set here, before the service is passed on, and hold for both.
    std::unique_ptr<NetworkService> makeNetworkService() {
        auto network = std::make_unique<NetworkService>(queue, lazyConfig.get(), bundle);
        network->readTimeLimit = NetworkService::Seconds(5);
        network->connectTimeLimit = NetworkService::Seconds(2);
        return network;
    }
    // The shell an update shows through: the agent's icon and apply dialog, launched but still
    // waiting for accessibility, so it starts no update of its own.
    AppDelegate& shell() {
        // Launched once and kept, so the window, the icon's history and the log carry on from one
        // run to the next. Checks after a second update therefore see the sum of both, and the
        // launch itself adds the first "Loading in progress: false" entry.
        if (!agent) launch();
        return *agent;
    }
    // Starts one update on `scripts` directly, as the agent would for `trigger`.
    void begin(UpdateTrigger trigger, ScriptObjectProvider& scripts) {
        update = std::make_unique<SignatureUpdate>(
            SignatureUpdate::Services{lazyConfig.get(), defaults, desktop, scripts,
                                      [this] { return makeNetworkService(); }, true, &queue},
            shell(), trigger, [this](SignatureUpdate& ended) {
                results.push_back(ended.result());
                outcomes.push_back(ended.result().outcome);
            });
        update->start();
    }
    // Runs one update to its end on the virtual clock.
    void run(UpdateTrigger trigger = UpdateTrigger::start) { run(trigger, outlook); }
    void run(UpdateTrigger trigger, ScriptObjectProvider& scripts) {
        begin(trigger, scripts);
        settle();
    }
    void manualUpdate() { run(UpdateTrigger::menu); }
    // Starts the whole agent (trusted, so its engine starts its first update) on the double.
    void startAgent() {
        accessibility.trusted = true;
        agent = std::make_unique<AppDelegate>(platform, outlook,
                                              [this]() -> Config& { return lazyConfig.get(); });
        // This callback and the network factory below must be in place before
        // applicationDidFinishLaunching(), which starts the first update at once. Set later, the
        // first update would already have asked for its network service without these time limits.
        agent->onUpdateFinished = [this](const UpdateResult& result) {
            results.push_back(result);
            outcomes.push_back(result.outcome);
        };
        agent->makeNetworkService = [this] { return makeNetworkService(); };
        agent->applicationDidFinishLaunching();
    }
    // Runs what is ready, then moves the virtual clock by a second so that work due within it
    // fires, then runs what that work queued. Each call thus costs virtual time, which tests that
    // wait for a timer tick have to count in.
    void settle() {
        queue.runUntilIdle();
        queue.advance(1.0);
        queue.runUntilIdle();
    }
    // The server writes on a thread of its own, in real time, so a report may appear after the
    // queue has gone idle; hence the polling for up to 5 s. After that whatever was found is
    // returned, and callers check the number. Directory order is unspecified, so with more than
    // one report they must not rely on positions.
    std::vector<std::string> storedReports(std::size_t expected) const {
        std::vector<std::string> texts;
        eventually(
            [&] {
                // Every poll reads the folder from the start, so texts from the previous look
                // would be counted twice.
                texts.clear();
                // Only finished reports: the server writes each through a temporary file.
                for (const auto& entry : std::filesystem::directory_iterator(reports()))
                    if (entry.path().extension() == ".xml") texts.push_back(readFile(entry.path()));
                return texts.size() >= expected;
            },
            5s);
        return texts;
    }
    // Returns the raw stored value and not the parsed list, so a check also covers the type and
    // order of the entries. It is empty when the key is missing.
    std::optional<platform::PlistValue> storedNames() {
        return defaults.objectForKey("additionalSignatures");
    }

    std::unique_ptr<devserver::DevServer> server;
    std::thread serverThread;
    // -1 stands for no descriptor: TearDown closes both ends even if SetUp never reached pipe(),
    // and zeros here would make it close standard input.
    int stopPipe[2] = {-1, -1};
    std::unique_ptr<SignatureUpdate> update;
    std::vector<UpdateResult> results;
    // Repeats the outcome of each result for short comparisons. The two lists are not kept in
    // step: some tests clear or shorten one of them, or replace the callback with one that fills
    // only this.
    std::vector<UpdateOutcome> outcomes;
};

// The first run has the start trigger, and only the second is a manual one. The first writes all
// three signatures; the second finds both defaults as they should be.
TEST_F(UpdateWorkflowTest, SuccessfulManualUpdateWritesEverythingAndReportsIt) {
    assign("alice@example.com", testData("assignments/defaults-and-sales.xml"));
    settingsFor("SuppressErrorMessages=1");
    run();
    // The automatic first update wrote the defaults, so it opens the dialog as well.
    EXPECT_EQ(outlook.signatures,
              (std::map<std::string, std::string>{{std::string(kNew), "<p>new</p>"},
                                                  {std::string(kReply), "<p>reply</p>"},
                                                  {"Sales", "<b>sales</b>"}}));
    // Only additional signatures are recorded. The two defaults stay out of the list because a
    // recorded name that is no longer assigned gets deleted.
    EXPECT_EQ(storedNames(), platform::PlistValue(platform::PlistValue::Array{"Sales"}));
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::success});
    EXPECT_TRUE(desktop.windows.at("ApplyWindowController")->visible);
    EXPECT_EQ(agent->applyViewController().messageText(), ApplyViewController::longText());
    // The idle icon from the launch, the progress icon during the update, then the idle one again.
    EXPECT_EQ(desktop.statusItem->images,
              (std::vector<std::string>{"menu_icon", "menu_icon_progress", "menu_icon"}));

    auto reportsSeen = storedReports(1);
    ASSERT_EQ(reportsSeen.size(), 1u);
    const std::string& report = reportsSeen[0];
    EXPECT_NE(report.find("<Request Type=\"SubmitDeploymentLog\" Version=\"1.2.0\" "
                          "Source=\"DeploymentAgent\">dep-1<DeploymentInformation>"),
              std::string::npos);
    EXPECT_NE(report.find("<Result>Success</Result>"), std::string::npos);
    EXPECT_NE(report.find("Update signatures started"), std::string::npos);
    EXPECT_NE(report.find("Opening apply signatures dialog"), std::string::npos);
    // The log text in the report ends before the submission is logged, so the dialog's entry is in
    // it and this one is not.
    EXPECT_EQ(report.find("Submitting deployment log"), std::string::npos);
    EXPECT_FALSE(isCapturingLog());

    // A manual update in which nothing needs writing still opens the dialog.
    desktop.windows.at("ApplyWindowController")->close();
    manualUpdate();
    EXPECT_TRUE(desktop.windows.at("ApplyWindowController")->visible);
    // The log covers both updates: each succeeded, but only the second found the default already
    // up to date, so the next count is 1. The window was shown twice and centred only the first
    // time.
    EXPECT_EQ(count("Update signatures: Create signatures succeeded"), 2u);
    EXPECT_EQ(count("Default new email signature needs update: false"), 1u);
    EXPECT_EQ(desktop.windows.at("ApplyWindowController")->centred, 1);
}

// The escaped template text decodes to exactly what the mail client already holds, and the reply
// id of -1 asks for no change, so there is nothing to write. An automatic update then ends in
// success without a dialog or an alert.
TEST_F(UpdateWorkflowTest, AutomaticUpdateWithNothingToWriteShowsNothing) {
    assign("alice@example.com",
           assignment("1", "-1", templ("1", "Standard", "&lt;p&gt;same&lt;/p&gt;")));
    outlook.signatures[std::string(kNew)] = "<p>same</p>";
    settingsFor();
    run();
    EXPECT_FALSE(desktop.windows.at("ApplyWindowController")->visible);
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_EQ(count("Default reply forward signature id set to -1: Don't change"), 1u);
    EXPECT_EQ(count("Default reply forward email signature: <Do Not Change>"), 1u);
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::success});
}

// One way for an update to fail, with all that a user, the log and the server should see of it.
// `reports` is 1 where an assignment was fetched before the failure and 0 where the update never
// got one, as there is then no deployment to report on.
struct FailureCase {
    std::string name;
    // Runs before the agent is launched and has to write the settings itself, through
    // settingsFor() or settings().
    std::function<void(UpdateWorkflowTest&)> arrange;
    std::string logEntry;
    std::string alert;
    UpdateOutcome outcome;
    std::size_t reports;
    // "Loading in progress: false" entries when the alert shows: 1 (the shell's start-up) when
    // the alert comes first, 2 when the icon returned to idle before it.
    std::size_t idleEntriesAtAlert;
};

// A script object whose every creation throws as a library would.
void throwOnCreation(UpdateWorkflowTest& t);

// The parameter range, the test names and the test bodies all read this one list. As a
// function-local static it is built on first use, whichever of them asks first.
const std::vector<FailureCase>& failureCases() {
    static const std::vector<FailureCase> cases = {
        {"NoAccount",
         [](UpdateWorkflowTest& t) {
             t.outlook.account.clear();
             t.settingsFor();
         },
         "Error: Update signatures: no email account available", "No email account available",
         UpdateOutcome::failure, 0, 2},
        {"ServerNotRunning",
         [](UpdateWorkflowTest& t) {
             // Uses settings() because settingsFor() would name the port of the fixture's own
             // server, which is running.
             t.settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" +
                        std::to_string(quillary::testing::unusedLoopbackPort()) + "\n");
         },
         "Error Update signatures: Fetching signature failed", "Fetching signature failed",
         UpdateOutcome::failure, 0, 1},
        {"NothingAssigned", [](UpdateWorkflowTest& t) { t.settingsFor(); },
         "Update signatures: Fetching signature succeeded",
         "No Outlook signatures are assigned to your email address alice@example.com.",
         UpdateOutcome::nothingAssigned, 0, 2},
        {"NothingAssignedInThunderbird",
         [](UpdateWorkflowTest& t) {
             t.outlook.client = &mailclient::thunderbird::kRow;
             t.settingsFor();
         },
         "Update signatures: Fetching signature succeeded",
         "No Thunderbird signatures are assigned to your email address alice@example.com.",
         UpdateOutcome::nothingAssigned, 0, 2},
        {"WritingFails",
         [](UpdateWorkflowTest& t) {
             // The address is fixed in the settings, so it need not come from the unreachable mail
             // client. The fetch succeeds and the first failure is the writing of the default,
             // which is why one failure report is expected.
             t.assign("fixed@example.com",
                      assignment("1", "2", templ("1", "S", "x") + templ("2", "R", "y")));
             t.outlook.reachable = false;
             t.settingsFor("UserEmailAddress=fixed@example.com\n");
         },
         "Error: failed to create default new email signature", "Signature creation failed",
         UpdateOutcome::failure, 1, 1},
        {"TheRecordCannotBeStored",
         [](UpdateWorkflowTest& t) {
             // Neither default is to change, so the only work is the record and the one additional
             // signature. The record comes before any creation, so it is the step that fails.
             t.assign("alice@example.com", assignment("-1", "-1", templ("5", "Sales", "x")));
             // A file where the user defaults' folder should be.
             writeFile(t.sandbox.home() / "Library" / "Preferences", "not a folder");
             t.settingsFor();
         },
         "Error: the names of the additional signatures could not be stored in the user defaults",
         "Signature creation failed", UpdateOutcome::failure, 1, 1},
        {"AStepThrows", throwOnCreation,
         "Error: Update signatures failed: std::length_error: basic_string::_M_replace_aux",
         "Signature creation failed", UpdateOutcome::failure, 1, 1},
    };
    return cases;
}

// The parameter is an index into failureCases(), from which the body takes the case and the
// instantiation its name.
class UpdateFailureTest : public UpdateWorkflowTest,
                          public ::testing::WithParamInterface<std::size_t> {};

TEST_P(UpdateFailureTest, LogsAlertsReportsAndReturnsToIdle) {
    const FailureCase& c = failureCases().at(GetParam());
    c.arrange(*this);
    std::size_t idleEntriesAtAlert = 0;
    // The order of icon and alert can only be seen at the moment the alert shows, since the
    // entries add up to the same number afterwards. A count of 1 means that only the launch had
    // logged idle and the progress icon was still up; 2 means the update had returned to idle
    // first.
    desktop.onAlert = [&](const platform::Alert&) {
        idleEntriesAtAlert = count("Loading in progress: false");
    };
    run();
    EXPECT_EQ(count(c.logEntry), 1u);
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].messageText, "Update signatures failed");
    EXPECT_EQ(desktop.alerts[0].informativeText, c.alert);
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{c.outcome});
    EXPECT_EQ(desktop.statusItem->image(), "menu_icon");
    EXPECT_FALSE(isCapturingLog());
    EXPECT_EQ(idleEntriesAtAlert, c.idleEntriesAtAlert) << "the icon and the alert in order";
    auto seen = storedReports(c.reports);
    EXPECT_EQ(seen.size(), c.reports);
    if (c.reports == 1) {
        EXPECT_NE(seen[0].find("<Result>Failure</Result>"), std::string::npos);
    }
}

// The exception comes out of the script call itself, in the middle of the creation step. The
// expected log entry holds both its type and its what() text, so changing either here means
// changing the table row too.
void throwOnCreation(UpdateWorkflowTest& t) {
    t.assign("alice@example.com", assignment("-1", "-1", templ("5", "Sales", "x")));
    t.outlook.fails = [](const testing::ScriptCall& call) {
        if (call.selector == "createSignature:content:")
            throw std::length_error("basic_string::_M_replace_aux");
        return false;
    };
    t.settingsFor();
}

TEST_F(UpdateWorkflowTest, AnUpdateThatThrowsEndsAndTheNextOneRuns) {
    throwOnCreation(*this);
    run();
    // With the hook gone the same assignment goes through. Success here shows that the exception
    // left neither a running update nor an open log capture behind, and each of the two updates
    // sent its own report.
    outlook.fails = nullptr;
    run();
    EXPECT_EQ(outcomes,
              (std::vector<UpdateOutcome>{UpdateOutcome::failure, UpdateOutcome::success}));
    EXPECT_EQ(outlook.signatures.count("Sales"), 1u);
    EXPECT_EQ(storedReports(2).size(), 2u);
}

// Range leaves out its end, so seven cases give the indices 0 to 6 and a new row in the table
// becomes a test by itself. googletest accepts only unique names of letters and digits, which
// limits what FailureCase::name may hold.
INSTANTIATE_TEST_SUITE_P(Workflow, UpdateFailureTest,
                         ::testing::Range<std::size_t>(0, failureCases().size()),
                         [](const auto& info) { return failureCases().at(info.param).name; });

// SuppressErrorMessages silences automatic triggers only. The same missing assignment gives no
// alert for the timer and one for the menu.
TEST_F(UpdateWorkflowTest, SuppressedAutomaticAlertsStillShowForManualUpdates) {
    settingsFor("SuppressErrorMessages=1");
    run(UpdateTrigger::timer);  // nobody assigned anything to alice here
    EXPECT_TRUE(desktop.alerts.empty());
    manualUpdate();
    EXPECT_EQ(desktop.alerts.size(), 1u);
}

TEST_F(UpdateWorkflowTest, AdditionalSignaturesFollowTheStoredList) {
    assign("alice@example.com",
           assignment("-1", "-1", templ("3", "Kept", "k") + templ("4", "New", "n")));
    // Gone is recorded but no longer assigned, so it is deleted. Kept is both, so it is
    // overwritten. Mine is in neither list and belongs to the user, so it must stay untouched.
    defaults.setStringList("additionalSignatures", {"Gone", "Kept"});
    outlook.signatures = {{"Gone", "g"}, {"Kept", "old"}, {"Mine", "m"}};
    settingsFor();
    run();
    EXPECT_EQ(outlook.signatures,
              (std::map<std::string, std::string>{{"Kept", "k"}, {"Mine", "m"}, {"New", "n"}}));
    EXPECT_EQ(storedNames(), platform::PlistValue(platform::PlistValue::Array{"Kept", "New"}));

    // A stored value that is not a list of text: nothing is deleted, the list is replaced.
    assign("alice@example.com", testData("assignments/keep-everything.xml"));
    // One entry that is not a name spoils the whole list: Kept is not deleted on the strength of
    // it, although it is named there and no longer assigned. The next step stores the same name in
    // a valid list and it does get deleted.
    defaults.setObject("additionalSignatures",
                       platform::PlistValue(platform::PlistValue::Array{"Kept", std::int64_t{3}}));
    manualUpdate();
    EXPECT_TRUE(outlook.signatures.contains("Kept"));
    EXPECT_EQ(storedNames(), platform::PlistValue(platform::PlistValue::Array{}));
    EXPECT_EQ(agent->applyViewController().messageText(),
              mailclient::sandbox::kRow.texts.unchangedText);
    // With an empty list stored and nothing assigned, every earlier name would now be deleted.
    defaults.setStringList("additionalSignatures", {"Kept", "New"});
    manualUpdate();
    EXPECT_FALSE(outlook.signatures.contains("Kept"));
    EXPECT_FALSE(outlook.signatures.contains("New"));
}

// Reaches the double like the real provider, except right after the signature `after` was
// created: the workflow creates the names in map order, so the next creation cannot reach it.
class FailAfterCreating final : public ScriptObjectProvider {
  public:
    FailAfterCreating(testing::FakeOutlook& fake, std::string after)
        : fake_(fake), after_(std::move(after)) {}
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override {
        // The refused call never reaches the double, so its last recorded call stays the creation
        // of `after_`. Without `failed_` every later request would match again and the rest of the
        // update would fail too, instead of a single call.
        if (!failed_ && !fake_.calls.empty() &&
            fake_.calls.back().selector == "createSignature:content:" &&
            fake_.calls.back().arguments.at(0) == after_) {
            failed_ = true;
            return nullptr;
        }
        return fake_.makeScriptObject();
    }

  private:
    bool failed_ = false;
    testing::FakeOutlook& fake_;
    std::string after_;
};

// What a failed creation of B leaves recorded, and so what the next update, to which B is no
// longer assigned, deletes: the user's own signature B survives unless the agent may have
// written it.
TEST_F(UpdateWorkflowTest, AFailedCreationIsRecordedOnlyWhenItMayHaveReachedTheMailClient) {
    struct Case {
        const char* what;
        bool recordedBefore;  // an earlier update created B
        bool unknown;         // the call ended without an answer (a time-out, a kill)
        bool unreachable;     // the script object could not be reached for it
        bool keptRecorded;
    };
    const Case cases[] = {
        {"refused", false, false, false, false},
        {"unreachable", false, false, true, false},
        {"refused, recorded by an earlier update", true, false, false, true},
        {"outcome unknown", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        outlook.signatures = {{"B", "the user's own"}};
        // FailAfterCreating looks at the last call. A creation of A left over from the previous
        // case would make it fail the first script object of this update instead of the one for B.
        outlook.calls.clear();
        defaults.setStringList("additionalSignatures", c.recordedBefore
                                                           ? std::vector<std::string>{"B"}
                                                           : std::vector<std::string>{});
        assign("alice@example.com",
               assignment("-1", "-1",
                          templ("3", "A", "a") + templ("4", "B", "b") + templ("5", "C", "c")));
        settingsFor("SuppressErrorMessages=1");
        outlook.failuresLeaveOutcomeUnknown = c.unknown;
        outlook.fails = [&](const testing::ScriptCall& call) {
            // In the unreachable case the provider below causes the failure, so the hook must let
            // B through; otherwise the case would test a refusal again.
            return !c.unreachable && call.selector == "createSignature:content:" &&
                   call.arguments.at(0) == "B";
        };
        outcomes.clear();
        // The log is not cleared between cases, so only the growth of the count belongs to this
        // one.
        const std::size_t failedBefore = count("Error: failed to create signature B");
        if (c.unreachable) {
            FailAfterCreating provider(outlook, "A");
            run(UpdateTrigger::timer, provider);
        } else {
            run(UpdateTrigger::timer);
        }
        outlook.fails = nullptr;
        EXPECT_EQ(count("Error: failed to create signature B"), failedBefore + 1);
        EXPECT_EQ(storedNames(),
                  platform::PlistValue(c.keptRecorded ? platform::PlistValue::Array{"A", "B", "C"}
                                                      : platform::PlistValue::Array{"A", "C"}));
        EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::failure});

        assign("alice@example.com", assignment("-1", "-1", templ("3", "A", "a")));
        run(UpdateTrigger::timer);
        EXPECT_EQ(outlook.signatures.contains("B"), !c.keptRecorded);
        EXPECT_FALSE(outlook.signatures.contains("C"));
        EXPECT_EQ(storedNames(), platform::PlistValue(platform::PlistValue::Array{"A"}));
    }
    // Each failed update, and only those, reported failure.
    const auto seen = storedReports(8);
    // Four cases of two updates make eight reports: the first update of each case failed and the
    // second succeeded.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const std::string& report) {
                                return report.find("<Result>Failure</Result>") != std::string::npos;
                            }),
              4);
}

// The chosen template has no content, so the default is marked for an update but nothing is
// created from it. The reply id 0 still deletes that default, and the account value
// RemoveOtherSignatures prevails over the global false, so the mail client ends up empty.
TEST_F(UpdateWorkflowTest, ChangeWithEmptyContentWritesNothingAndRemoveAllStillClears) {
    assign("alice@example.com",
           assignment("1", "0", templ("1", "Empty", ""), "RemoveOtherSignatures"));
    outlook.signatures = {{"Other", "o"}, {std::string(kReply), "r"}};
    settingsFor();
    run();
    EXPECT_EQ(count("Default new email signature will be updated if needed"), 1u);
    EXPECT_EQ(count("Creating default new email signature"), 0u);
    EXPECT_EQ(count("Email signatures removed successfully"), 1u);
    EXPECT_EQ(count("Default reply forward email signature deleted"), 1u);
    EXPECT_TRUE(outlook.signatures.empty());
    EXPECT_FALSE(desktop.windows.at("ApplyWindowController")->visible)
        << "nothing written, automatic";
}

TEST_F(UpdateWorkflowTest, AnUpdateWhileOneWaitsForTheServerIsRefused) {
    assign("alice@example.com", testData("assignments/keep-everything.xml"));
    settingsFor();
    startAgent();  // the first update now waits for the server
    ASSERT_TRUE(agent->isUpdateInProgress());
    const std::string captured = capturedLog();
    agent->updateSignatures(true);
    EXPECT_EQ(count("Warning: an update is still waiting for the signature server; this update is "
                    "not started"),
              1u);
    // The second request may add its warning to the capture, so only the beginning is compared. A
    // capture started afresh for the refused update would have lost the first update's entries.
    EXPECT_EQ(capturedLog().substr(0, captured.size()), captured)
        << "the first update's capture is kept";
    settle();
    // The refused update is told as an end of its own, and first, because the other one still
    // waits for its answer until settle() runs the queue.
    EXPECT_EQ(outcomes,
              (std::vector<UpdateOutcome>{UpdateOutcome::refused, UpdateOutcome::success}));
    EXPECT_FALSE(agent->isUpdateInProgress());
}

TEST_F(UpdateWorkflowTest, ApplyDialogButtonRunsTheAutomationForTheFetchedAddress) {
    // The default account is alice@example.com; the signatures are fetched for another address.
    assign("alice@work.example", assignment("-1", "2", templ("2", "Reply", "r")));
    settingsFor("UserEmailAddress=alice@work.example\n");
    run();
    ASSERT_TRUE(desktop.windows.at("ApplyWindowController")->visible);
    // Drops the calls of the update, so the double's call list starts again with the button. Only
    // the reply default is expected, since the assignment's -1 leaves the new-message default out
    // of the automation.
    outlook.calls.clear();
    agent->applyViewController().applyTappedWithSender();
    EXPECT_EQ(outlook.defaults.at("alice@work.example").reply, std::string(kReply));
    EXPECT_FALSE(outlook.defaults.contains("alice@example.com"));
    EXPECT_EQ(count("Automation will set reply signature"), 1u);
    EXPECT_EQ(count("Signatures applied successfully with automation"), 1u);
    EXPECT_FALSE(desktop.windows.at("ApplyWindowController")->visible);
}

TEST_F(UpdateWorkflowTest, TheResultRecordsWhatEachUpdateDid) {
    assign("alice@example.com", testData("assignments/defaults-and-sales.xml"));
    defaults.setStringList("additionalSignatures", {"Old"});
    settingsFor();
    run(UpdateTrigger::timer);
    ASSERT_EQ(results.size(), 1u);
    const UpdateResult& first = results[0];
    EXPECT_EQ(first.trigger, UpdateTrigger::timer);
    EXPECT_EQ(first.outcome, UpdateOutcome::success);
    EXPECT_EQ(first.exitStatus(), 0);
    EXPECT_EQ(first.address, "alice@example.com");
    EXPECT_EQ(first.server, "127.0.0.1");
    EXPECT_EQ(first.port, server->port());
    // In the order of work: the two defaults first, then the additional signatures.
    EXPECT_EQ(first.created,
              (std::vector<std::string>{std::string(kNew), std::string(kReply), "Sales"}));
    EXPECT_TRUE(first.unchanged.empty());
    // This test never puts Old into the mail client, only into the record; a deletion call that
    // goes through counts as a removal.
    EXPECT_EQ(first.removed, std::vector<std::string>{"Old"});
    EXPECT_FALSE(first.removedAll);

    // A removal the mail client refuses is not counted as one.
    defaults.setStringList("additionalSignatures", {"Old", "Sales"});
    outlook.fails = [](const testing::ScriptCall& call) {
        return call.selector == "deleteSignature:";
    };
    run(UpdateTrigger::timer);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[1].removed.empty());
    EXPECT_EQ(count("Error: cannot delete signature Old"), 1u);
    outlook.fails = nullptr;
    // Leaves only the first result, so the manual update below lands at index 1 again.
    results.pop_back();

    // The same answer again: the defaults are left as they are.
    manualUpdate();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].trigger, UpdateTrigger::menu);
    // Defaults are compared and skipped when equal, but an additional signature is written on
    // every update, so Sales counts as created although its content is the same.
    EXPECT_EQ(results[1].created, std::vector<std::string>{"Sales"});
    EXPECT_EQ(results[1].unchanged,
              (std::vector<std::string>{std::string(kNew), std::string(kReply)}));
    // Old does not come back here: the refused deletion did not keep it in the record, so this
    // update has nothing left to remove.
    EXPECT_TRUE(results[1].removed.empty());

    // Without a server address: no request, no server in the record.
    settings("UserEmailAddress=x@example.com\n");
    Config unusable(ConfigSources{sandbox.machineLibrary(),
                                  sandbox.home() / "Library" / "Application Support",
                                  "Quillary Agent", &defaults});
    // Both are declared before `early` because its callback refers to them, so they outlive the
    // update.
    std::optional<UpdateResult> last;
    int ends = 0;
    SignatureUpdate early({unusable, defaults, desktop, outlook,
                           [this] { return makeNetworkService(); }, true, &queue},
                          shell(), UpdateTrigger::timer, [&](SignatureUpdate& ended) {
                              last = ended.result();
                              ++ends;
                          });
    early.start();
    // The end runs in a task of its own, never inside the update's own steps.
    EXPECT_FALSE(last);
    // isFinished() is true only between the last step and the telling of the end. start() gives up
    // at once here, so the state is visible until the queue runs the end, after which it is false
    // again and endNow() has nothing left to tell.
    EXPECT_TRUE(early.isFinished());
    queue.runUntilIdle();
    ASSERT_TRUE(last);
    EXPECT_FALSE(early.isFinished());
    early.endNow();
    EXPECT_EQ(ends, 1) << "told once";
    EXPECT_EQ(last->outcome, UpdateOutcome::unusableConfiguration);
    EXPECT_EQ(last->exitStatus(), 3);
    EXPECT_TRUE(last->server.empty());
    EXPECT_TRUE(last->address.empty());
    EXPECT_EQ(early.network(), nullptr);
}

TEST_F(UpdateWorkflowTest, AnEndedUpdateIsReleasedBeforeTheNextTimerTick) {
    assign("alice@example.com", testData("assignments/defaults-and-sales.xml"));
    settingsFor("UpdateFrequency=1m\n");
    startAgent();
    ASSERT_TRUE(agent->currentUpdate() && agent->currentUpdate()->network());
    // The client is owned through the update's network service, so watching it with a weak pointer
    // shows whether the ended update has really been freed, without keeping it alive.
    std::weak_ptr<TcpClient> client = agent->currentUpdate()->network()->tcpClient;
    ASSERT_FALSE(client.expired());
    // Both start at values the callback must change, so a callback that never ran cannot pass the
    // checks. The new callback replaces the one from startAgent(), which is early enough because
    // the update still waits for the queue.
    long ownersAtEnd = -1;
    bool inProgressAtEnd = true;
    agent->onUpdateFinished = [&](const UpdateResult& result) {
        outcomes.push_back(result.outcome);
        inProgressAtEnd = agent->isUpdateInProgress();
        // The deployment log went out before the end, and the update that owned the client is
        // gone, not parked on the queue: nothing holds it.
        ownersAtEnd = client.use_count();
    };
    settle();
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::success});
    EXPECT_FALSE(inProgressAtEnd);
    EXPECT_EQ(ownersAtEnd, 0);
    EXPECT_TRUE(client.expired()) << "nothing holds the ended update once its report is sent";
    EXPECT_EQ(queue.pendingCount(), 0u);

    // The next tick starts a fresh update instead of being refused.
    queue.advance(60 - queue.now());
    ASSERT_TRUE(agent->isUpdateInProgress());
    // Watches the second update's client from here on; ownersAtEnd goes back to -1 so that the
    // first update's zero cannot count for the second.
    client = agent->currentUpdate()->network()->tcpClient;
    ownersAtEnd = -1;
    settle();
    EXPECT_EQ(outcomes,
              (std::vector<UpdateOutcome>{UpdateOutcome::success, UpdateOutcome::success}));
    EXPECT_EQ(ownersAtEnd, 0);
    EXPECT_EQ(count("Warning: an update is still waiting for the signature server; this update is "
                    "not started"),
              0u);
}

// A name of white space, or none at all, is a name like another: the mail client holds it.
TEST_F(UpdateWorkflowTest, TemplatesUnderTheDefaultNamesAreRefusedAndNeverDeleted) {
    const std::string blank = "  \u3000 ";  // ASCII and ideographic spaces
    // Template 1 is the new-message default by its id, while 7 and 8 only carry the default names.
    // Were they accepted as additional signatures, "impostor" would overwrite "std" and "reply".
    // Template 11 has no Name element and is kept under the empty name.
    assign("alice@example.com",
           assignment("1", "-1",
                      templ("1", "Standard", "std") + templ("7", std::string(kNew), "impostor") +
                          templ("8", std::string(kReply), "impostor") + templ("9", "Sales", "s") +
                          templ("10", blank, "blank") +
                          "<Template><Id>11</Id><HTML>nameless</HTML></Template>"));
    // An earlier agent recorded a default's name: it must not delete the default now.
    defaults.setStringList("additionalSignatures", {std::string(kReply), "Sales"});
    outlook.signatures[std::string(kReply)] = "reply";
    settingsFor();
    manualUpdate();
    // Each refused name gives the usual pair of a failed creation, then the reason.
    const struct {
        std::string name;
        std::string reason;
    } refused[] = {{std::string(kNew), "the name is kept for a default signature"},
                   {std::string(kReply), "the name is kept for a default signature"}};
    const auto messages = log();
    for (const auto& [name, reason] : refused) {
        SCOPED_TRACE(name);
        const auto at = std::find(messages.begin(), messages.end(), "Creating signature " + name);
        // If the entry was not found the distance is 0, so this stops the test before at[1] and
        // at[2] would read past the end.
        ASSERT_GE(std::distance(at, messages.end()), 3) << "the three entries are missing";
        EXPECT_EQ(at[1], "Error: failed to create signature " + name);
        EXPECT_EQ(at[2], "Error: cannot create signature " + name + ": " + reason);
        EXPECT_EQ(count("Creating signature " + name), 1u);
    }
    EXPECT_EQ(outlook.signatures,
              (std::map<std::string, std::string>{{std::string(kNew), "std"},
                                                  {std::string(kReply), "reply"},
                                                  {"Sales", "s"},
                                                  {blank, "blank"},
                                                  {"", "nameless"}}));
    // Sorted by bytes: the empty name first, then the one starting with a space (0x20), then "S"
    // (0x53). The two refused names are absent, and the reply name recorded earlier has gone from
    // the list without its signature being deleted.
    EXPECT_EQ(storedNames(), platform::PlistValue(platform::PlistValue::Array{"", blank, "Sales"}));
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::failure});
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].informativeText, "Signature creation failed");
    auto seen = storedReports(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("<Result>Failure</Result>"), std::string::npos);
}

// Reads what the user defaults file holds on disk each time the bridge reaches the mail client,
// that is, what an agent killed at that moment would leave for the next one.
class RecordedOnDisk final : public ScriptObjectProvider {
  public:
    // An empty `names` stands equally for a missing file, a missing key and an empty list.
    struct Snapshot {
        std::vector<std::string> names;
        timespec modified{};  // tells one write of the file from the next
    };
    RecordedOnDisk(testing::FakeOutlook& fake, std::filesystem::path defaults)
        : fake_(fake), defaults_(std::move(defaults)) {}
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override {
        // The last script object made before a call is the one that makes it.
        snapshots.resize(fake_.calls.size() + 1);
        // The slot index is the number of calls made so far. If two script objects are made after
        // three calls, both write slot 3 and the later one wins, which is the one that makes the
        // fourth call.
        snapshots.back() = snapshot();
        return fake_.makeScriptObject();
    }
    // Reads the file itself and not the shared UserDefaults object, whose memory may be ahead of
    // the disk. It takes every entry as text, so tests with this provider may only use names that
    // are stored as strings, not as data.
    Snapshot snapshot() const {
        Snapshot taken;
        if (auto file = platform::readPropertyListFile(defaults_)) {
            const auto& dict = *file->get<platform::PlistValue::Dict>();
            if (auto found = dict.find("additionalSignatures"); found != dict.end())
                for (const auto& name : *found->second.get<platform::PlistValue::Array>())
                    taken.names.push_back(*name.get<std::string>());
        }
        struct stat info {};
        if (::stat(defaults_.c_str(), &info) == 0) taken.modified = info.st_mtim;
        return taken;
    }
    // For each call, what the file held when the script object that made it was made.
    std::vector<Snapshot> snapshots;

  private:
    testing::FakeOutlook& fake_;
    std::filesystem::path defaults_;
};

// The order under test is to delete Gone while the old list still stands, write the new list once,
// then create the three signatures. Killed in between, the agent leaves a record that names at
// least everything it may have created.
TEST_F(UpdateWorkflowTest, EveryNameIsRecordedInOneWriteBeforeTheFirstCreation) {
    assign("alice@example.com",
           assignment("-1", "-1",
                      templ("3", "Kept", "k") + templ("4", "New1", "1") + templ("5", "New2", "2")));
    defaults.setStringList("additionalSignatures", {"Gone", "Kept"});
    settingsFor();
    RecordedOnDisk provider(outlook, defaults.file());
    const std::size_t before = outlook.calls.size();
    run(UpdateTrigger::timer, provider);
    const auto after = provider.snapshot();
    // Guards the indexing below: every call needs a snapshot slot.
    ASSERT_GE(provider.snapshots.size(), outlook.calls.size());
    std::vector<RecordedOnDisk::Snapshot> atCreations;
    for (std::size_t i = before; i < outlook.calls.size(); ++i) {
        if (outlook.calls[i].selector == "deleteSignature:") {
            // Deleted while still recorded: an agent killed now deletes it again next time.
            EXPECT_EQ(provider.snapshots[i].names, (std::vector<std::string>{"Gone", "Kept"}));
        }
        if (outlook.calls[i].selector == "createSignature:content:")
            atCreations.push_back(provider.snapshots[i]);
    }
    ASSERT_EQ(atCreations.size(), 3u);
    for (const auto& taken : atCreations) {
        // All three names are there before the first creation, not added one by one. The equal
        // modification times below show that the file was not written again between the creations
        // or after them.
        EXPECT_EQ(taken.names, (std::vector<std::string>{"Kept", "New1", "New2"}));
        // The same write before every creation, and none after the last.
        EXPECT_EQ(taken.modified.tv_sec, after.modified.tv_sec);
        EXPECT_EQ(taken.modified.tv_nsec, after.modified.tv_nsec);
    }
    EXPECT_EQ(after.names, (std::vector<std::string>{"Kept", "New1", "New2"}));
    EXPECT_FALSE(outlook.signatures.contains("Gone"));
}

// Asks the agent to terminate while the mail client takes the `at`-th created signature.
class TerminateWhileCreating final : public ScriptObjectProvider {
  public:
    TerminateWhileCreating(testing::FakeOutlook& fake, std::size_t at) : fake_(fake), at_(at) {}
    // The termination request outlives the provider, so without this reset the following updates
    // and tests would stop as well.
    ~TerminateWhileCreating() override { platform::resetTerminationForTesting(); }
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override {
        // The count rises only when a script object is requested right after a creation. With `at`
        // 5 the request comes after the fifth creation, while the object for the next call is
        // being made; that object is still returned, so a sixth creation goes through before the
        // update stops.
        if (!fake_.calls.empty() && fake_.calls.back().selector == "createSignature:content:" &&
            ++created_ == at_)
            platform::requestTermination();
        return fake_.makeScriptObject();
    }

  private:
    testing::FakeOutlook& fake_;
    std::size_t at_;
    std::size_t created_ = 0;
};

TEST_F(UpdateWorkflowTest, TerminationStopsTheUpdateBetweenTwoCalls) {
    std::string templates;
    // Starting at 100 gives every name three digits, so the map's text order is also the numeric
    // order from T100 to T149.
    for (int i = 0; i < 50; ++i)
        templates += templ(std::to_string(100 + i), "T" + std::to_string(100 + i), "t");
    assign("alice@example.com", assignment("-1", "-1", templates));
    settingsFor();
    {
        // The enclosing block ends the provider's life, and with it the termination request,
        // before the checks run.
        TerminateWhileCreating provider(outlook, 5);
        run(UpdateTrigger::menu, provider);
    }
    EXPECT_EQ(count("Error: Update signatures stopped because the agent is terminating"), 1u);
    std::size_t creations = 0;
    for (const auto& call : outlook.calls) creations += call.selector == "createSignature:content:";
    EXPECT_EQ(creations, 6u) << "the call under way when the request came is the last one";
    const auto messages = log();
    // The 44 signatures never sent must not each log a failure; the one entry about stopping is
    // all.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const auto& m) { return m.starts_with("Error: "); }),
              1);
    EXPECT_TRUE(desktop.alerts.empty()) << "no alert while the agent ends";
    EXPECT_EQ(count("Submitting deployment log"), 0u);
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::failure});
    EXPECT_EQ(desktop.statusItem->image(), "menu_icon");
    EXPECT_FALSE(isCapturingLog());
    // Every assigned name was recorded first; those never sent are not the agent's and go.
    const auto names = storedNames();
    ASSERT_TRUE(names && names->get<platform::PlistValue::Array>());
    // Six of the fifty names remain, those whose creation was sent. The others are taken out again
    // so that a later update does not delete signatures of the same name that the user made.
    EXPECT_EQ(names->get<platform::PlistValue::Array>()->size(), 6u);
}

TEST_F(UpdateWorkflowTest, AnEndStillPendingWhenTheLoopStopsIsToldBeforeExiting) {
    settings("UserEmailAddress=x@example.com\n");  // no server: the update finishes at once
    startAgent();
    ASSERT_TRUE(agent->currentUpdate() && agent->currentUpdate()->isFinished());
    EXPECT_TRUE(outcomes.empty());
    agent->applicationWillTerminate();  // the loop stopped before it ran the end
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::unusableConfiguration});
    EXPECT_FALSE(agent->isUpdateInProgress());
    EXPECT_EQ(log().back(), "Exiting");
    // The queued task for the end may still run now and must not tell it a second time.
    queue.runUntilIdle();
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(UpdateWorkflowTest, TheDialogKeepsOnlyTheActionsAfterTheUpdate) {
    assign("alice@example.com", testData("assignments/defaults-and-sales.xml"));
    settingsFor();
    startAgent();
    settle();
    ASSERT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::success});
    // The dialog outlives the update, so the contents are dropped while the two actions stay, as
    // they are what the apply button needs to choose between new, reply and both.
    const auto& kept = agent->applyViewController().signature;
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->additionalSignatures.empty());
    EXPECT_FALSE(kept->defaultSignature);
    EXPECT_FALSE(kept->replySignature);
    EXPECT_EQ(kept->defaultSignatureAction, SignatureAction::change);
    EXPECT_EQ(kept->replySignatureAction, SignatureAction::change);
    // What the dialog offers still follows the answer.
    agent->applyViewController().applyTappedWithSender();
    EXPECT_EQ(count("Automation will set both signatures"), 1u);
}

// The age of the last success counts the time asleep, which the queue's clock does not: after a
// long suspend the machine's waking runs the update that the timer, asleep too, would be late for.
TEST_F(UpdateWorkflowTest, AWakeAfterALongSleepRunsAnUpdateAndAShortOneDoesNot) {
    assign("alice@example.com", testData("assignments/defaults-and-sales.xml"));
    settingsFor("SuppressErrorMessages=1\nUpdateFrequency=60m\n");
    startAgent();
    settle();
    ASSERT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::success});
    struct Step {
        double asleep;
        std::size_t updates;  // after the wake
    };
    // In order; each sleep is counted from the last success.
    for (const Step step : {Step{600, 1}, Step{2900, 1}, Step{100, 2}}) {
        queue.sleep(step.asleep);
        agent->connectivityRegained("the machine woke up (logind)");
        // Advances by the longest possible delay, so a pending update is started whatever the
        // jitter was.
        queue.advance(3.75);  // the wake's update waits 3 s ± 25 %
        settle();
        EXPECT_EQ(outcomes.size(), step.updates) << step.asleep;
    }
    EXPECT_EQ(count("Update signatures: updating because the machine woke up (logind)"), 1u);
}

}  // namespace
}  // namespace quillary
