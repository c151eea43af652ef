// A script object that fails makes the built agent's update fail, and the deployment log the
// server receives says why.

#include <sys/stat.h>

#include <csignal>

#include "tests/e2e/OnceFixture.h"

namespace quillary {
namespace {

// Each case breaks the mail store in its own way, runs one update and follows the error along its
// path: the exit status, the agent's log, then the report the server stored. The server keeps
// running across the cases, while the store and the log start afresh for each.
TEST_F(OnceTest, AStoreTheScriptObjectCannotUseFailsTheUpdate) {
    const int port = startServer();
    // A fixed address, so that the request is made although the store cannot name the account.
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
             "\nUserEmailAddress=alice@example.com\n");
    // `make` breaks the store and may return a guard that has to live as long as the store should
    // stay broken; it returns null where nothing needs undoing. `says` is the end of the error
    // line expected for that case.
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
    // Reports pile up on the one server, so each case expects one more than the last: 1 after
    // "corrupt", 2 after "unwritable".
    std::size_t reportsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before `make`: the "corrupt" case leaves plain text where the next case
        // needs a real database.
        writeMailStore("alice@example.com");
        // Held until the end of the loop body, so the store stays unwritable through the run and
        // is released before the next case writes it again.
        auto unwritable = c.make();
        // Read after `make`, so that for "corrupt" the baseline is the broken text and not the
        // good database it replaced.
        const std::string before = readFile(mailStore);
        // Both cases expect the same "failed to create" lines; a log kept from the first would let
        // the second pass without writing them.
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
        // Earlier cases' reports are still in the list, so those without this case's line are
        // skipped; `found` keeps the loop from passing when none matches.
        for (const std::string& report : storedReports()) {
            if (report.find(why) == std::string::npos) continue;
            found = true;
            EXPECT_NE(report.find("<Result>Failure</Result>"), std::string::npos) << report;
        }
        EXPECT_TRUE(found) << "no deployment log carries the script object's error line";
    }
}

// A refused signature must stay out of the names the agent records as its own, because a later
// update deletes by that record. The first run makes the refusal and checks the record; the second
// drops the assignment and checks that the user's text survives.
TEST_F(OnceTest, ASignatureTheMailClientRefusedIsNotTheAgentsToDeleteLater) {
    const int port = startServer();
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
             "\nSuppressErrorMessages=1\n");
    // The user's own signature of an assigned name, which the store refuses to replace.
    testing::StoreDatabase store(mailStore);
    store.setSignature("Alice Sales", "<p>the user's own</p>");
    // The trigger is stored in the database, so it also binds the agent's own connection. It
    // aborts only updates that leave a row named Alice Sales; the row was inserted above, before
    // the trigger existed.
    store.execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON signatures WHEN NEW.name = 'Alice Sales' "
        "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
    EXPECT_EQ(runOnce(), 1) << readFile(root / "agent.err");
    EXPECT_TRUE(logged("Error: failed to create signature Alice Sales"));
    EXPECT_TRUE(logged("Created signature Alice Banner successfully")) << "it fails alone";
    const auto names = storedNames();
    ASSERT_TRUE(names && names->get<PlistValue::Array>());
    const auto& recorded = *names->get<PlistValue::Array>();
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), PlistValue("Alice Banner")),
              recorded.end());
    EXPECT_EQ(std::find(recorded.begin(), recorded.end(), PlistValue("Alice Sales")),
              recorded.end());

    // Alice Sales is no longer assigned: the next update leaves the user's own alone.
    store.execute("DROP TRIGGER refuse");
    const auto assignment = data / "alice@example.com" / "assignment.xml";
    std::string xml = readFile(assignment);
    const std::string sales =
        "<Template><Id>3</Id><Name>Alice Sales</Name><HTMLFile>sales.html</HTMLFile></Template>";
    // Without this check a changed example file would make the erase below throw on npos instead
    // of failing with a clear message.
    ASSERT_NE(xml.find(sales), std::string::npos);
    xml.erase(xml.find(sales), sales.size());
    writeFile(assignment, xml);
    EXPECT_EQ(runOnce(), 0) << readFile(root / "agent.err");
    EXPECT_FALSE(logged("Email signature Alice Sales deleted"));
    EXPECT_EQ(signatures().at("Alice Sales"), "<p>the user's own</p>");
}

TEST_F(OnceTest, TerminationEndsTheAgentWhileTheScriptObjectHangs) {
    // The built bundle, but with a script object that never answers.
    const auto bundle = root / "bundle";
    std::filesystem::copy(QUILLARY_BUNDLE_DIR, bundle);
    std::filesystem::remove(bundle / "OutlookScriptObj");
    // With exec the sleep takes over the shell's process, so stopping the script object leaves no
    // sleeping child behind. Its 60 seconds outlast the waits below, so the agent cannot end
    // merely because the script did.
    writeFile(bundle / "OutlookScriptObj", "#!/bin/sh\nexec sleep 60\n");
    ::chmod((bundle / "OutlookScriptObj").c_str(), 0755);
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=1\n");
    const auto logFile = home / "Library" / "Logs" / "Corvane Quillary Agent.log";
    // Started directly rather than through runOnce(), as the test has to signal the agent while it
    // is still running and point it at the altered bundle.
    ChildProcess agent(QUILLARY_AGENT_BINARY, {"--headless", "--once"},
                       {{"HOME", home.string()},
                        {"QUILLARY_MACHINE_LIBRARY", (root / "MachineLibrary").string()},
                        {"QUILLARY_MAILSTORE", mailStore.string()},
                        {"QUILLARY_BUNDLE", bundle.string()}},
                       root / "agent.out", root / "agent.err");
    ASSERT_TRUE(eventually([&] {
        return readFile(logFile).find("Update signatures started") != std::string::npos;
    })) << readFile(root / "agent.err");
    std::this_thread::sleep_for(200ms);  // inside the first call by now
    const auto signalled = std::chrono::steady_clock::now();
    agent.signal(SIGTERM);
    // The 10 s limit only keeps a hanging agent from blocking the test; the real demand is the 2 s
    // below, counted from just before the signal.
    EXPECT_TRUE(agent.wait(10s).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
    EXPECT_TRUE(
        logged("Error: the script object was stopped during getVersion: the agent is "
               "exiting"));
    EXPECT_EQ(messages().back(), "Exiting");
}

}  // namespace
}  // namespace quillary
