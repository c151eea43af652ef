// The channel of --update-now on a real Unix-domain socket in a temporary folder.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <vector>

#include "admin/UpdateRequestChannel.h"
#include "tests/support/TestSupport.h"

namespace quillary::admin {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The fixture names a socket in a folder it does not create; the listener has to make that folder.
// The counter is atomic because a handler runs on another thread: requestUpdate blocks the test's
// thread until the listener has answered.
class UpdateRequestChannelTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path socket = dir / "Corvane" / "Corvane Quillary Agent.socket";
    std::atomic<int> requests = 0;
};

TEST_F(UpdateRequestChannelTest, ARequestReachesTheListenerOncePerRequest) {
    UpdateRequestListener listener(socket, [&] { ++requests; });
    ASSERT_TRUE(listener.listening()) << listener.error().describe();
    struct stat file {};
    ASSERT_EQ(::stat(socket.c_str(), &file), 0);
    EXPECT_TRUE(S_ISSOCK(file.st_mode));
    EXPECT_EQ(file.st_mode & 0777, 0600u) << "only the user may connect";

    EXPECT_EQ(requestUpdate(socket, 5s), UpdateRequestResult::delivered);
    // No waiting is needed before reading the counter, since the client returns only after the
    // handler has run.
    EXPECT_EQ(requests, 1) << "the answer comes after the request is handed on";
    EXPECT_EQ(requestUpdate(socket, 5s), UpdateRequestResult::delivered);
    EXPECT_EQ(requests, 2);
}

// Goes through the states a path can be in: no file at all, a listener that has come and gone, a
// socket file nobody serves, and a new listener in its place. The first three must look the same
// to a client.
TEST_F(UpdateRequestChannelTest, WithoutAListenerNoAgentRuns) {
    std::string problem;
    EXPECT_EQ(requestUpdate(socket, 1s, &problem), UpdateRequestResult::noAgent);
    EXPECT_NE(problem.find(socket.string()), std::string::npos) << problem;
    {
        // The end of this block destroys the listener, and its destructor takes the socket file
        // away.
        UpdateRequestListener listener(socket, [&] { ++requests; });
        ASSERT_TRUE(listener.listening());
    }
    EXPECT_FALSE(std::filesystem::exists(socket)) << "the listener removes its socket";

    // A socket file whose agent was killed: nobody accepts on it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The braces fill the address with zeros. That matters because copy adds no terminating zero,
    // and it needs a path shorter than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.native().copy(address.sun_path, socket.native().size());
    // bind creates the file and close does not remove it. As listen is never called, a connection
    // is refused, just as after an agent that died without cleaning up.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    EXPECT_EQ(requestUpdate(socket, 1s), UpdateRequestResult::noAgent);
    EXPECT_EQ(requests, 0);

    // The next agent takes the name over.
    UpdateRequestListener next(socket, [&] { ++requests; });
    // bind fails on a name that exists already, so the listener has to clear the dead socket file
    // away before it can use the name.
    ASSERT_TRUE(next.listening()) << next.error().describe();
    EXPECT_EQ(requestUpdate(socket, 5s), UpdateRequestResult::delivered);
    EXPECT_EQ(requests, 1);
}

TEST_F(UpdateRequestChannelTest, OtherTextsAndSilentClientsAreNotRequests) {
    UpdateRequestListener listener(socket, [&] { ++requests; });
    ASSERT_TRUE(listener.listening());
    // Speaks to the socket directly, to send texts that requestUpdate would not. Returns what one
    // read delivers, at most 63 bytes, or an empty string when the read fails or the listener
    // closes without an answer.
    auto exchange = [&](std::string_view text) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket.native().copy(address.sun_path, socket.native().size());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (!text.empty()) {
            EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        }
        char answer[64] = {};
        // The client keeps its end open while it waits. For a text without a line feed the
        // listener sees neither the end of the request nor the end of the connection, so only its
        // own deadline can bring the answer.
        const ssize_t length = ::read(fd, answer, sizeof answer - 1);
        ::close(fd);
        return std::string(answer, length > 0 ? static_cast<std::size_t>(length) : 0);
    };
    EXPECT_EQ(exchange("stop\n"), "unknown request\n");
    // Unlike "stop", "quit" is a request the listener knows. It is refused because this handler
    // takes no argument and so stands for updates only.
    EXPECT_EQ(exchange("quit\n"), "refused: this agent takes update requests only\n")
        << "a handler of updates only refuses the others";
    EXPECT_EQ(exchange("update"), "unknown request\n") << "a request ends with its line feed";
    EXPECT_EQ(exchange(""), "unknown request\n") << "a silent client is let go";
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(requestUpdate(socket, 5s), UpdateRequestResult::delivered)
        << "the listener still answers";
}

// Restart and quit reach a handler of every request, and a refusal reaches the client with its
// reason.
TEST_F(UpdateRequestChannelTest, EachRequestGetsTheHandlersAnswer) {
    std::vector<AgentRequest> seen;
    std::string refusal;
    // The returned text is the answer: empty accepts the request, anything else refuses it and
    // arrives as the client's problem. seen and refusal have no lock; the test touches them only
    // between requests, and each request waits for its answer.
    UpdateRequestListener listener(socket, [&](AgentRequest request) {
        seen.push_back(request);
        return refusal;
    });
    ASSERT_TRUE(listener.listening());
    EXPECT_EQ(requestAgent(socket, AgentRequest::restart, 5s), UpdateRequestResult::delivered);
    EXPECT_EQ(requestAgent(socket, AgentRequest::quit, 5s), UpdateRequestResult::delivered);
    refusal = "another update still waits";
    std::string problem;
    EXPECT_EQ(requestUpdate(socket, 5s, &problem), UpdateRequestResult::refused);
    EXPECT_EQ(problem, "another update still waits");
    // The refused update is in the list as well, since the handler is asked before the refusal
    // exists.
    EXPECT_EQ(seen, (std::vector<AgentRequest>{AgentRequest::restart, AgentRequest::quit,
                                               AgentRequest::update}));
}

// Clients that connect and say nothing (a hung tool, a crowd in the backlog) cost a real
// request nothing: each waits out its own deadline while the others are served.
TEST_F(UpdateRequestChannelTest, IdleClientsDoNotHoldUpARequest) {
    UpdateRequestListener listener(socket, [&] { ++requests; });
    ASSERT_TRUE(listener.listening());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.native().copy(address.sun_path, socket.native().size());
    std::vector<int> idle;
    // All twelve are connected before the real request, so they are ahead of it. A listener that
    // served one client after the other would sit out twelve deadlines first.
    for (int i = 0; i < 12; ++i) {
        idle.push_back(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_EQ(::connect(idle.back(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(requestUpdate(socket, 10s), UpdateRequestResult::delivered);
    // The request itself may take 10 seconds, so a slow answer still counts as delivered and it is
    // this bound that catches the delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(requests, 1);
    // Each idle one is let go after its deadline, with the answer a silent client gets.
    for (int fd : idle) {
        char answer[64] = {};
        // The descriptors stay open until here; closing one earlier would end its connection
        // before the deadline could.
        const ssize_t length = ::read(fd, answer, sizeof answer - 1);
        EXPECT_EQ(std::string(answer, length > 0 ? static_cast<std::size_t>(length) : 0),
                  "unknown request\n");
        ::close(fd);
    }
}

// A home folder deeper than a socket address holds is no obstacle: only the name must fit.
TEST_F(UpdateRequestChannelTest, ALongFolderStillCarriesRequests) {
    // The two folders, the file name and the separators come to 152 characters, more than sun_path
    // holds wherever the temporary folder lies, while each single name stays well within what a
    // file system allows.
    const std::filesystem::path deep =
        dir / std::string(60, 'd') / std::string(60, 'e') / "Corvane Quillary Agent.socket";
    ASSERT_GT(deep.native().size(), sizeof(sockaddr_un::sun_path));
    // The answer is noAgent and not failed: a long path, even one whose folders do not exist yet,
    // is still one an agent could listen on.
    EXPECT_EQ(requestUpdate(deep, 1s), UpdateRequestResult::noAgent) << "nothing listens yet";
    UpdateRequestListener listener(deep, [&] { ++requests; });
    ASSERT_TRUE(listener.listening()) << listener.error().describe();
    EXPECT_EQ(requestUpdate(deep, 5s), UpdateRequestResult::delivered);
    EXPECT_EQ(requests, 1);
}

TEST_F(UpdateRequestChannelTest, RefusesPathsItCannotUse) {
    // Here the last name alone, with its 120 characters, is longer than sun_path, so the way that
    // works for deep folders does not help.
    const std::filesystem::path longPath = dir / std::string(120, 'x');
    UpdateRequestListener tooLong(longPath, [&] { ++requests; });
    EXPECT_FALSE(tooLong.listening());
    EXPECT_EQ(tooLong.error().code, ENAMETOOLONG);
    std::string problem;
    // The client says failed rather than noAgent, because no agent could ever listen on this path.
    EXPECT_EQ(requestUpdate(longPath, 1s, &problem), UpdateRequestResult::failed);
    EXPECT_NE(problem.find("too long"), std::string::npos) << problem;

    // The counterpart of the dead socket file: the listener may replace a socket nobody serves,
    // but a regular file makes it give up.
    testing::writeFile(socket, "not a socket");
    UpdateRequestListener occupied(socket, [&] { ++requests; });
    EXPECT_FALSE(occupied.listening());
    EXPECT_EQ(testing::readFile(socket), "not a socket") << "another file is left alone";
}

// connect follows symbolic links, so without a check of its own the client would reach the other
// listener and report the update as delivered.
TEST_F(UpdateRequestChannelTest, ALinkedSocketPathReachesNoAgent) {
    // Whatever answers behind the link (here a listener that takes every request) is not the
    // agent whose socket the path names.
    const std::filesystem::path elsewhere = dir / "elsewhere.socket";
    UpdateRequestListener impostor(elsewhere, [&] { ++requests; });
    ASSERT_TRUE(impostor.listening()) << impostor.error().describe();
    // The link is made before any listener on this path has created the folder, so the test
    // creates it.
    std::filesystem::create_directories(socket.parent_path());
    std::filesystem::create_symlink(elsewhere, socket);
    std::string problem;
    EXPECT_EQ(requestUpdate(socket, 5s, &problem), UpdateRequestResult::failed);
    EXPECT_NE(problem.find("symbolic link"), std::string::npos) << problem;
    EXPECT_EQ(requests, 0);
}

TEST_F(UpdateRequestChannelTest, AHandlerThatThrowsRefusesThatRequestOnly) {
    // The return type is written out because it cannot be deduced from an empty pair of braces.
    UpdateRequestListener listener(socket, [&](AgentRequest) -> std::string {
        // The count goes up before the throw, so the second request finds 2 and is accepted. An
        // exception that left the listener's thread would end the whole process; it has to become
        // a refusal that carries the exception's text.
        if (++requests == 1) throw std::bad_alloc();
        return {};
    });
    ASSERT_TRUE(listener.listening());
    std::string problem;
    EXPECT_EQ(requestUpdate(socket, 5s, &problem), UpdateRequestResult::refused);
    EXPECT_NE(problem.find("std::bad_alloc"), std::string::npos) << problem;
    EXPECT_EQ(requestUpdate(socket, 5s), UpdateRequestResult::delivered);
    EXPECT_EQ(requests, 2);
}

}  // namespace
}  // namespace quillary::admin
