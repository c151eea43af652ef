// quillary-devserver as a separate process, driven by the agent's own client.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <pugixml.hpp>

#include "server/NetworkService.h"
#include "server/TcpClient.h"
#include "tests/server/ServiceHarness.h"
#include "tests/support/ChildProcess.h"

namespace quillary {
namespace {

using testing::ChildProcess;
using testing::ServiceHarness;

// Starts one server process per test on a loopback port. SetUp writes the data, launches the
// binary and learns the port from its first output line; settings() passes that port to a harness,
// and request() then runs one complete exchange through the agent's client.
class DevServer : public ::testing::Test {
  protected:
    // The data must be complete before the process starts, because the server checks its data
    // folder at start and exits when something in it is bad.
    void SetUp() override {
        // A data folder of the test's own beside the shipped samples.
        testing::writeFile(dir / "data" / "o&b<c@example.com" / "assignment.xml",
                           "<Assignment><Identifier>ob</Identifier><DeploymentData>"
                           "<DefaultSignature>1</DefaultSignature>"
                           "<ReplyForwardSignature>-1</ReplyForwardSignature><Templates>"
                           "<Template><Id>1</Id><Name>Main</Name><HTMLFile>m.html</HTMLFile>"
                           "</Template><Template><Id>2</Id><Name>Second</Name>"
                           "<HTMLFile>second.html</HTMLFile></Template></Templates>"
                           "</DeploymentData></Assignment>");
        // The folder name and this page hold bare markup characters, so a missing escape in the
        // request or the answer would show up as a failed lookup or changed text.
        testing::writeFile(dir / "data" / "o&b<c@example.com" / "m.html", "<p>O & B</p>");
        testing::writeFile(dir / "data" / "o&b<c@example.com" / "second.html", "<p>2</p>");
        // An address without templates. It stays intact while the other folder is broken, to show
        // that one bad folder does not affect the rest.
        testing::writeFile(dir / "data" / "plain@example.com" / "assignment.xml",
                           "<Assignment><Identifier>p</Identifier><DeploymentData>"
                           "<DefaultSignature>0</DefaultSignature>"
                           "<ReplyForwardSignature>0</ReplyForwardSignature></DeploymentData>"
                           "</Assignment>");
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // Both output streams go to files that the tests read while the process runs.
        server = std::make_unique<ChildProcess>(
            QUILLARY_DEVSERVER_BINARY,
            std::vector<std::string>{"--port", "0", "--data", dataFolder(), "--reports",
                                     (dir / "reports").string()},
            std::map<std::string, std::string>{}, dir / "out.txt", dir / "err.txt");
        // Waits for the newline and not just for some text, since a half-written line could yield
        // a port number with digits missing.
        ASSERT_TRUE(testing::eventually([&] {
            const std::string out = testing::readFile(dir / "out.txt");
            return out.find('\n') != std::string::npos;
        }));
        const std::string line = testing::readFile(dir / "out.txt");
        ASSERT_EQ(line.rfind("listening on 127.0.0.1:", 0), 0u) << line;
        port = std::stoi(line.substr(line.find(':') + 1));
    }

    // Virtual so that a derived fixture can serve another folder. It is called from SetUp and not
    // from a constructor, where the override would not yet apply.
    virtual std::string dataFolder() const { return QUILLARY_EXAMPLES_DIR; }

    // One signature request through the agent's client; the descriptor it completes with.
    std::optional<SignatureDescriptor> request(ServiceHarness& harness,
                                               const std::string& address) {
        // Stays empty when the client completes without an answer, which is a different result
        // from an answer that holds no signatures.
        std::optional<SignatureDescriptor> result;
        int calls = 0;
        harness.service->requestSignatures(address, [&](auto d) {
            ++calls;
            result = std::move(d);
        });
        // The callback writes to locals of this function, so the exchange has to finish before it
        // returns. The queue is advanced once more after going idle, and by then the callback must
        // have run exactly once.
        harness.queue.runUntilIdle();
        harness.queue.advance(1.0);
        EXPECT_EQ(calls, 1);
        return result;
    }

    // Usable only after SetUp, since port is 0 until the server has announced itself.
    std::string settings() const {
        return "SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
               "\n";
    }

    // Declared before server, so the process object is destroyed before the folder that the
    // process works in.
    testing::TempDir dir;
    std::unique_ptr<ChildProcess> server;
    int port = 0;
};

TEST_F(DevServer, AnswersAliceWithHerTemplatesAndNobodyWithNothingAndStoresReports) {
    ServiceHarness harness(settings());
    auto alice = request(harness, "alice@example.com");
    ASSERT_TRUE(alice);
    EXPECT_FALSE(alice->noSetting);
    EXPECT_EQ(alice->defaultSignatureAction, SignatureAction::change);
    ASSERT_TRUE(alice->defaultSignature);
    EXPECT_NE(alice->defaultSignature->find("Alice Example"), std::string::npos);
    ASSERT_TRUE(alice->replySignature);
    ASSERT_EQ(alice->additionalSignatures.size(), 2u);
    const std::string& banner = alice->additionalSignatures.at("Alice Banner");
    // The image is carried inside the HTML as base64 text. An answer of this size cannot fit in
    // one IP packet, so the client has to put it together from several.
    EXPECT_GT(banner.size(), 100'000u);
    EXPECT_NE(banner.find("<img"), std::string::npos);
    EXPECT_NE(banner.find("src=\"data:image/png;base64,"), std::string::npos);
    // The answer leaves its identifier in the service, and the report sent below must carry it
    // back to the server.
    EXPECT_EQ(harness.service->deployIdentifier, "alice-deployment-1");

    harness.service->sendDeploymentLog(true, "entry & <more>\n");
    harness.queue.runUntilIdle();
    std::vector<std::filesystem::path> reports;
    // The report is stored by another process, so the file can appear some time after the client
    // has finished sending.
    ASSERT_TRUE(testing::eventually([&] {
        // The reports folder may not exist yet. With an error code the iterator is then simply
        // empty, where the other overload would throw.
        std::error_code error;
        // The predicate runs repeatedly, so results of an earlier pass must not pile up.
        reports.clear();
        // A report is written beside its final name first and renamed: count the final ones.
        for (const auto& e : std::filesystem::directory_iterator(dir / "reports", error)) {
            if (e.path().extension() == ".xml") reports.push_back(e.path());
        }
        return !reports.empty();
    }));
    pugi::xml_document report;
    ASSERT_TRUE(report.load_file(reports.front().c_str()));
    // The parser undoes the escaping, so equality shows that the ampersand and angle brackets
    // survived the whole trip.
    EXPECT_EQ(std::string(report.child("Request").child("DeploymentLog").text().get()),
              "entry & <more>\n");
    // The identifier stands directly inside Request without an element of its own, so it is read
    // as that node's first text.
    EXPECT_EQ(std::string(report.child("Request").text().get()), "alice-deployment-1");

    // A fresh harness, so that nothing kept from Alice's answer can reach this request.
    ServiceHarness nobodyHarness(settings());
    auto nobody = request(nobodyHarness, "nobody@example.com");
    ASSERT_TRUE(nobody);
    EXPECT_EQ(*nobody, SignatureDescriptor::empty());
    EXPECT_EQ(nobodyHarness.newMessages().at(3),
              "Warning: There are no signatures defined for the user.");
}

TEST_F(DevServer, SurvivesBadClientsAndStopsCleanlyOnSigterm) {
    // Four kinds of bad input: bytes that are no frame, a frame cut after 31 bytes, a complete
    // frame whose body is not XML, and a connection that sends nothing. The explicit length 9
    // keeps the closing zero byte, which a plain C string would lose.
    for (const std::string& junk :
         {std::string("garbage\xff\x00", 9), NetworkService::frameRequest("<Request").substr(0, 31),
          NetworkService::frameRequest("not xml at all"), std::string()}) {
        TcpClient client("127.0.0.1", port);
        ASSERT_TRUE(client.connect(std::chrono::seconds(5)));
        ASSERT_TRUE(client.send(junk, TcpClient::Clock::now() + std::chrono::seconds(5)));
    }  // each client vanishes here
    ServiceHarness harness(settings());
    // A normal request must still succeed after all four, on the same server process.
    EXPECT_TRUE(request(harness, "alice@example.com"));
    server->signal(SIGTERM);
    // Exit code 0 means that the process handled the signal and ended by itself. This has to come
    // last, since no server is left afterwards.
    EXPECT_EQ(server->wait(std::chrono::seconds(10)), 0);
}

class DevServerOwnData : public DevServer {
    std::string dataFolder() const override { return (dir / "data").string(); }
};

TEST_F(DevServerOwnData, AddressWithMarkupCharactersFindsItsFolder) {
    ServiceHarness harness(settings());
    auto answer = request(harness, "O&B<C@example.com");  // letter case of the address is free
    ASSERT_TRUE(answer);
    // DefaultSignature 1 picks the template whose Id is 1, so the page of Main comes back as the
    // default and Second is found among the additional ones.
    EXPECT_EQ(answer->defaultSignature, "<p>O & B</p>");
    EXPECT_EQ(answer->additionalSignatures.at("Second"), "<p>2</p>");
}

// The files are damaged only after the server has passed its start-up check, so the errors can
// come only from reading them again for a request.
TEST_F(DevServerOwnData, DataFoundBadWhileRunningGetNoAnswerAndAnError) {
    const auto folder = dir / "data" / "o&b<c@example.com";
    // The cases build on each other in one folder: second.html is still missing when the
    // assignment is damaged. The second error names assignment.xml all the same, because the HTML
    // names cannot be known until it parses.
    const struct {
        const char* name;
        std::function<void()> breakIt;
        std::string error;
    } cases[] = {
        {"HTML file removed", [&] { std::filesystem::remove(folder / "second.html"); },
         (folder / "second.html").string() + ": cannot open: No such file or directory"},
        {"assignment made malformed",
         [&] { testing::writeFile(folder / "assignment.xml", "<Assignment><Identifier>"); },
         (folder / "assignment.xml").string() + ": not well-formed XML: "},
    };
    for (const auto& c : cases) {
        c.breakIt();
        ServiceHarness harness(settings());
        // No answer is expected here, not an empty one, which would tell the client that the user
        // has no signatures.
        EXPECT_EQ(request(harness, "o&b<c@example.com"), std::nullopt) << c.name;
        EXPECT_EQ(harness.newMessages().back(), "Error: No response from server") << c.name;
        // Standard error is written by the other process, so it is polled. Only part of the line
        // is matched, as the parser's own wording follows the XML message.
        EXPECT_TRUE(testing::eventually([&] {
            return testing::readFile(dir / "err.txt").find("devserver: error: " + c.error) !=
                   std::string::npos;
        })) << testing::readFile(dir / "err.txt");
        ServiceHarness other(settings());
        EXPECT_TRUE(request(other, "plain@example.com")) << "other addresses are still answered";
    }
}

// A signature file past the old 64 MiB read limit: the server starts and serves it, and the
// agent's client refuses the answer (130 MiB on the wire) at its own limit, from above.
class DevServerLargeData : public DevServer {
  protected:
    // The large files are written first, because the base SetUp starts the process and the data
    // must be in place by then.
    void SetUp() override {
        testing::writeFile(dir / "large" / "big@example.com" / "assignment.xml",
                           "<Assignment><Identifier>b</Identifier><DeploymentData>"
                           "<DefaultSignature>1</DefaultSignature>"
                           "<ReplyForwardSignature>-1</ReplyForwardSignature><Templates>"
                           "<Template><Id>1</Id><Name>Big</Name><HTMLFile>big.html</HTMLFile>"
                           "</Template></Templates></DeploymentData></Assignment>");
        // 65 MiB are 68,157,440 characters. At two bytes each on the wire that makes 136,314,880
        // bytes, just above the client's limit of 134,217,728.
        testing::writeFile(dir / "large" / "big@example.com" / "big.html",
                           std::string((65u << 20), 'x'));
        DevServer::SetUp();
    }
    std::string dataFolder() const override { return (dir / "large").string(); }
};

TEST_F(DevServerLargeData, ServesFilesAsLargeAsTheAgentsLimit) {
    ServiceHarness harness(settings());
    EXPECT_EQ(request(harness, "big@example.com"), std::nullopt);
    // The message comes from the client's own limit. A server that had failed on the file would
    // have led to the entry about a missing response instead.
    EXPECT_EQ(harness.newMessages().back(),
              "Error: server response exceeds the limit of 134217728 bytes; it is not read");
}

// Data that are bad when the server starts: it names the file and the problem and stops.
TEST(DevServerStart, BadDataStopItWithTheFileAndTheProblem) {
    const std::string good =
        "<Assignment><Identifier>x</Identifier><DeploymentData><DefaultSignature>1"
        "</DefaultSignature><ReplyForwardSignature>1</ReplyForwardSignature><Templates>"
        "<Template><Id>1</Id><Name>N</Name><HTMLFile>n.html</HTMLFile></Template></Templates>"
        "</DeploymentData></Assignment>";
    // The searched text must occur: otherwise find returns npos and replace throws out_of_range.
    const auto replace = [](std::string text, std::string_view from, std::string_view to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // The file column names where the problem lies, not what was asked for: an HTMLFile value
    // leading out of the folder is reported against assignment.xml. Cutting the good text at 40
    // characters ends it just after the first letter of the DeploymentData tag.
    const struct {
        const char* name;
        std::string assignment;  // empty: a folder stands where the file should be
        bool withHtml;
        std::string file;  // relative to the address's folder
        std::string problem;
    } cases[] = {
        {"missing HTML file", good, false, "n.html", "cannot open: No such file or directory"},
        {"malformed assignment", good.substr(0, 40), true, "assignment.xml",
         "not well-formed XML: "},
        {"unreadable assignment", "", true, "assignment.xml", "cannot read: is a folder"},
        {"not an assignment", "<Response>" + good + "</Response>", true, "assignment.xml",
         "the root element is not Assignment"},
        {"HTML file outside the folder", replace(good, "n.html", "../../etc/passwd"), true,
         "assignment.xml", "HTMLFile '../../etc/passwd' is not the name of a file in "},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto folder = dir / "data" / "a@example.com";
        if (c.assignment.empty()) {
            // A folder of that name exists and can be listed, so a check for mere existence would
            // pass; the problem shows only on reading.
            std::filesystem::create_directories(folder / "assignment.xml");
        } else {
            testing::writeFile(folder / "assignment.xml", c.assignment);
        }
        if (c.withHtml) testing::writeFile(folder / "n.html", "<p>n</p>");
        ChildProcess server(QUILLARY_DEVSERVER_BINARY,
                            {"--port", "0", "--data", (dir / "data").string()}, {}, dir / "out.txt",
                            dir / "err.txt");
        EXPECT_EQ(server.wait(std::chrono::seconds(10)), 1) << c.name;
        // Empty output means that the server never announced a port: the data are checked before
        // it reports that it is listening.
        EXPECT_EQ(testing::readFile(dir / "out.txt"), "") << c.name;
        const std::string expected =
            "quillary-devserver: error: " + (folder / c.file).string() + ": " + c.problem;
        // Compared as a prefix, because some messages go on with the parser's detail or the
        // folder's path.
        EXPECT_EQ(testing::readFile(dir / "err.txt").rfind(expected, 0), 0u)
            << c.name << ": " << testing::readFile(dir / "err.txt");
    }
}

}  // namespace
}  // namespace quillary
