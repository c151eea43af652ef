// requestSignatures and sendDeploymentLog on the main queue, against a peer on loopback.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "server/Framing.h"
#include "server/NetworkService.h"
#include "server/Utf16.h"
#include "tests/server/ServiceHarness.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"

namespace quillary {
namespace {

using testing::LoopbackServer;
using testing::ServiceHarness;

// The identifier and the HTML are escaped on purpose: they must come out as "dep&1" and
// "<p>hi</p>", and the identifier has to be escaped again when the deployment log sends it back.
const std::string kAnswer =
    "<?xml version=\"1.0\" encoding=\"utf-16\"?><Response><Identifier>dep&amp;1</Identifier>"
    "<DeploymentInformation><DeploymentDataSource>User</DeploymentDataSource>"
    "<DeploymentDataSourceName>Alice</DeploymentDataSourceName></DeploymentInformation>"
    "<DeploymentData><DefaultSignature>1</DefaultSignature>"
    "<ReplyForwardSignature>0</ReplyForwardSignature><Templates><Template><Id>1</Id>"
    "<Name>Main</Name><HTML>&lt;p&gt;hi&lt;/p&gt;</HTML></Template></Templates>"
    "</DeploymentData></Response>";

// Reads each request; answers the first connection, stays silent on later ones.
LoopbackServer::Session answerFirst() {
    // The count lives inside the lambda and has to survive from one connection to the next, hence
    // mutable. A later connection is still read, so its request can be checked, but gets no reply.
    return [count = 0](LoopbackServer& server, int fd) mutable {
        server.readRequest(fd);
        if (count++ == 0) LoopbackServer::sendAll(fd, framing::frameRequest(kAnswer));
    };
}

std::string decodedBody(const std::string& bytes) {
    // Requests and answers share one framing, so the response reader can also unwrap what the
    // client sent. The check is an EXPECT because a fatal assertion cannot be used in a function
    // that returns a value.
    auto unwrapped = framing::unwrapResponse(bytes);
    EXPECT_EQ(unwrapped.status, framing::Unwrapped::Status::ok);
    return unwrapped.text;
}

// An empty descriptor alone cannot tell a failed request from one that has not completed, so the
// calls are counted as well; the count also exposes a second completion.
struct Outcome {
    int calls = 0;
    std::optional<SignatureDescriptor> descriptor;
};

TEST(RequestSignatures, RunsTheExchangeOnTheQueueAndCompletesOnceAfterOneSecond) {
    // The peer comes first because its port goes into the settings, and being declared first it
    // also outlives the service that connects to it.
    LoopbackServer server(answerFirst());
    ServiceHarness harness("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" +
                           std::to_string(server.port()) + "\n");
    auto& service = *harness.service;
    // The address mixes characters that XML must escape with a four-byte UTF-8 character, which
    // UTF-16 can hold only as a surrogate pair.
    const std::string address = "al&ce<x>\xF0\x9F\x98\x80@example.com";
    Outcome outcome;
    service.requestSignatures(address, [&](std::optional<SignatureDescriptor> d) {
        ++outcome.calls;
        outcome.descriptor = std::move(d);
    });
    // The client and the server entry are set before requestSignatures returns, while connecting
    // waits for the queue.
    ASSERT_TRUE(service.tcpClient);
    EXPECT_EQ(service.tcpClient->address(), "127.0.0.1");
    ASSERT_TRUE(service.server());
    EXPECT_EQ(service.server()->address, "127.0.0.1");
    EXPECT_EQ(service.server()->port, service.tcpClient->port());
    EXPECT_TRUE(harness.newMessages().empty());  // nothing happens before the queue runs

    harness.queue.runUntilIdle();  // connect and send
    // The peer works in real time, outside the virtual clock, so the test polls for the request;
    // front() below needs at least one.
    ASSERT_TRUE(testing::eventually([&] { return !server.requests().empty(); }));
    pugi::xml_document request;
    const std::string body = decodedBody(server.requests().front());
    ASSERT_TRUE(request.load_string(body.c_str()));
    EXPECT_EQ(std::string(request.child("Request").child("EmailAddress").text().get()), address);
    // The two steps, 0.999 and 0.002, put the clock just before and just after one second, which
    // pins the delay from both sides.
    harness.queue.advance(0.999);
    EXPECT_EQ(outcome.calls, 0);
    harness.queue.advance(0.002);  // the reception, one second after sending
    EXPECT_EQ(outcome.calls, 1);
    // More time must not bring a second completion.
    harness.queue.advance(5);
    EXPECT_EQ(outcome.calls, 1);

    ASSERT_TRUE(outcome.descriptor);
    EXPECT_EQ(outcome.descriptor->defaultSignature, "<p>hi</p>");
    // A reply signature id of 0 matches no template and means clear, whereas default id 1 selects
    // the template "Main".
    EXPECT_EQ(outcome.descriptor->replySignatureAction, SignatureAction::clear);
    EXPECT_EQ(service.deployIdentifier, "dep&1");
    EXPECT_EQ(
        harness.newMessages(),
        (std::vector<std::string>{
            "Successfully connected to host: 127.0.0.1", "Successfully sent query to: 127.0.0.1",
            "Successfully received response from: 127.0.0.1",
            "Using the deployment configuration specified for the user 'Alice'.",
            "Default reply forward signature id set to 0: None",
            "Default new signature found on server", "New signature is: Main",
            "Remove other signatures set to false in global deployment options",
            "Parsed signature successfully for " + address}));

    // The deployment log reuses the client on a new connection; the identifier goes back
    // escaped, so a real XML reader reads the same text the answer carried.
    harness.markLog();
    // The report reuses the identifier and the data source name kept from the first answer, so it
    // depends on the request above having completed.
    service.sendDeploymentLog(true, "a < b & c > d\n");
    EXPECT_EQ(harness.newMessages(), std::vector<std::string>{"Submitting deployment log"});
    harness.queue.runUntilIdle();
    ASSERT_TRUE(testing::eventually([&] { return server.requests().size() == 2; }));
    pugi::xml_document report;
    const std::string reportBody = decodedBody(server.requests()[1]);
    ASSERT_TRUE(report.load_string(reportBody.c_str())) << reportBody;
    const auto root = report.child("Request");
    EXPECT_EQ(std::string(root.attribute("Type").value()), "SubmitDeploymentLog");
    // The identifier is the direct text of the root element, beside the child elements.
    EXPECT_EQ(std::string(root.text().get()), "dep&1");
    EXPECT_EQ(std::string(root.child("DeploymentLog").text().get()), "a < b & c > d\n");
    EXPECT_EQ(std::string(root.child("Result").text().get()), "Success");
    EXPECT_EQ(
        std::string(
            root.child("DeploymentInformation").child("DeploymentDataSourceName").text().get()),
        "Alice");
    // The list starts at markLog(), not at the previous newMessages() call, so the first entry
    // appears again. No entry speaks of a response: the peer stays silent on this connection and
    // the log is sent without reporting a wait for one.
    EXPECT_EQ(harness.newMessages(),
              (std::vector<std::string>{"Submitting deployment log",
                                        "Successfully connected to host: 127.0.0.1",
                                        "Successfully sent query to: 127.0.0.1"}));
}

TEST(RequestSignatures, FailuresCompleteWithNothingExactlyOnce) {
    struct Case {
        const char* name;
        bool listening;
        std::string lastLog;
    };
    const Case cases[] = {
        {"refused", false, "Failed to connect to host: 127.0.0.1 error: Connection refused"},
        {"silent", true, "Error: reading server response timed out"},
    };
    for (const auto& c : cases) {
        // Empty for the refused case, where nothing may listen on the port.
        std::optional<LoopbackServer> server;
        if (c.listening) {
            server.emplace([](LoopbackServer& s, int fd) {
                s.readRequest(fd);
                // Keeping the connection open makes the read end by its time limit; a closed
                // connection would end it in another way.
                s.holdUntilStopped(fd);
            });
        }
        const int port = server ? server->port() : testing::unusedLoopbackPort();
        ServiceHarness harness(
            "SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) + "\n");
        // Shortens the wait for the silent peer, which would otherwise hold up the test.
        harness.service->readTimeLimit = std::chrono::milliseconds(200);
        Outcome outcome;
        harness.service->requestSignatures("a@b.c", [&](std::optional<SignatureDescriptor> d) {
            ++outcome.calls;
            outcome.descriptor = std::move(d);
        });
        harness.queue.runUntilIdle();
        // Two seconds take the clock past the reception step, due one second after sending, so a
        // late or repeated completion would show in the count.
        harness.queue.advance(2);
        EXPECT_EQ(outcome.calls, 1) << c.name;
        EXPECT_FALSE(outcome.descriptor) << c.name;
        EXPECT_EQ(harness.newMessages().back(), c.lastLog) << c.name;
    }
}

TEST(RequestSignatures, AReleasedServiceCancelsItsPendingSteps) {
    ServiceHarness harness("SignatureServerAddress=127.0.0.1\nSignatureServerPort=1\n");
    int calls = 0;
    harness.service->requestSignatures("a@b.c", [&](auto) { ++calls; });
    // The steps are already queued when the service goes away. Running the queue afterwards must
    // neither use the destroyed service nor call the completion, not even with an empty result.
    harness.service.reset();
    harness.queue.runUntilIdle();
    harness.queue.advance(2);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(harness.newMessages().empty());
}

TEST(SendDeploymentLog, WithoutASignatureRequestNothingIsSent) {
    ServiceHarness harness;
    harness.service->sendDeploymentLog(false, "text");
    harness.queue.runUntilIdle();
    // Sending a log does not create a client; only the entry is written and the text goes nowhere.
    EXPECT_FALSE(harness.service->tcpClient);
    EXPECT_EQ(harness.newMessages(), std::vector<std::string>{"Submitting deployment log"});
}

}  // namespace
}  // namespace quillary
