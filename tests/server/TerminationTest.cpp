// Every wait of the server client ends at once when termination is requested: a real SIGTERM
// reaches the process while it connects, sends, reads or looks the server up in the directory.
// A request lasts for good, so each case runs in a child process of its own (a death test).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/Termination.h"
#include "server/DirectoryLookup.h"
#include "server/NetworkService.h"
#include "tests/server/ServiceHarness.h"
#include "tests/support/LoopbackServer.h"

namespace quillary {
namespace {

using Clock = std::chrono::steady_clock;
using Log = std::vector<std::string>;
using testing::FullListener;
using testing::LoopbackServer;
using testing::ServiceHarness;

constexpr auto kSignalAfter = std::chrono::milliseconds(300);
// The agent must end within 2 seconds of the signal; the client's part must be far quicker.
constexpr auto kGiveUpWithin = std::chrono::milliseconds(1000);

struct Phase {
    const char* name;
    bool requestedBefore;      // the signal arrives before the wait starts
    std::function<Log()> run;  // makes its peer and service, waits, returns the new entries
    Log expected;
};

std::string ldapUrl(int port) { return "ldap://127.0.0.1:" + std::to_string(port) + "/"; }

testing::PlistSettings directorySettings(int port) {
    return {"<key>SignatureServerAutodetect</key><true/><key>LDAPServer</key><string>" +
            ldapUrl(port) + "</string><key>LDAPUser</key><string>cn=agent</string>"};
}

Log connectTo(int port) {
    ServiceHarness harness;
    harness.service->tcpClient = std::make_shared<TcpClient>("127.0.0.1", port);
    if (harness.service->connectAndSend("x")) return {"unexpectedly sent"};
    return harness.newMessages();
}

Log lookUpIn(int port) {
    ServiceHarness harness(directorySettings(port));
    harness.service->getDefaultNamingContext();
    return harness.newMessages();
}

// Runs `phase` with the agent's handlers installed and SIGTERM raised, then exits: 0 when the
// wait gave up in time with the expected entries, 1 (and why) otherwise. The signal is raised on
// another thread, so the waiting thread must learn of it from the termination descriptor, not
// from an interrupted system call.
[[noreturn]] void runAndExit(const Phase& phase) {
    platform::installTerminationHandlers();
    // The LDAP client is loaded on the first lookup; a loaded machine may take longer than the
    // signal's delay for that, and the signal must find the lookup waiting, not loading.
    if (!phase.requestedBefore) {
        DirectoryQuery load;
        load.url = "not an LDAP URL";
        (void)runDirectoryQuery(load);
    }
    std::atomic<Clock::rep> signalled{0};
    const auto signal = [&] {
        signalled = Clock::now().time_since_epoch().count();
        ::raise(SIGTERM);
    };
    std::thread signaller;
    if (phase.requestedBefore) {
        signal();
    } else {
        signaller = std::thread([&] {
            std::this_thread::sleep_for(kSignalAfter);
            signal();
        });
    }
    const Log log = phase.run();
    const auto ended = Clock::now();
    if (signaller.joinable()) signaller.join();
    const auto took = ended - Clock::time_point(Clock::duration(signalled.load()));
    int status = 0;
    if (signalled.load() == 0 || took > kGiveUpWithin) {
        std::fprintf(stderr, "%s: gave up %lld ms after the signal\n", phase.name,
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        status = 1;
    }
    if (log != phase.expected) {
        std::fprintf(stderr, "%s: log was\n", phase.name);
        for (const auto& entry : log) std::fprintf(stderr, "  %s\n", entry.c_str());
        status = 1;
    }
    std::fflush(stderr);
    std::exit(status);
}

TEST(Termination, EveryWaitOfTheClientEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string interrupted(TcpClient::kInterrupted);
    const std::string lookupFailed = "Error: Failed to get defaultNamingContext from LDAP server: ";
    const Phase phases[] = {
        {"connecting",
         false,
         [] {
             FullListener full;
             return connectTo(full.port());
         },
         {"Failed to connect to host: 127.0.0.1 error: " + interrupted}},
        {"connecting after the request",
         true,
         [] {
             LoopbackServer server([](LoopbackServer& s, int fd) { s.holdUntilStopped(fd); });
             return connectTo(server.port());
         },
         {"Failed to connect to host: 127.0.0.1 error: " + interrupted}},
        {"sending",
         false,
         [] {
             LoopbackServer server(
                 [](LoopbackServer& s, int fd) { s.stopReadingUntilStopped(fd); });
             ServiceHarness harness;
             harness.service->tcpClient = std::make_shared<TcpClient>("127.0.0.1", server.port());
             if (harness.service->connectAndSend(std::string(32'000'000, 'x'))) return Log{"sent"};
             return harness.newMessages();
         },
         {"Successfully connected to host: 127.0.0.1",
          "Query server: 127.0.0.1 error: " + interrupted}},
        {"reading a silent server",
         false,
         [] {
             LoopbackServer server([](LoopbackServer& s, int fd) { s.holdUntilStopped(fd); });
             ServiceHarness harness;
             harness.service->tcpClient = std::make_shared<TcpClient>("127.0.0.1", server.port());
             if (!harness.service->tcpClient->connect(std::chrono::seconds(5)))
                 return Log{"no connection"};
             harness.service->readResponse();
             return harness.newMessages();
         },
         {"Error: reading server response interrupted: the agent is terminating"}},
        {"directory bind to a silent server",
         false,
         [] {
             LoopbackServer silent([](LoopbackServer& s, int fd) { s.holdUntilStopped(fd); });
             return lookUpIn(silent.port());
         },
         {lookupFailed +
          "ldap_sasl_bind_s: Can't contact LDAP server (-1): interrupted, the agent is "
          "terminating"}},
        {"directory connect that is never accepted",
         false,
         [] {
             FullListener full;
             return lookUpIn(full.port());
         },
         {lookupFailed +
          "ldap_sasl_bind_s: Can't contact LDAP server (-1): interrupted, the agent is "
          "terminating"}},
        {"directory lookup after the request",
         true,
         [] {
             LoopbackServer silent([](LoopbackServer& s, int fd) { s.holdUntilStopped(fd); });
             return lookUpIn(silent.port());
         },
         {lookupFailed +
          "ldap_initialize: User cancelled operation (-8): interrupted, the agent is "
          "terminating"}},
    };
    for (const Phase& phase : phases) {
        EXPECT_EXIT(runAndExit(phase), ::testing::ExitedWithCode(0), "") << phase.name;
    }
}

}  // namespace
}  // namespace quillary
