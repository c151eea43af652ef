// The directory lookups against a real slapd started by the test.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "server/NetworkService.h"
#include "tests/server/ServiceHarness.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Slapd.h"

namespace quillary {
namespace {

using testing::LoopbackServer;
using testing::ServiceHarness;
using testing::Slapd;
using Log = std::vector<std::string>;

// CPU time of the calling thread (the peer's thread in this process does not count).
double threadCpuSeconds() {
    // Adds user and system time of this thread, with the microseconds scaled to seconds: 250,000
    // of them count as 0.25. RUSAGE_THREAD exists only on Linux.
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Started on first use, stopped at exit.
Slapd& directory() {
    // One slapd is shared by all tests that call this, since a static local is built once. The
    // argument true makes it publish a naming context; the variant below does not.
    static Slapd instance(true);
    return instance;
}
Slapd& directoryWithoutNamingContext() {
    static Slapd instance(false);
    return instance;
}

// Turns autodetection on and adds a fallback host, so the address of the resulting client tells
// whether the directory or the setting supplied it. The arguments are put into the XML unescaped
// and must not contain markup characters.
testing::PlistSettings settings(const std::string& server, const std::string& user,
                                const std::string& password) {
    return {
        "<key>SignatureServerAutodetect</key><true/>"
        "<key>SignatureServerAddress</key><string>fallback.example.com</string>"
        "<key>SignatureServerPort</key><integer>5999</integer>"
        "<key>LDAPServer</key><string>" +
        server +
        "</string>"
        "<key>LDAPUser</key><string>" +
        user +
        "</string>"
        "<key>LDAPPassword</key><string>" +
        password + "</string>"};
}

testing::PlistSettings boundSettings() {
    return settings(directory().url(), Slapd::kUser, Slapd::kPassword);
}

TEST(Directory, FindsTheServerFromTheRootDseAndTheFirstEntryBeforeASearchError) {
    ServiceHarness harness(boundSettings());
    auto& service = *harness.service;
    // Below dc=example,dc=com several points match; the size limit of 1 ends the search with
    // an error after the first entry, which must still be used.
    service.requestSignatures("a@example.com", [](auto) {});
    ASSERT_TRUE(service.tcpClient);
    EXPECT_EQ(service.tcpClient->address(), "signatures.example.com");
    // The directory supplies only the host name; the port still comes from the settings.
    EXPECT_EQ(service.tcpClient->port(), 5999);
    EXPECT_EQ(service.defaultNamingContext, "dc=example,dc=com");
    EXPECT_EQ(harness.newMessages(), (Log{"defaultNamingContext found on LDAP: dc=example,dc=com",
                                          "serviceDNSName found on LDAP: signatures.example.com"}));
}

TEST(Directory, ServiceConnectionPointValuesFollowThePickingRule) {
    struct Case {
        std::string ou;
        std::optional<std::string> name;
    };
    // Exactly one value is taken, even when it is empty; two values or none give no name. An empty
    // name is therefore still logged as found, while a missing one logs nothing. The bytes C3 AF
    // are one UTF-8 letter and must pass unchanged.
    const Case cases[] = {
        {"found", "signatures.example.com"},
        {"two", std::nullopt},
        {"empty", ""},
        {"none", std::nullopt},
        {"utf8", "s\xC3\xAFgn.example.com"},
        {"binary", ""},  // not UTF-8: reads as empty text
    };
    for (const auto& c : cases) {
        ServiceHarness harness(boundSettings());
        // Setting the context by hand skips the root lookup and limits the search to the one
        // subtree made for this case.
        harness.service->defaultNamingContext = "ou=" + c.ou + ",dc=example,dc=com";
        EXPECT_EQ(harness.service->getServiceDNSName(), c.name) << c.ou;
        EXPECT_EQ(harness.newMessages(),
                  c.name ? Log{"serviceDNSName found on LDAP: " + *c.name} : Log{})
            << c.ou;
    }
}

TEST(Directory, SearchReferencesAreNotFollowedAndTheEntryBeforeThemIsKept) {
    // Followed, a reference opens a connection of its own: to a silent server it outlasts the
    // lookup's limit, to a closed port it fails and takes the entry already received with it.
    LoopbackServer silent([](LoopbackServer& s, int fd) { s.holdUntilStopped(fd); });
    const struct {
        const char* name;
        int port;
    } cases[] = {{"silent", silent.port()}, {"refused", testing::unusedLoopbackPort()}};
    for (const auto& c : cases) {
        Slapd referring(true, "signatures.example.com",
                        "ldap://127.0.0.1:" + std::to_string(c.port) + "/ou=x,dc=example,dc=com");
        ServiceHarness harness(settings(referring.url(), Slapd::kUser, Slapd::kPassword));
        auto& service = *harness.service;
        // The limit is twice the two seconds allowed below, so a lookup that followed the
        // reference and waited on the silent server would run to 4 seconds and fail the check.
        service.directoryTimeLimit = std::chrono::seconds(4);
        service.defaultNamingContext = "ou=referred,dc=example,dc=com";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(service.getServiceDNSName(), "referred.example.com") << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        EXPECT_EQ(harness.newMessages(), Log{"serviceDNSName found on LDAP: referred.example.com"})
            << c.name;
    }
}

TEST(Directory, NoNamingContextMeansNoSecondLookupAndTheConfiguredHost) {
    ServiceHarness harness(
        settings(directoryWithoutNamingContext().url(), Slapd::kUser, Slapd::kPassword));
    auto& service = *harness.service;
    service.requestSignatures("a@example.com", [](auto) {});
    EXPECT_FALSE(service.defaultNamingContext);
    EXPECT_EQ(service.tcpClient->address(), "fallback.example.com");
    // A directory without a naming context is a normal outcome and not an error, so the fallback
    // is used without any log entry.
    EXPECT_TRUE(harness.newMessages().empty());
}

TEST(Directory, FailuresLogTheLibraryMessageAndNeverThePassword) {
    struct Case {
        std::string server;
        std::string user;
        std::string password;
        std::string description;
    };
    const std::string unreachable =
        "ldap://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/";
    // The cases fail at different stages. Wrong credentials are refused by the directory, the
    // unused port fails while connecting, and the http scheme is rejected by ldap_initialize
    // before any connection is tried. The function name in the message shows the stage.
    const Case cases[] = {
        {directory().url(), Slapd::kUser, "Wrong-Secret-1",
         "ldap_sasl_bind_s: Invalid credentials (49)"},
        // An empty name with a password is still bound, and the directory refuses it.
        {directory().url(), "", "Wrong-Secret-2", "ldap_sasl_bind_s: Invalid credentials (49)"},
        {unreachable, Slapd::kUser, "Wrong-Secret-3",
         "ldap_sasl_bind_s: Can't contact LDAP server (-1)"},
        {"http://127.0.0.1/", Slapd::kUser, "Wrong-Secret-4",
         "ldap_initialize: Bad parameter to an ldap routine (-9)"},
    };
    for (const auto& c : cases) {
        ServiceHarness harness(settings(c.server, c.user, c.password));
        auto& service = *harness.service;
        service.requestSignatures("a@example.com", [](auto) {});
        EXPECT_EQ(service.tcpClient->address(), "fallback.example.com");
        const Log log = harness.newMessages();
        // Exactly one entry is expected: once the first lookup has failed, the second is not
        // attempted and adds no error of its own.
        EXPECT_EQ(log, Log{"Error: Failed to get defaultNamingContext from LDAP server: " +
                           c.description});
        // The whole log file is searched for the password, not just the entries compared above.
        EXPECT_EQ(testing::readFile(harness.sandbox.logFile()).find(c.password), std::string::npos);
    }
}

TEST(Directory, ServiceLookupFailureHasItsOwnEntry) {
    ServiceHarness harness(settings(directory().url(), Slapd::kUser, "wrong"));
    // With the context already known, the bad password is first met in the service lookup, which
    // would otherwise not be reached.
    harness.service->defaultNamingContext = "dc=example,dc=com";
    EXPECT_EQ(harness.service->getServiceDNSName(), std::nullopt);
    EXPECT_EQ(harness.newMessages(), Log{"Error: Failed to get serviceDNSName from LDAP server: "
                                         "ldap_sasl_bind_s: Invalid credentials (49)"});
}

TEST(Directory, WithoutAServerSettingTheBuiltInUrlIsSearchedWithoutABind) {
    // Nothing listens for LDAPS on this machine: the search itself fails, so no bind was made
    // although a user and password are set.
    ServiceHarness harness(settings("", Slapd::kUser, "secret"));
    harness.service->getDefaultNamingContext();
    // A bind would have failed first and put ldap_sasl_bind_s into the message, so the function
    // named here is what proves the point.
    EXPECT_EQ(harness.newMessages(),
              Log{"Error: Failed to get defaultNamingContext from LDAP server: "
                  "ldap_search_ext_s: Can't contact LDAP server (-1)"});
}

TEST(Directory, AutodetectionOffMakesNoDirectoryTraffic) {
    int connections = 0;
    LoopbackServer server([&](LoopbackServer&, int) { ++connections; });
    // The directory address is valid and listening, so a lookup made in spite of the missing
    // autodetect setting would connect and be counted.
    ServiceHarness harness("SignatureServerAddress=host.example.com\nLDAPServer=ldap://127.0.0.1:" +
                           std::to_string(server.port()) + "/\n");
    harness.service->requestSignatures("a@example.com", [](auto) {});
    EXPECT_EQ(harness.service->tcpClient->address(), "host.example.com");
    EXPECT_TRUE(harness.newMessages().empty());
    EXPECT_EQ(connections, 0);
}

TEST(Directory, ASilentDirectoryIsCutOffAtTheTimeLimitInEveryPhase) {
    // ldap: the bind waits for an answer; ldaps: the TLS handshake, which ignores the
    // library's own time-outs.
    LoopbackServer silent([](LoopbackServer& s, int fd) { s.holdUntilStopped(fd); });
    for (const std::string scheme : {"ldap", "ldaps"}) {
        ServiceHarness harness(settings(
            scheme + "://127.0.0.1:" + std::to_string(silent.port()) + "/", Slapd::kUser, "pw"));
        // Short enough to keep the test quick. The bounds below demand that the lookup waits the
        // full 500 ms, yet leave a slow machine up to 3 seconds.
        harness.service->directoryTimeLimit = std::chrono::milliseconds(500);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        harness.service->getDefaultNamingContext();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(500)) << scheme;
        EXPECT_LT(elapsed, std::chrono::seconds(3)) << scheme;
        // Waiting must sleep and not spin: a loop that polled without pause would use about 0.5
        // seconds of CPU time during the limit. Only this thread is measured, so the lookup has to
        // run on it.
        EXPECT_LT(threadCpuSeconds() - cpuStart, 0.3) << scheme;
        const Log log = harness.newMessages();
        // The cut-off must be logged once, with the usual prefix and a mention of the time limit,
        // whichever phase was waiting.
        ASSERT_EQ(log.size(), 1u) << scheme;
        EXPECT_EQ(log[0].rfind("Error: Failed to get defaultNamingContext from LDAP server: ", 0),
                  0u);
        EXPECT_NE(log[0].find("after the time limit"), std::string::npos) << log[0];
    }
}

}  // namespace
}  // namespace quillary
