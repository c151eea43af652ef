// The built programs against hostile peers and a hostile local environment: answers, requests,
// links and locks that must neither crash nor mislead them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    EXPECT_EQ(storedReports().size(), 1u);
}

}  // namespace
}  // namespace quillary
