// The update workflow on the virtual clock: a real server client against the development server
// on loopback, the mail client as an in-process double.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "outlook/DefaultAccount.h"
#include "outlook/OutlookHandler.h"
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

constexpr std::string_view kNew = OutlookHandler::kNewEmailSignatureName;
constexpr std::string_view kReply = OutlookHandler::kReplyEmailSignatureName;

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

std::string templ(std::string_view id, std::string_view name, std::string_view html) {
    return "<Template><Id>" + std::string(id) + "</Id><Name>" + std::string(name) +
           "</Name><HTML>" + std::string(html) + "</HTML></Template>";
}

class UpdateWorkflowTest : public testing::AgentFixture {
  public:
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
    void TearDown() override {
        agent.reset();
        if (serverThread.joinable()) {
            [[maybe_unused]] auto written = ::write(stopPipe[1], "x", 1);
            serverThread.join();
        }
        ::close(stopPipe[0]);
        ::close(stopPipe[1]);
        resetDefaultAccountForTesting();
    }

    std::filesystem::path data() const { return sandbox.home() / "data"; }
    std::filesystem::path reports() const { return sandbox.home() / "reports"; }
    void assign(std::string_view address, const std::string& xml) {
        writeFile(data() / address / "assignment.xml", xml);
    }
    void settingsFor(std::string extra = "") {
        settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" +
                 std::to_string(server->port()) + "\n" + extra);
    }
    // Starts the agent (trusted, so its first automatic update starts) on `scripts`.
    void start(ScriptObjectProvider& scripts) {
        accessibility.trusted = true;
        agent = std::make_unique<AppDelegate>(platform, scripts,
                                              [this]() -> Config& { return lazyConfig.get(); });
        agent->onUpdateFinished = [this](UpdateOutcome outcome) { outcomes.push_back(outcome); };
        agent->makeNetworkService = [this] {
            auto network = std::make_unique<NetworkService>(queue, lazyConfig.get(), bundle);
            network->readTimeLimit = NetworkService::Seconds(5);
            network->connectTimeLimit = NetworkService::Seconds(2);
            return network;
        };
        agent->applicationDidFinishLaunching();
    }
    // Starts the agent on the double and lets its first update finish.
    void launchAndSettle() {
        start(outlook);
        settle();
    }
    void settle() {
        queue.runUntilIdle();
        queue.advance(1.0);
        queue.runUntilIdle();
    }
    void manualUpdate() {
        agent->updateSignatures(true);
        settle();
    }
    std::vector<std::string> storedReports(std::size_t expected) const {
        std::vector<std::string> texts;
        eventually(
            [&] {
                texts.clear();
                // Only finished reports: the server writes each through a temporary file.
                for (const auto& entry : std::filesystem::directory_iterator(reports()))
                    if (entry.path().extension() == ".xml") texts.push_back(readFile(entry.path()));
                return texts.size() >= expected;
            },
            5s);
        return texts;
    }
    std::optional<platform::PlistValue> storedNames() {
        return defaults.objectForKey("additionalSignatures");
    }

    std::unique_ptr<devserver::DevServer> server;
    std::thread serverThread;
    int stopPipe[2] = {-1, -1};
    std::vector<UpdateOutcome> outcomes;
};

TEST_F(UpdateWorkflowTest, SuccessfulManualUpdateWritesEverythingAndReportsIt) {
    assign("alice@example.com", assignment("1", "2",
                                           templ("1", "Standard", "&lt;p&gt;new&lt;/p&gt;") +
                                               templ("2", "Reply", "&lt;p&gt;reply&lt;/p&gt;") +
                                               templ("3", "Sales", "&lt;b&gt;sales&lt;/b&gt;")));
    settingsFor("SuppressErrorMessages=1");
    launchAndSettle();
    // The automatic first update wrote the defaults, so it opens the dialog as well.
    EXPECT_EQ(outlook.signatures,
              (std::map<std::string, std::string>{{std::string(kNew), "<p>new</p>"},
                                                  {std::string(kReply), "<p>reply</p>"},
                                                  {"Sales", "<b>sales</b>"}}));
    EXPECT_EQ(storedNames(), platform::PlistValue(platform::PlistValue::Array{"Sales"}));
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::success});
    EXPECT_TRUE(desktop.windows.at("ApplyWindowController")->visible);
    EXPECT_EQ(agent->applyViewController().messageText(), ApplyViewController::longText());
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
    EXPECT_EQ(report.find("Submitting deployment log"), std::string::npos);
    EXPECT_FALSE(isCapturingLog());

    // A manual update in which nothing needs writing still opens the dialog.
    desktop.windows.at("ApplyWindowController")->close();
    manualUpdate();
    EXPECT_TRUE(desktop.windows.at("ApplyWindowController")->visible);
    EXPECT_EQ(count("Update signatures: Create signatures succeeded"), 2u);
    EXPECT_EQ(count("Default new email signature needs update: false"), 1u);
    EXPECT_EQ(desktop.windows.at("ApplyWindowController")->centred, 1);
}

TEST_F(UpdateWorkflowTest, AutomaticUpdateWithNothingToWriteShowsNothing) {
    assign("alice@example.com",
           assignment("1", "-1", templ("1", "Standard", "&lt;p&gt;same&lt;/p&gt;")));
    outlook.signatures[std::string(kNew)] = "<p>same</p>";
    settingsFor();
    launchAndSettle();
    EXPECT_FALSE(desktop.windows.at("ApplyWindowController")->visible);
    EXPECT_TRUE(desktop.alerts.empty());
    EXPECT_EQ(count("Default reply forward signature id set to -1: Don't change"), 1u);
    EXPECT_EQ(count("Default reply forward email signature: <Do Not Change>"), 1u);
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::success});
}

struct FailureCase {
    std::string name;
    std::function<void(UpdateWorkflowTest&)> arrange;
    std::string logEntry;
    std::string alert;
    UpdateOutcome outcome;
    std::size_t reports;
};

const std::vector<FailureCase>& failureCases() {
    static const std::vector<FailureCase> cases = {
        {"NoAccount",
         [](UpdateWorkflowTest& t) {
             t.outlook.account.clear();
             t.settingsFor();
         },
         "Error: Update signatures: no email account available", "No email account available",
         UpdateOutcome::failure, 0},
        {"ServerNotRunning",
         [](UpdateWorkflowTest& t) {
             t.settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" +
                        std::to_string(quillary::testing::unusedLoopbackPort()) + "\n");
         },
         "Error Update signatures: Fetching signature failed", "Fetching signature failed",
         UpdateOutcome::failure, 0},
        {"NothingAssigned", [](UpdateWorkflowTest& t) { t.settingsFor(); },
         "Update signatures: Fetching signature succeeded",
         "No Outlook signatures are assigned to your email address alice@example.com.",
         UpdateOutcome::nothingAssigned, 0},
        {"WritingFails",
         [](UpdateWorkflowTest& t) {
             t.assign("fixed@example.com",
                      assignment("1", "2", templ("1", "S", "x") + templ("2", "R", "y")));
             t.outlook.reachable = false;
             t.settingsFor("UserEmailAddress=fixed@example.com\n");
         },
         "Error: failed to create default new email signature", "Signature creation failed",
         UpdateOutcome::failure, 1},
    };
    return cases;
}

class UpdateFailureTest : public UpdateWorkflowTest,
                          public ::testing::WithParamInterface<std::size_t> {};

TEST_P(UpdateFailureTest, LogsAlertsReportsAndReturnsToIdle) {
    const FailureCase& c = failureCases().at(GetParam());
    c.arrange(*this);
    std::size_t idleEntriesAtAlert = 0;
    desktop.onAlert = [&](const platform::Alert&) {
        idleEntriesAtAlert = count("Loading in progress: false");
    };
    launchAndSettle();
    EXPECT_EQ(count(c.logEntry), 1u);
    ASSERT_EQ(desktop.alerts.size(), 1u);
    EXPECT_EQ(desktop.alerts[0].messageText, "Update signatures failed");
    EXPECT_EQ(desktop.alerts[0].informativeText, c.alert);
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{c.outcome});
    EXPECT_EQ(desktop.statusItem->image(), "menu_icon");
    EXPECT_FALSE(isCapturingLog());
    if (c.name == "ServerNotRunning") {
        EXPECT_EQ(idleEntriesAtAlert, 1u) << "the alert comes before the icon returns to idle";
    }
    auto seen = storedReports(c.reports);
    EXPECT_EQ(seen.size(), c.reports);
    if (c.reports == 1) {
        EXPECT_NE(seen[0].find("<Result>Failure</Result>"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Workflow, UpdateFailureTest, ::testing::Range<std::size_t>(0, 4),
                         [](const auto& info) { return failureCases().at(info.param).name; });

TEST_F(UpdateWorkflowTest, SuppressedAutomaticAlertsStillShowForManualUpdates) {
    settingsFor("SuppressErrorMessages=1");
    launchAndSettle();  // nobody assigned anything to alice here
    EXPECT_TRUE(desktop.alerts.empty());
    manualUpdate();
    EXPECT_EQ(desktop.alerts.size(), 1u);
}

TEST_F(UpdateWorkflowTest, AdditionalSignaturesFollowTheStoredList) {
    assign("alice@example.com",
           assignment("-1", "-1", templ("3", "Kept", "k") + templ("4", "New", "n")));
    defaults.setStringList("additionalSignatures", {"Gone", "Kept"});
    outlook.signatures = {{"Gone", "g"}, {"Kept", "old"}, {"Mine", "m"}};
    settingsFor();
    launchAndSettle();
    EXPECT_EQ(outlook.signatures,
              (std::map<std::string, std::string>{{"Kept", "k"}, {"Mine", "m"}, {"New", "n"}}));
    EXPECT_EQ(storedNames(), platform::PlistValue(platform::PlistValue::Array{"Kept", "New"}));

    // A stored value that is not a list of text: nothing is deleted, the list is replaced.
    assign("alice@example.com", assignment("-1", "-1", ""));
    defaults.setObject("additionalSignatures",
                       platform::PlistValue(platform::PlistValue::Array{"Kept", std::int64_t{3}}));
    manualUpdate();
    EXPECT_TRUE(outlook.signatures.contains("Kept"));
    EXPECT_EQ(storedNames(), platform::PlistValue(platform::PlistValue::Array{}));
    EXPECT_EQ(agent->applyViewController().messageText(), ApplyViewController::kUnchangedText);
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

TEST_F(UpdateWorkflowTest, AFailingAdditionalSignatureIsNotRecorded) {
    assign(
        "alice@example.com",
        assignment("-1", "-1", templ("3", "A", "a") + templ("4", "B", "b") + templ("5", "C", "c")));
    settingsFor("SuppressErrorMessages=1");
    FailAfterCreating provider(outlook, "A");
    start(provider);
    settle();
    EXPECT_EQ(count("Error: failed to create signature B"), 1u);
    EXPECT_EQ(storedNames(), platform::PlistValue(platform::PlistValue::Array{"A", "C"}));
    EXPECT_TRUE(desktop.alerts.empty()) << "suppressed for the automatic update";
    EXPECT_EQ(outcomes, std::vector<UpdateOutcome>{UpdateOutcome::failure});
    auto seen = storedReports(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("<Result>Failure</Result>"), std::string::npos) << seen[0];
}

TEST_F(UpdateWorkflowTest, ChangeWithEmptyContentWritesNothingAndRemoveAllStillClears) {
    assign("alice@example.com",
           assignment("1", "0", templ("1", "Empty", ""), "RemoveOtherSignatures"));
    outlook.signatures = {{"Other", "o"}, {std::string(kReply), "r"}};
    settingsFor();
    launchAndSettle();
    EXPECT_EQ(count("Default new email signature will be updated if needed"), 1u);
    EXPECT_EQ(count("Creating default new email signature"), 0u);
    EXPECT_EQ(count("Email signatures removed successfully"), 1u);
    EXPECT_EQ(count("Default reply forward email signature deleted"), 1u);
    EXPECT_TRUE(outlook.signatures.empty());
    EXPECT_FALSE(desktop.windows.at("ApplyWindowController")->visible)
        << "nothing written, automatic";
}

TEST_F(UpdateWorkflowTest, AnUpdateWhileOneWaitsForTheServerIsRefused) {
    assign("alice@example.com", assignment("-1", "-1", ""));
    settingsFor();
    start(outlook);  // the first update now waits for the server
    ASSERT_TRUE(agent->isUpdateInProgress());
    const std::string captured = capturedLog();
    agent->updateSignatures(true);
    EXPECT_EQ(count("Warning: an update is still waiting for the signature server; this update is "
                    "not started"),
              1u);
    EXPECT_EQ(capturedLog().substr(0, captured.size()), captured)
        << "the first update's capture is kept";
    settle();
    EXPECT_EQ(outcomes,
              (std::vector<UpdateOutcome>{UpdateOutcome::refused, UpdateOutcome::success}));
    EXPECT_FALSE(agent->isUpdateInProgress());
}

TEST_F(UpdateWorkflowTest, ApplyDialogButtonRunsTheAutomationForTheDefaultAccount) {
    assign("alice@example.com", assignment("-1", "2", templ("2", "Reply", "r")));
    settingsFor();
    launchAndSettle();
    ASSERT_TRUE(desktop.windows.at("ApplyWindowController")->visible);
    outlook.calls.clear();
    agent->applyViewController().applyTappedWithSender();
    EXPECT_EQ(outlook.defaults.at("alice@example.com").reply, std::string(kReply));
    EXPECT_EQ(count("Automation will set reply signature"), 1u);
    EXPECT_EQ(count("Signatures applied successfully with automation"), 1u);
    EXPECT_FALSE(desktop.windows.at("ApplyWindowController")->visible);
}

}  // namespace
}  // namespace quillary
