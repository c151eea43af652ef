// The built programs against hostile peers and a hostile local environment: answers, requests,
// links and locks that must neither crash nor mislead them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "server/Utf16.h"
#include "tests/e2e/OnceFixture.h"
#include "tests/support/LoopbackServer.h"

namespace quillary {
namespace {

using testing::LoopbackServer;

// The end marker begins in the start marker's last two characters.
const std::string kSharedHashes =
    utf16::encodeLittleEndian("##!! DATA BLOCK START !!##!! DATA BLOCK END !!##");

// Sends `bytes` to 127.0.0.1:`port` and waits until the peer closes the connection.
void sendAndDrain(int port, std::string_view bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    LoopbackServer::sendAll(fd, bytes);
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char scratch[4096];
    while (::recv(fd, scratch, sizeof scratch, 0) > 0) {
    }
    ::close(fd);
}

TEST_F(OnceTest, AnAnswerWhoseMarkersShareTheirHashesFailsTheUpdate) {
    ASSERT_EQ(kSharedHashes.size(), 96u);
    LoopbackServer hostile([](LoopbackServer& s, int fd) {
        s.readRequest(fd);
        LoopbackServer::sendAll(fd, kSharedHashes);
    });
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" +
             std::to_string(hostile.port()) + "\n");
    EXPECT_EQ(runOnce(), 1);
    EXPECT_TRUE(
        logged("Error: Unsupported response from server: "
               "##!! DATA BLOCK START !!##!! DATA BLOCK END !!##"));
    EXPECT_TRUE(logged("Error Update signatures: Fetching signature failed"));
    EXPECT_EQ(messages().back(), "Exiting");
}

TEST_F(OnceTest, TheDevelopmentServerOutlivesARequestWhoseMarkersShareTheirHashes) {
    const int port = startServer();
    sendAndDrain(port, kSharedHashes);
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
             "\n");
    EXPECT_EQ(runOnce(), 0) << readFile(root / "server.err");
    // The server stores the deployment log after the agent has sent it and gone.
    EXPECT_TRUE(eventually([&] { return storedReports().size() == 1; }));
}

TEST_F(OnceTest, TerminationEndsTheWaitForAUserDefaultsLockHeldElsewhere) {
    const int port = startServer();
    settings("SignatureServerAddress=127.0.0.1\nSignatureServerPort=" + std::to_string(port) +
             "\n");
    const auto preferences = home / "Library" / "Preferences";
    std::filesystem::create_directories(preferences);
    // Another process's lock, held until the test ends.
    const int held = ::open((preferences / "com.corvane.quillary.agent.plist.lock").c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ChildProcess agent(QUILLARY_AGENT_BINARY, {"--headless", "--once"},
                       {{"HOME", home.string()},
                        {"QUILLARY_MACHINE_LIBRARY", (root / "MachineLibrary").string()},
                        {"QUILLARY_MAILSTORE", mailStore.string()}},
                       root / "agent.out", root / "agent.err");
    ASSERT_TRUE(
        eventually([&] { return logged("Update signatures: Fetching signature succeeded"); }, 30s))
        << readFile(root / "agent.err");
    std::this_thread::sleep_for(300ms);  // into the wait for the lock
    const auto signalled = std::chrono::steady_clock::now();
    agent.signal(SIGTERM);
    const auto status = agent.wait(15s);
    const auto took = std::chrono::steady_clock::now() - signalled;
    ::close(held);
    ASSERT_TRUE(status);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(messages().back(), "Exiting");
}

}  // namespace
}  // namespace quillary
