// readResponse and connectAndSend against a real peer on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "server/NetworkService.h"
#include "server/Utf16.h"
#include "tests/server/ServiceHarness.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using testing::LoopbackServer;
using testing::ServiceHarness;
using Log = std::vector<std::string>;

// The answer as the server frames it, written here in UTF-8: start marker, XML document, end
// marker. The document declares utf-16 and holds one character of a single UTF-16 code unit (C3
// A9) and one that becomes a surrogate pair (F0 9F 98 80), so a read can end inside either.
const std::string kAnswer =
    "##!! DATA BLOCK START !!##<?xml version=\"1.0\" encoding=\"utf-16\"?><Response>\xC3\xA9"
    "\xF0\x9F\x98\x80</Response>##!! DATA BLOCK END !!##";
// What readResponse must return for kAnswer: both markers gone, the text in UTF-8, and the XML
// declaration changed to utf-8 to match, because a parser that believed the old declaration would
// misread the converted bytes.
const std::string kBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Response>\xC3\xA9\xF0\x9F\x98\x80</Response>";

// Sends `bytes` to every connection, then closes it or holds it open.
LoopbackServer::Session answer(std::string bytes, bool hold) {
    // The session owns its bytes, because it runs after answer() has returned and the parameter is
    // gone.
    return [bytes = std::move(bytes), hold](LoopbackServer& server, int fd) {
        LoopbackServer::sendAll(fd, bytes);
        // On a held connection no end of stream arrives, so the client must finish by finding the
        // end marker or by reaching one of its limits.
        if (hold) server.holdUntilStopped(fd);
    };
}

// One exchange: what the peer sends, how the client reads it, and both outcomes. A success has a
// result and an empty log; a failure has no result and exactly one log entry.
struct ReadCase {
    const char* name;
    std::string sent;
    bool hold;              // keep the connection open after sending
    std::size_t chunkSize;  // the client's largest read
    std::optional<std::string> result;
    std::vector<std::string> log;
};

// GoogleTest finds this by argument-dependent lookup; without it, a failure would print the raw
// bytes of the struct instead of the case's name.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadResponse : public ::testing::TestWithParam<ReadCase> {};

// Connects first, since readResponse works on an open connection, then checks the result, the time
// taken and the log. The 10-second bound lies well under the 30-second read limit, so a case that
// ended just because the time ran out would fail here even if its result matched.
TEST_P(ReadResponse, UnwrapsOrLogsWhyNot) {
    const ReadCase& c = GetParam();
    LoopbackServer server(answer(c.sent, c.hold));
    ServiceHarness harness;
    auto& service = *harness.service;
    service.readTimeLimit = std::chrono::seconds(30);  // every case must end well before it
    service.readChunkSize = c.chunkSize;
    service.tcpClient = std::make_shared<TcpClient>("127.0.0.1", server.port());
    ASSERT_TRUE(service.tcpClient->connect(std::chrono::seconds(5)));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service.readResponse(), c.result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(harness.newMessages(), c.log);
}

// Built from kAnswer during static initialization, which is sound because definitions within one
// source file are initialized from top to bottom; keep kAnswer above this line.
const std::string kEncoded = utf16::encodeLittleEndian(kAnswer);

// SplitInMarker leaves 11 bytes for the second read: the end marker takes 48 bytes in UTF-16, so
// the cut falls inside it and halfway through a code unit. TextAfterEndMarker shows that the
// marker is removed and what follows it is kept. LoneSurrogate sends D83D followed by '#', which
// isn't valid UTF-16, and ClosesMidCodeUnit ends on half a unit; both count as no response. Text
// that decodes but lacks a marker is quoted in the log instead. The case names become test names,
// so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Loopback, ReadResponse,
    ::testing::Values(
        ReadCase{"OnePiece", kEncoded, true, 102'400, kBody, {}},
        // Odd read sizes split the marker, code units and the surrogate pair across reads.
        ReadCase{"SplitEverywhere", kEncoded, true, 7, kBody, {}},
        ReadCase{"SplitInMarker", kEncoded, true, kEncoded.size() - 11, kBody, {}},
        ReadCase{"TextAfterEndMarker",
                 kEncoded + utf16::encodeLittleEndian("\n"),
                 true,
                 102'400,
                 kBody + "\n",
                 {}},
        ReadCase{"NoStartMarker",
                 utf16::encodeLittleEndian("<Response/>##!! DATA BLOCK END !!##"),
                 true,
                 102'400,
                 std::nullopt,
                 {"Error: Unsupported response from server: <Response/>##!! DATA BLOCK END !!##"}},
        ReadCase{"LoneSurrogate",
                 utf16::encodeLittleEndian("##!! DATA BLOCK START !!##") + "\x3D\xD8" +
                     utf16::encodeLittleEndian("##!! DATA BLOCK END !!##"),
                 true,
                 102'400,
                 std::nullopt,
                 {"Error: No response from server"}},
        ReadCase{"ClosesWithoutAnswer",
                 "",
                 false,
                 102'400,
                 std::nullopt,
                 {"Error: No response from server"}},
        ReadCase{"ClosesMidAnswer",
                 utf16::encodeLittleEndian("##!! DATA BLOCK START !!##<Res"),
                 false,
                 102'400,
                 std::nullopt,
                 {"Error: Unsupported response from server: ##!! DATA BLOCK START !!##<Res"}},
        ReadCase{"ClosesMidCodeUnit",
                 utf16::encodeLittleEndian("##!! DATA BLOCK START !!##") + "<",
                 false,
                 102'400,
                 std::nullopt,
                 {"Error: No response from server"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The peer sends a start marker and a little text, then stays silent. The unfinished text must be
// dropped: the result is empty and the timeout is the one entry logged.
TEST(ReadResponseLimits, SilentServerTimesOutAtTheLimitWithoutSpinning) {
    LoopbackServer server(answer(utf16::encodeLittleEndian("##!! DATA BLOCK START !!##<a"), true));
    ServiceHarness harness;
    auto& service = *harness.service;
    service.readTimeLimit = std::chrono::milliseconds(400);
    service.tcpClient = std::make_shared<TcpClient>("127.0.0.1", server.port());
    ASSERT_TRUE(service.tcpClient->connect(std::chrono::seconds(5)));

    const auto start = std::chrono::steady_clock::now();
    // std::clock counts processor time, not elapsed time, so a wait that sleeps adds next to
    // nothing while a polling loop adds nearly the whole wait.
    const std::clock_t cpuStart = std::clock();
    EXPECT_EQ(service.readResponse(), std::nullopt);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    // The lower bound catches a read that gives up early, the upper one a limit that is started
    // again or checked too late.
    EXPECT_GT(elapsed, std::chrono::milliseconds(400));
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    EXPECT_LT(cpuSeconds, 0.2);  // a spinning loop would burn the whole 0.4 s
    EXPECT_EQ(harness.newMessages(),
              std::vector<std::string>{"Error: reading server response timed out"});
}

// The filler has no end marker and the connection stays open, so the size limit is what must stop
// the read, well before the default time limit matters.
TEST(ReadResponseLimits, EndlessAnswerIsCutAtTheSizeLimit) {
    LoopbackServer server([](LoopbackServer& server, int fd) {
        const std::string filler = utf16::encodeLittleEndian(std::string(4096, 'x'));
        // Each block is 4096 characters, or 8192 bytes, so 64 of them make 524,288 bytes. The
        // limit of 100,000 is passed within the thirteenth block, with plenty left unread.
        for (int i = 0; i < 64; ++i) LoopbackServer::sendAll(fd, filler);
        server.holdUntilStopped(fd);
    });
    ServiceHarness harness;
    auto& service = *harness.service;
    service.responseSizeLimit = 100'000;
    service.tcpClient = std::make_shared<TcpClient>("127.0.0.1", server.port());
    ASSERT_TRUE(service.tcpClient->connect(std::chrono::seconds(5)));
    EXPECT_EQ(service.readResponse(), std::nullopt);
    EXPECT_EQ(harness.newMessages(),
              std::vector<std::string>{
                  "Error: server response exceeds the limit of 100000 bytes; it is not read"});
}

// Sends the framed `document` and holds the connection; reads it with the service's limits and
// reports the agent's memory growth while reading and parsing.
struct LargeAnswer {
    // Returns what readResponse gave. With `parsed`, the text is moved into parseResponse, so the
    // returned optional still has a value but its content must not be used. `growth` may come back
    // empty, and callers then skip their memory check.
    std::optional<std::string> read(const std::string& document, std::optional<std::size_t>& growth,
                                    std::optional<SignatureDescriptor>* parsed = nullptr) {
        const std::string bytes = NetworkService::frameRequest(document);
        // Noted before the exchange, because callers state their memory bounds as multiples of the
        // bytes on the wire.
        wire = bytes.size();
        LoopbackServer server(answer(bytes, true));
        auto& service = *harness.service;
        service.tcpClient = std::make_shared<TcpClient>("127.0.0.1", server.port());
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which doesn't
        // compile in a function that returns one.
        EXPECT_TRUE(service.tcpClient->connect(std::chrono::seconds(5)));
        std::optional<std::string> text;
        // Just reading and parsing are measured; the framed bytes and the peer's copy of them
        // exist before this starts.
        growth = testing::peakMemoryGrowth([&] {
            text = service.readResponse();
            if (text && parsed) *parsed = service.parseResponse(std::move(*text));
        });
        return text;
    }
    // The harness outlives read(), so a test can look at the log afterwards. Use a new LargeAnswer
    // for each document, or the entries of several reads mix.
    ServiceHarness harness;
    std::size_t wire = 0;
};

// Larger than the old 64 MiB limit: one signature of 35 MB (70 MB on the wire) is read, and
// reading and parsing it costs less than 1.5 times its bytes on the wire.
TEST(ReadResponseLimits, ReadsAnAnswerOfSeventyMegabytesWithinItsSize) {
    // 35 << 20 is 36,700,160 characters, which UTF-16 doubles to 73,400,320 bytes, above the
    // 67,108,864 of 64 MiB that the test checks for below.
    std::string html(35u << 20, 'x');
    const std::string document =
        "<Response><Identifier>i</Identifier><DeploymentData><DefaultSignature>1</DefaultSignature>"
        "<ReplyForwardSignature>0</ReplyForwardSignature><Templates><Template><Id>1</Id>"
        "<Name>Big</Name><HTML>" +
        html + "</HTML></Template></Templates></DeploymentData></Response>";
    // The document has its own copy by now. clear() alone keeps the capacity, so shrink_to_fit()
    // asks for the memory back before the measurement.
    html.clear();
    html.shrink_to_fit();
    LargeAnswer large;
    std::optional<SignatureDescriptor> descriptor;
    std::optional<std::size_t> growth;
    large.read(document, growth, &descriptor);
    // Both assertions are fatal because the next lines dereference the optionals. DefaultSignature
    // 1 refers to the template with Id 1, so the HTML of that template must arrive here at full
    // length.
    ASSERT_TRUE(descriptor.has_value());
    ASSERT_TRUE(descriptor->defaultSignature.has_value());
    EXPECT_EQ(descriptor->defaultSignature->size(), 35u << 20);
    EXPECT_GT(large.wire, std::size_t{64} << 20);
    if (growth) {
        EXPECT_LT(*growth, large.wire * 3 / 2);
    }
}

// Answers whose markup would cost the parser many times their size are refused before parsing,
// under a memory bound: millions of empty elements, or elements nested deeper than the limit.
TEST(ReadResponseLimits, RefusesAnswersOfTooManyOrTooDeepElements) {
    // At four bytes an element, 31 MiB gives about 8.1 million of them, far past the limit of
    // 200,000. Reserving the space up front avoids repeated copying as the string grows.
    std::string many = "<Response>";
    many.reserve(32u << 20);
    while (many.size() < (31u << 20)) many += "<a/>";
    many += "</Response>";
    std::string deep;
    // 65 levels is one more than the 64 allowed, so this fixes the exact edge of the limit.
    for (int i = 0; i < 65; ++i) deep += "<a>";
    for (int i = 0; i < 65; ++i) deep += "</a>";
    const struct {
        const char* what;
        // A reference, so that the 31 MiB document isn't copied into the table; both strings
        // outlive it.
        const std::string& document;
        std::string entry;
    } cases[] = {
        {"eight million empty elements", many,
         "Error: server response holds more than 200000 elements and attributes; it is not read"},
        {"65 levels", deep,
         "Error: server response nests elements more than 64 deep; it is not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LargeAnswer large;
        std::optional<std::size_t> growth;
        // No `parsed` is passed, so the refusal must come from readResponse itself, before
        // parseResponse has a part in it.
        EXPECT_EQ(large.read(c.document, growth), std::nullopt);
        EXPECT_EQ(large.harness.newMessages(), std::vector<std::string>{c.entry});
        if (growth) {
            // The fixed 8 MiB is for the nested case: its markup is just 455 characters, and a
            // bound that grew with the wire size alone would leave no room for ordinary
            // allocations.
            EXPECT_LT(*growth, (std::size_t{8} << 20) + large.wire * 3 / 2);
        }
    }
}

// The peer takes in the whole request, so the send must succeed. The character outside the basic
// plane near the end shows that the tail arrives unharmed.
TEST(ConnectAndSend, SendsEveryByteAndLogsBothSteps) {
    LoopbackServer server([](LoopbackServer& server, int fd) { server.readRequest(fd); });
    ServiceHarness harness;
    auto& service = *harness.service;
    service.tcpClient = std::make_shared<TcpClient>("127.0.0.1", server.port());
    // Large enough to fill the socket buffers: the send must go on until the last byte.
    const std::string bytes =
        NetworkService::frameRequest(std::string(3'000'000, 'z') + "\xF0\x9F\x98\x80");
    ASSERT_TRUE(service.connectAndSend(bytes));
    service.tcpClient->close();
    // The peer records the request in its own time, so the test polls for it instead of expecting
    // it as soon as the send returns.
    ASSERT_TRUE(testing::eventually([&] { return !server.requests().empty(); }));
    EXPECT_EQ(server.requests().front(), bytes);
    EXPECT_EQ(harness.newMessages(),
              (std::vector<std::string>{"Successfully connected to host: 127.0.0.1",
                                        "Successfully sent query to: 127.0.0.1"}));
}

// connectTimeLimit also bounds the sending. Both ways of sending are tried against a peer that
// accepts and then stops reading: each must log the connection, wait out the 500 ms, and then log
// the timeout.
TEST(ConnectAndSend, AServerThatStopsReadingEndsTheSendAtTheConnectLimit) {
    // About 6 MB of log text, as an answer logged whole brings into the deployment log.
    std::string logText;
    while (logText.size() < 6'000'000) logText += "2024-03-05 14:07:09  Found signature: Sales\n";
    struct Case {
        const char* name;
        std::function<void(ServiceHarness&)> send;
        Log before;  // the entries before the connection's
    };
    const Case cases[] = {
        {"connectAndSend",
         [](ServiceHarness& h) {
             EXPECT_FALSE(h.service->connectAndSend(std::string(16'000'000, 'x')));
         },
         {}},
        {"deployment log",
         [&](ServiceHarness& h) {
             h.service->sendDeploymentLog(true, logText);
             // The deployment log is sent from the queue, so nothing reaches the network until the
             // queue runs. Its clock is virtual, but the wait on the socket takes real time, which
             // is why steady_clock can measure it.
             h.queue.runUntilIdle();
         },
         {"Submitting deployment log"}},
    };
    for (const auto& c : cases) {
        LoopbackServer server([](LoopbackServer& s, int fd) { s.stopReadingUntilStopped(fd); });
        ServiceHarness harness;
        harness.service->connectTimeLimit = std::chrono::milliseconds(500);
        harness.service->tcpClient = std::make_shared<TcpClient>("127.0.0.1", server.port());
        const auto start = std::chrono::steady_clock::now();
        c.send(harness);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(500)) << c.name;
        EXPECT_LT(elapsed, std::chrono::seconds(3)) << c.name;
        Log log = harness.newMessages();
        // The entries of the case, then one for the connection and one for the failure. The check
        // is fatal because the lines below index into the log.
        ASSERT_EQ(log.size(), c.before.size() + 2) << c.name;
        EXPECT_EQ(Log(log.begin(), log.begin() + c.before.size()), c.before);
        EXPECT_EQ(log[c.before.size()], "Successfully connected to host: 127.0.0.1");
        // The entry goes on after this prefix with text that varies, so just its start is
        // compared.
        EXPECT_TRUE(
            log.back().starts_with("Query server: 127.0.0.1 error: Sending timed out after "))
            << log.back();
    }
}

// Each attempt must fail and log one entry with the address and a reason. Where the wording
// depends on the system, as for name lookup, the table stops at "error: ", and the last check
// demands that something follows. 70000 is above the highest TCP port, 65535, and names under
// .invalid are reserved so that they don't resolve.
TEST(ConnectAndSend, FailuresNameTheAddressAndTheReason) {
    struct Case {
        std::string address;
        std::int32_t port;
        std::string log;
    };
    testing::FullListener full;
    const Case cases[] = {
        {"127.0.0.1", testing::unusedLoopbackPort(),
         "Failed to connect to host: 127.0.0.1 error: Connection refused"},
        {"127.0.0.1", full.port(),
         "Failed to connect to host: 127.0.0.1 error: Connection timed out"},
        {"::1", testing::unusedLoopbackPort(), "Failed to connect to host: ::1 error: "},
        {"127.0.0.1", 70000, "Failed to connect to host: 127.0.0.1 error: Invalid port 70000"},
        {"", 5757, "Failed to connect to host:  error: "},
        {"no-such-host.invalid", 5757, "Failed to connect to host: no-such-host.invalid error: "},
    };
    for (const auto& c : cases) {
        ServiceHarness harness;
        // Bounds the attempt on the full listener, which would otherwise wait for the default
        // limit.
        harness.service->connectTimeLimit = std::chrono::milliseconds(300);
        harness.service->tcpClient = std::make_shared<TcpClient>(c.address, c.port);
        EXPECT_FALSE(harness.service->connectAndSend("x"));
        const auto log = harness.newMessages();
        ASSERT_EQ(log.size(), 1u) << c.address;
        EXPECT_EQ(log[0].substr(0, c.log.size()), c.log);
        EXPECT_GT(log[0].size(),
                  std::string("Failed to connect to host:  error: ").size() + c.address.size());
    }
}

}  // namespace
}  // namespace quillary
