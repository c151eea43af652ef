// --dry-run end to end: the built agent against the built development server, with a mail store
// that an earlier real update filled. The plan and its JSON are exact, nothing changes, and the
// real update that follows does what the plan said.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "admin/UpdateStatus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace quillary::admin {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Each test writes assignments and a settings file under one temporary directory, runs the agent
// there as a child process and compares its exit status and output with literal text. The fixture
// starts a development server per test on that directory, and its helpers point the agent's home,
// machine library and mail store into it. Tests that check for side effects take a snapshot before
// a dry run and compare it with one taken after, so that a failure names the files concerned.
// Where a real update runs first, its deployment log has to reach the server before the snapshot,
// or the late file would count as a change.
const std::filesystem::path kExamples = QUILLARY_EXAMPLES_DIR;

// Alice's assignment after a change: replies are left alone (so "Alice Reply" becomes an
// additional signature), "Alice Sales" has new content, "Alice Banner" is gone, "Alice Events" is
// new.
constexpr std::string_view kChangedAssignment = R"(<Assignment>
  <Identifier>alice-deployment-2</Identifier>
  <ApplicationSettings><RemoveOtherSignatures>false</RemoveOtherSignatures></ApplicationSettings>
  <DeploymentData>
    <DefaultSignature>1</DefaultSignature>
    <ReplyForwardSignature>-1</ReplyForwardSignature>
    <RemoveOtherSignatures>UseGlobalSettings</RemoveOtherSignatures>
    <Templates>
      <Template><Id>1</Id><Name>Alice Standard</Name><HTMLFile>standard.html</HTMLFile></Template>
      <Template><Id>2</Id><Name>Alice Reply</Name><HTMLFile>reply.html</HTMLFile></Template>
      <Template><Id>3</Id><Name>Alice Sales</Name><HTML>&lt;p&gt;Sales, new&lt;/p&gt;</HTML></Template>
      <Template><Id>5</Id><Name>Alice Events</Name><HTML>&lt;p&gt;Events&lt;/p&gt;</HTML></Template>
    </Templates>
  </DeploymentData>
</Assignment>
)";

// Every file under `root` with its content.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    // Keys are full paths, so snapshots of separate trees can be merged without one entry hiding
    // another.
    std::map<std::string, std::string> files;
    // The directory iterator throws on a missing root. An empty map instead lets a test take a
    // snapshot before a directory exists, and a file that turns up there later then counts as a
    // change.
    if (!std::filesystem::exists(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[entry.path().string()] = readFile(entry.path());
    return files;
}

// The files that differ between two snapshots, for a readable failure.
std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
    // An empty result means equal snapshots. With a=1, b=2, d=4 before and a=1, b=3, c=5 after,
    // the result is b, c, "d (removed)": changed and new files in path order, then the removed
    // ones.
    std::vector<std::string> changed;
    for (const auto& [file, content] : after) {
        auto old = before.find(file);
        if (old == before.end() || old->second != content) changed.push_back(file);
    }
    // The loop above walks only the later snapshot, so a deleted file needs this second pass over
    // the earlier one.
    for (const auto& [file, content] : before)
        if (!after.contains(file)) changed.push_back(file + " (removed)");
    return changed;
}

// Gives each test its own directory tree and server. A test writes the settings, runs agent() one
// or more times and compares snapshots around the dry runs.
class DryRunTest : public ::testing::Test {
  protected:
    // What one finished run of the agent left behind. The status is -1 if the wait gave no exit
    // status, which matches none of the statuses the tests expect.
    struct Run {
        int status;
        std::string out;
        std::string err;
    };

    // Copies the two example mailboxes into the data directory and then starts the server on it.
    // Tests go on to change or add files there while the server runs, and expect its next answer
    // to follow.
    void SetUp() override {
        // The copies below create only the last directory of their target, so the parent has to
        // exist first.
        std::filesystem::create_directories(data);
        std::filesystem::copy(kExamples / "alice@example.com", data / "alice@example.com");
        std::filesystem::copy(kExamples / "bob@example.com", data / "bob@example.com");
        server = std::make_unique<testing::DevServerProcess>(QUILLARY_DEVSERVER_BINARY, data,
                                                             reports, root.path());
        // A fatal failure here makes the test framework skip the test body, which would otherwise
        // write settings with a useless port.
        ASSERT_GT(server->port(), 0);
    }
    // Runs the agent to its end with the given arguments, under the settings file last written.
    // The captured output goes straight into the root directory, outside the trees that the
    // snapshots cover, so the capture itself never shows up as a difference.
    Run agent(const std::vector<std::string>& arguments) {
        // The number keeps the output of several runs in one test apart. It goes up once per run
        // and both names use it: the first run writes agent1.out and agent1.err.
        static int count = 0;
        const auto out = root / ("agent" + std::to_string(++count) + ".out");
        const auto err = root / ("agent" + std::to_string(count) + ".err");
        ChildProcess process(QUILLARY_AGENT_BINARY, arguments,
                             {{"HOME", home.string()},
                              {"QUILLARY_MACHINE_LIBRARY", (root / "machine").string()},
                              {"QUILLARY_MAILSTORE", (root / "store" / "MailStore").string()}},
                             out, err);
        // The members of a braced list are evaluated from left to right, so the files are read
        // only after the wait has returned.
        return {process.wait(60s).value_or(-1), readFile(out), readFile(err)};
    }
    // Takes the complete text of the machine-wide settings file. Nothing carries over from an
    // earlier call: a key that is left out is unset for the next run.
    void settings(const std::string& text) {
        writeFile(root / "machine" / "Corvane" / "Quillary Agent" / "Corvane Quillary Agent.txt",
                  text);
    }
    // Fixes the user's address, so the agent does not have to find one in a mail client.
    void settingsFor(const std::string& address, int port) {
        settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
                 "\nUserEmailAddress=" + address + "\n");
    }
    // Everything a dry run must leave alone: the store, the user defaults, the log, the status
    // file and the server's reports.
    std::map<std::string, std::string> untouchable() const {
        // The three trees do not overlap, which matters because merge leaves an entry behind when
        // its key is already present. The settings file lies outside them, so a test may rewrite
        // it between snapshots.
        auto files = snapshot(root / "store");
        files.merge(snapshot(home / "Library"));
        files.merge(snapshot(reports));
        return files;
    }
    // The server stores a deployment log after the agent has ended, and the script object
    // closes the store after that (its journal goes with the last connection): wait until the
    // server has `count` and the store is closed.
    void awaitReports(std::size_t count) const {
        // Polls until all conditions hold in one pass. The count must match exactly, so a surplus
        // log fails as a missing one does. It is the total in the directory, not the number since
        // the last call.
        EXPECT_TRUE(testing::eventually([&] {
            if (std::filesystem::exists(root / "store" / "MailStore-wal")) return false;
            std::size_t stored = 0;
            for (const auto& entry : std::filesystem::directory_iterator(reports)) {
                if (entry.path().extension() != ".xml") return false;  // one being written
                ++stored;
            }
            return stored == count;
        }));
    }
    // The line that starts the text output when address and server are known. It is built at run
    // time because the server's port is not fixed.
    std::string header(const std::string& address) const {
        return "Dry run for " + address + " via 127.0.0.1:" + std::to_string(server->port()) +
               ": nothing was written to the mail client or the user defaults, and no "
               "deployment log was sent.\n";
    }

    // Members are initialised in this order: the paths below are built from root, so it has to
    // come first. Destruction runs backwards, so the server object goes while its directories
    // still exist.
    TempDir root;
    std::filesystem::path home = root / "home";
    std::filesystem::path data = root / "data";
    std::filesystem::path reports = root / "reports";
    std::unique_ptr<testing::DevServerProcess> server;
};

// A real update fills the store, the assignment then changes, and two dry runs show the plan as
// text and as JSON. A second real update has to report exactly what the JSON announced.
TEST_F(DryRunTest, ShowsWhatAnUpdateWouldDoAndChangesNothing) {
    settingsFor("alice@example.com", server->port());
    ASSERT_EQ(agent({"--headless", "--once"}).status, 0) << "the store now holds Alice's four";
    // The first update has ended by now, so it worked from the example assignment, and only the
    // dry runs and the last update see this one.
    writeFile(data / "alice@example.com" / "assignment.xml", kChangedAssignment);
    // Without this wait the log of the first update could arrive after the snapshot and look like
    // a change made by the dry run.
    awaitReports(1);

    const auto before = untouchable();
    const Run text = agent({"--dry-run"});
    EXPECT_EQ(text.status, 0) << text.err;
    // Template 1 is still the default with the same content, so that default is left, while -1
    // leaves the one for replies to the user. The signatures are listed by name, not in the
    // assignment's order, which is Reply, Sales, Events.
    EXPECT_EQ(text.out,
              header("alice@example.com") +
                  "Remove all other signatures first: no\n"
                  "Default for new messages (Default New Email Signature): leave as it is\n"
                  "Default for replies and forwards (Default Reply Forward Email Signature): "
                  "leave as it is (the server says do not change)\n"
                  "Signatures:\n"
                  "  create  Alice Events\n"
                  "  create  Alice Reply\n"
                  "  change  Alice Sales\n"
                  "Stored names to remove:\n"
                  "  Alice Banner\n"
                  "An update would succeed.\n");
    const Run json = agent({"--dry-run", "--json"});
    EXPECT_EQ(json.status, 0);
    // The same plan for programs. Both defaults have the plan "leave", and only "action" tells
    // why: "change" means the stored content already matches, "dontchange" means the server asked
    // for no change.
    EXPECT_EQ(json.out, R"({
  "format": 1,
  "result": "success",
  "exitStatus": 0,
  "address": "alice@example.com",
  "refusal": null,
  "server": "127.0.0.1",
  "port": )" + std::to_string(server->port()) +
                            R"(,
  "assigned": true,
  "removeAllOthers": false,
  "defaults": {
    "new": {
      "name": "Default New Email Signature",
      "action": "change",
      "plan": "leave"
    },
    "reply": {
      "name": "Default Reply Forward Email Signature",
      "action": "dontchange",
      "plan": "leave"
    }
  },
  "signatures": [
    {
      "name": "Alice Events",
      "plan": "create"
    },
    {
      "name": "Alice Reply",
      "plan": "create"
    },
    {
      "name": "Alice Sales",
      "plan": "change"
    }
  ],
  "removeStored": [
    "Alice Banner"
  ],
  "thunderbird": null,
  "evolution": null,
  "kmail": null
}
)");
    // The first snapshot was taken before both dry runs, so a write by the text form or the JSON
    // form shows up here.
    EXPECT_EQ(differences(before, untouchable()), std::vector<std::string>{})
        << "the store, the user defaults, the log and the server's reports stay byte for byte";

    // The real update does what the plan said.
    ASSERT_EQ(agent({"--headless", "--once"}).status, 0);
    // The status file lies in the library directory that the snapshots cover, so it can be read as
    // the result of the real update only after the comparison above.
    const auto done = parseUpdateStatus(
        readFile(home / "Library" / "Logs" / "Corvane Quillary Agent.status.json"));
    ASSERT_TRUE(done);
    const auto plan = nlohmann::json::parse(json.out);
    // Translates the plan into the lists of the status file. Planned creations and changes both
    // count as created there, which gives Alice Events, Alice Reply and Alice Sales.
    std::vector<std::string> written, left;
    for (const auto& signature : plan["signatures"])
        if (signature["plan"] != "leave") written.push_back(signature["name"]);
    // A default counts as unchanged only if the server wanted it set and it already matched. That
    // holds for the one for new messages; the one for replies has the action "dontchange" and
    // appears in no list.
    for (const auto& entry : {plan["defaults"]["new"], plan["defaults"]["reply"]})
        if (entry["action"] == "change" && entry["plan"] == "leave") left.push_back(entry["name"]);
    EXPECT_EQ(done->created, written);
    EXPECT_EQ(done->unchanged, left);
    EXPECT_EQ(done->removed, plan["removeStored"].get<std::vector<std::string>>());
}

// The store holds Alice's signatures while the settings name Bob, whose assignment removes all
// others and clears the default for new messages.
TEST_F(DryRunTest, RemovingEverythingFirstAndClearingADefault) {
    settingsFor("alice@example.com", server->port());
    ASSERT_EQ(agent({"--headless", "--once"}).status, 0);
    settingsFor("bob@example.com", server->port());
    // The log awaited here is the one from Alice's update; changing the settings file in between
    // does not affect it.
    awaitReports(1);
    const auto before = untouchable();
    const Run text = agent({"--dry-run"});
    EXPECT_EQ(text.status, 0) << text.err;
    // Alice's four stored signatures are the two defaults, Alice Banner and Alice Sales. The
    // defaults have lines of their own, so only the other two are listed for removal. The default
    // for replies stays even though everything else goes, because "do not change" outranks the
    // removal.
    EXPECT_EQ(text.out,
              header("bob@example.com") +
                  "Remove all other signatures first: yes\n"
                  "Default for new messages (Default New Email Signature): remove\n"
                  "Default for replies and forwards (Default Reply Forward Email Signature): "
                  "leave as it is (the server says do not change)\n"
                  "Signatures:\n"
                  "  create  Bob Short\n"
                  "Stored names to remove:\n"
                  "  Alice Banner\n"
                  "  Alice Sales\n"
                  "An update would succeed.\n");
    EXPECT_EQ(differences(before, untouchable()), std::vector<std::string>{});
}

// A template name from the server can hold what a terminal acts on (colour, clear, title) or a
// line feed that forges a plan line: the text form shows them escaped, as the log does.
TEST_F(DryRunTest, ControlCharactersInNamesReachNoTerminal) {
    // The character references keep this source printable, and the agent sees the real characters
    // once the XML is decoded. U+009B is the single-character form of escape plus bracket, and
    // U+2028 is a line separator, so a check for escape and line feed alone would miss both.
    writeFile(data / "alice@example.com" / "assignment.xml", R"(<Assignment>
  <Identifier>alice-controls</Identifier>
  <ApplicationSettings><RemoveOtherSignatures>false</RemoveOtherSignatures></ApplicationSettings>
  <DeploymentData>
    <DefaultSignature>-1</DefaultSignature>
    <ReplyForwardSignature>-1</ReplyForwardSignature>
    <RemoveOtherSignatures>UseGlobalSettings</RemoveOtherSignatures>
    <Templates>
      <Template><Id>1</Id><Name>Evil&#x1b;[2J&#x1b;]0;title&#x7;&#xa;  remove  Forged&#x9b;1m&#x2028;end	tab</Name><HTML>&lt;p&gt;x&lt;/p&gt;</HTML></Template>
    </Templates>
  </DeploymentData>
</Assignment>
)");
    settingsFor("alice@example.com", server->port());
    const Run text = agent({"--dry-run"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(
        text.out.find("Signatures:\n  create  Evil\\u001b[2J\\u001b]0;title\\u0007\\n  remove  "
                      "Forged\\u009b1m\\u2028end\ttab\n"),
        std::string::npos)
        << text.out;
    // Covers the whole output, not just the signature line.
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
}

// In a Thunderbird profile the plan names the profile and, per identity, the preferences that
// would change; a profile that cannot be found fails the dry run as it fails the update.
TEST_F(DryRunTest, ThunderbirdListsEachIdentitysPreferencesAndAMissingProfileFails) {
    const auto profile = home / ".thunderbird" / "abc.default";
    // One default account with three identities. Only id1 has the address that the first run works
    // for, and it already holds a signature text of the user's own. The other two show whether the
    // plan keeps to matching identities.
    writeFile(profile / "prefs.js",
              "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
              "user_pref(\"mail.accountmanager.defaultaccount\", \"account1\");\n"
              "user_pref(\"mail.account.account1.identities\", \"id1,id2,id3\");\n"
              "user_pref(\"mail.identity.id1.useremail\", \"alice@example.com\");\n"
              "user_pref(\"mail.identity.id1.htmlSigText\", \"Alice's own\");\n"
              "user_pref(\"mail.identity.id2.useremail\", \"bob@example.com\");\n"
              "user_pref(\"mail.identity.id3.useremail\", \"alice@work.example\");\n");
    writeFile(home / ".thunderbird" / "profiles.ini",
              "[Profile0]\nName=default\nPath=abc.default\nDefault=1\n");
    // The common part of three settings files. It ends in a line feed so that one more key can be
    // appended, and it names neither an address nor a profile, so the first runs take both from
    // the Thunderbird files.
    const std::string base =
        "SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(server->port()) +
        "\nMailClient=thunderbird\n";
    settings(base);
    // Takes the whole home directory, because the profile lies outside the library directory that
    // untouchable() covers.
    const auto before = snapshot(home);
    const Run text = agent({"--dry-run"});
    EXPECT_EQ(text.status, 0) << text.err;
    // The stored name Default New Email Signature as a file name: each capital becomes a caret and
    // the small letter, and each space a plus sign.
    const std::string file =
        (profile / "Corvane Quillary Agent" / "Signatures" / "^default+^new+^email+^signature.html")
            .string();
    // The plan keeps two lists apart: what the update changes itself, here nothing, and what the
    // configure command would change afterwards. The expected text runs on from id1 to the closing
    // line without a gap, so an entry for id2 or id3 would break the match.
    EXPECT_NE(text.out.find("Thunderbird profile: " + profile.string() +
                            "\nPreferences the update would change: none\n"
                            "Preferences \u201C"
                            "Configure default signatures\u201D would then change:\n"
                            "  id1 (alice@example.com):\n"
                            "    mail.identity.id1.attach_signature: (unset) -> true\n"
                            "    mail.identity.id1.sig_file: (unset) -> \"" +
                            file +
                            "\"\n"
                            "    mail.identity.id1.sig_file-rel: (unset) -> \"[ProfD]Corvane "
                            "Quillary Agent/Signatures/^default+^new+^email+^signature.html\"\n"
                            "    mail.identity.id1.sig_on_fwd: (unset) -> true\n"
                            "    mail.identity.id1.sig_on_reply: (unset) -> true\n"
                            "An update would succeed.\n"),
              std::string::npos)
        << text.out;
    const Run json = agent({"--dry-run", "--json"});
    const auto plan = nlohmann::json::parse(json.out);
    EXPECT_EQ(plan["thunderbird"]["profile"], profile.string());
    // Preference values are given as text, so "after" is the string "true" and not a boolean. A
    // preference that is not set has null as its "before".
    EXPECT_EQ(plan["thunderbird"]["configure"][0]["changes"][0],
              nlohmann::json({{"pref", "mail.identity.id1.attach_signature"},
                              {"before", nullptr},
                              {"after", "true"}}));
    EXPECT_EQ(differences(before, snapshot(home)), std::vector<std::string>{})
        << "the profile stays byte for byte";

    // A fixed address that is not the default account's: its own identity is configured.
    std::filesystem::copy(kExamples / "alice@example.com", data / "alice@work.example");
    // The copy above gives the server an assignment for this address; without one the run would
    // end with status 2.
    settings(base + "UserEmailAddress=alice@work.example\n");
    const Run fixed = agent({"--dry-run"});
    EXPECT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_NE(fixed.out.find("would then change:\n  id3 (alice@work.example):\n"),
              std::string::npos)
        << fixed.out;
    EXPECT_EQ(fixed.out.find("id1 (alice@example.com)"), std::string::npos) << fixed.out;

    // The name is looked up as a directory beside the real profile, where there is none. The
    // message goes to standard error, and standard output must not name a profile.
    settings(base + "ThunderbirdProfile=work\n");
    const Run missing = agent({"--dry-run"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("quillary-agent: Error: cannot find the Thunderbird profile: " +
                               (home / ".thunderbird" / "work").string() +
                               ": the Thunderbird profile does not exist\n"),
              std::string::npos)
        << missing.err;
    EXPECT_EQ(missing.out.find("Thunderbird profile:"), std::string::npos);
    // Still compares with the first snapshot, so it covers all four dry runs of this test.
    EXPECT_EQ(differences(before, snapshot(home)), std::vector<std::string>{});
}

// Goes through the ways an update can end without a plan. The text and JSON forms must both return
// the status listed for the case and leave the files alone.
TEST_F(DryRunTest, EndsAsOnceWouldWhenNoUpdateCanBeMade) {
    // Nothing listens on this port, so the agent gets no answer from it.
    const int closed = testing::unusedLoopbackPort();
    struct Case {
        std::string settings;
        int status;
        std::string out;
    };
    // Status 2 means that nothing is assigned to the address, 1 that the server did not answer,
    // and 3 that the settings do not allow a run. In the last case no server is known, so the
    // first line names neither address nor server.
    const Case cases[] = {
        {"SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(server->port()) +
             "\nUserEmailAddress=nobody@example.com\n",
         2,
         header("nobody@example.com") +
             "Nothing is assigned to nobody@example.com: an update would change nothing.\n"},
        {"SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(closed) +
             "\nUserEmailAddress=alice@example.com\n",
         1,
         "Dry run for alice@example.com via 127.0.0.1:" + std::to_string(closed) +
             ": nothing was written to the mail client or the user defaults, and no deployment "
             "log was sent.\nAn update would fail: the signature server gave no answer.\n"},
        {"UserEmailAddress=alice@example.com\n", 3,
         "Dry run: nothing was written to the mail client or the user defaults, and no "
         "deployment log was sent.\nAn update cannot run: SignatureServerAddress is empty and "
         "SignatureServerAutodetect is off.\n"},
    };
    for (const auto& c : cases) {
        settings(c.settings);
        const auto before = untouchable();
        const Run run = agent({"--dry-run"});
        EXPECT_EQ(run.status, c.status) << c.settings << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(differences(before, untouchable()), std::vector<std::string>{}) << c.settings;
        const Run json = agent({"--dry-run", "--json"});
        EXPECT_EQ(json.status, c.status);
        // With the last argument false, bad JSON gives a discarded value instead of an exception,
        // so the failure can print the output that would not parse.
        const auto document = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << json.out;
        EXPECT_EQ(document["exitStatus"], c.status);
        // Without an assignment there is no plan, and null keeps that apart from a plan that
        // leaves both defaults as they are.
        EXPECT_TRUE(document["defaults"].is_null());
    }
}

}  // namespace
}  // namespace quillary::admin
