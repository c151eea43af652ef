// logind's PrepareForSleep on the system bus: the few D-Bus messages the agent reads and writes,
// and the signal heard on a bus daemon of the test's own, from logind only.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "platform/linux/BusMessage.h"
#include "platform/linux/ConnectivityWatch.h"
#include "platform/linux/SleepSignal.h"
#include "tests/support/PrivateSystemBus.h"

namespace quillary::platform {
namespace {

using namespace std::chrono_literals;

// A signal as a bus daemon routes it: `fields` are (code, type, value) of its header.
std::string signalBytes(bool bigEndian,
                        const std::vector<std::tuple<char, char, std::string>>& fields,
                        std::string body) {
    // Writes four bytes in the message's byte order: 7 becomes 0 0 0 7 in big-endian and 7 0 0 0
    // in little-endian.
    const auto put32 = [bigEndian](std::string& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((value >> (8 * (bigEndian ? 3 - i : i))) & 0xff));
    };
    // Fills with zeros up to the next multiple of `to`: from 13 bytes to 16 when `to` is 8, and
    // nothing is added at 16. Offsets count from the start of the message, so `out` must hold it
    // from its first byte.
    const auto pad = [](std::string& out, std::size_t to) {
        out.resize((out.size() + to - 1) / to * to, '\0');
    };
    // The byte order mark, type 4 for a signal, no flags, and protocol version 1. The body's
    // length and the serial, 7, follow.
    std::string out = {bigEndian ? 'B' : 'l', '\4', '\0', '\1'};
    put32(out, static_cast<std::uint32_t>(body.size()));
    put32(out, 7);
    // Holds the place of the header fields' length at offset 12, which is known only after they
    // are written.
    put32(out, 0);
    for (const auto& [code, type, value] : fields) {
        pad(out, 8);
        // Each field is its code and a variant, and the variant starts with its own signature: a
        // length of 1, the type, a NUL.
        out += {code, '\1', type, '\0'};
        // A signature has a length of one byte, whereas strings and object paths have one of four
        // bytes. Neither length counts the closing NUL.
        if (type == 'g') {
            out.push_back(static_cast<char>(value.size()));
        } else {
            pad(out, 4);
            put32(out, static_cast<std::uint32_t>(value.size()));
        }
        out += value;
        out.push_back('\0');
    }
    // Taken before the padding below, because the length covers the fields from offset 16 to the
    // end of the last one and not the gap before the body.
    const auto length = static_cast<std::uint32_t>(out.size() - 16);
    std::string lengthBytes;
    put32(lengthBytes, length);
    out.replace(12, 4, lengthBytes);
    pad(out, 8);
    return out + body;
}

// The signal as logind broadcasts it, with one boolean as its body. The field codes are 1 path, 2
// interface, 3 member, 6 destination, 7 sender and 8 signature; an empty `destination` leaves its
// field out.
std::string prepareForSleep(bool bigEndian, bool sleeping, std::string destination = "") {
    std::vector<std::tuple<char, char, std::string>> fields = {
        {1, 'o', "/org/freedesktop/login1"},
        {2, 's', "org.freedesktop.login1.Manager"},
        {3, 's', "PrepareForSleep"},
        {7, 's', ":1.4"},
        {8, 'g', "b"}};
    if (!destination.empty()) fields.emplace_back(6, 's', destination);
    // A boolean takes four bytes on the wire, so the byte that holds the 1 is the last in
    // big-endian and the first in little-endian.
    const std::string body = bigEndian ? std::string{'\0', '\0', '\0', sleeping ? '\1' : '\0'}
                                       : std::string{sleeping ? '\1' : '\0', '\0', '\0', '\0'};
    return signalBytes(bigEndian, fields, body);
}

TEST(BusMessage, ReadsTheSignalInEitherByteOrderAndWhatTheAgentSends) {
    for (const bool bigEndian : {false, true}) {
        for (const bool sleeping : {false, true}) {
            const std::string bytes = prepareForSleep(bigEndian, sleeping);
            ASSERT_EQ(BusMessage::length(bytes), bytes.size());
            const auto message = BusMessage::parse(bytes);
            ASSERT_TRUE(message) << bigEndian;
            EXPECT_EQ(message->type, BusMessage::Type::signal);
            EXPECT_EQ(message->serial, 7u);
            EXPECT_EQ(message->path, "/org/freedesktop/login1");
            EXPECT_EQ(message->interface, "org.freedesktop.login1.Manager");
            EXPECT_EQ(message->member, "PrepareForSleep");
            EXPECT_EQ(message->sender, ":1.4");
            EXPECT_EQ(message->booleanArgument(), sleeping);
        }
    }
    const std::string call = BusMessage::callBus(2, "AddMatch", {"type='signal'", "x"});
    // The header is padded to a multiple of 8, so the remainder is that of the body alone: 26
    // bytes, 2 past 24.
    EXPECT_EQ(call.size() % 8, 2u) << "the body of two strings ends unpadded";
    const auto message = BusMessage::parse(call);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, BusMessage::Type::methodCall);
    EXPECT_EQ(message->serial, 2u);
    EXPECT_EQ(message->destination, "org.freedesktop.DBus");
    EXPECT_EQ(message->member, "AddMatch");
    EXPECT_EQ(message->signature, "ss");
    // The first string takes 4 bytes of length, 13 of text and a NUL, 18 in all, and two zeros
    // bring the next length to offset 20. The second adds 4 + 1 + 1, which makes 26. The size is
    // given because the literal holds NULs.
    EXPECT_EQ(message->body, std::string("\15\0\0\0type='signal'\0\0\0\1\0\0\0x\0", 26));
    EXPECT_EQ(message->booleanArgument(), std::nullopt);
}

TEST(BusMessage, RefusesWhatIsNotAWholeWellFormedMessage) {
    const std::string good = prepareForSleep(false, false);
    const auto changed = [&](std::size_t at, char to) {
        std::string bytes = good;
        bytes[at] = to;
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The changed offsets follow from the layout of `good`. Its path value starts at 24 and is 23
    // bytes long, so its NUL is at 47; the interface's 30 bytes start at 56, with the NUL at 86
    // and one byte of padding at 87. Offset 8 is the low byte of the serial 7. In the last case
    // offset 20 holds the string's length, raised to 48 where three bytes follow.
    const Case cases[] = {
        {"empty", ""},
        {"only the fixed header", good.substr(0, 16)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"one byte more", good + '\0'},
        {"no endianness mark", changed(0, 'x')},
        {"another protocol version", changed(3, '\2')},
        {"no message type", changed(1, '\0')},
        {"a serial of 0", changed(8, '\0')},
        {"padding that is not zero", changed(87, 'x')},  // after the interface's NUL
        {"a string without its NUL", changed(good.find("login1") + 6, 'x')},
        {"a header field of a type no field has", signalBytes(false, {{1, 'v', "x"}}, "")},
        {"a string longer than the fields",
         signalBytes(false, {{2, 's', std::string(3, 'x')}}, "").replace(20, 1, "\x30")},
    };
    for (const Case& bad : cases) EXPECT_FALSE(BusMessage::parse(bad.bytes)) << bad.what;
    // Not a header at all, or one that declares more than the protocol allows.
    EXPECT_FALSE(BusMessage::length("l\4\0\1"));
    // The size is refused from the header alone, so a reader need not wait for a body that large,
    // or make room for it.
    std::string huge = good;
    huge.replace(4, 4, std::string("\0\0\0\x10", 4));  // a body of 256 MiB
    EXPECT_FALSE(BusMessage::length(huge));
    EXPECT_EQ(BusMessage::parse(prepareForSleep(false, false, ":1.9"))->destination, ":1.9");
    // A boolean is 0 or 1.
    auto two = BusMessage::parse(good);
    // The body is little-endian, so its first byte is the low one and the value becomes 2.
    two->body[0] = '\2';
    EXPECT_EQ(two->booleanArgument(), std::nullopt);
}

TEST(SleepSignal, FindsTheUnixSocketsOfAnAddressList) {
    struct Case {
        const char* addresses;
        std::vector<std::string> sockets;
    };
    // Addresses are parted by semicolons and keep their order; those that name no socket, such as
    // tcp or a tmpdir, give nothing. "%20" becomes a space, while the cut-off "%2" stays as it is.
    // An abstract name gets a leading NUL, the form Linux expects in a socket address.
    const Case cases[] = {
        {"unix:path=/var/run/dbus/system_bus_socket", {"/var/run/dbus/system_bus_socket"}},
        {"unix:path=/tmp/a%20b,guid=0123", {"/tmp/a b"}},
        {"tcp:host=127.0.0.1,port=1;unix:abstract=bus", {std::string("\0bus", 4)}},
        {"unix:path=/a;unix:path=/b", {"/a", "/b"}},
        {"unix:tmpdir=/tmp", {}},
        {"", {}},
        {"unix:path=/odd%2", {"/odd%2"}},
    };
    for (const Case& one : cases)
        EXPECT_EQ(SleepSignal::unixSockets(one.addresses), one.sockets) << one.addresses;
}

// The next event the bus brings within `limit`, none when only none came.
SleepSignal::Event nextEvent(SleepSignal& bus, std::chrono::milliseconds limit) {
    // Fixed once, so that messages without an event do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return SleepSignal::Event::none;
        pollfd fd{bus.fd(), POLLIN, 0};
        // A timeout or an interrupted call goes round again, and the time left decides whether to
        // stop.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        if (const auto event = bus.read(); event != SleepSignal::Event::none) return event;
    }
}

// The order of the members matters: the bus needs the folder, and the variable needs the bus's
// address. They are destroyed in reverse, so the variable goes first and the folder last.
class SleepSignalOnABus : public ::testing::Test {
  protected:
    testing::TempDir folder;
    testing::PrivateSystemBus system{folder.path()};
    testing::ScopedEnv address{"DBUS_SYSTEM_BUS_ADDRESS", system.address()};
};

TEST_F(SleepSignalOnABus, HearsAWakeFromLogindAloneUntilTheBusGoes) {
    ASSERT_FALSE(system.address().empty()) << testing::readFile(folder / "daemon.err");
    auto bus = SleepSignal::connect(5s);
    ASSERT_TRUE(bus) << bus.error().describe();
    // What anybody may send on a system bus does not count, nor does going to sleep.
    ASSERT_TRUE(system.sendAsAnybody(false));
    ASSERT_TRUE(system.sendAsLogind(true));
    ASSERT_TRUE(system.sendAsLogind(false));
    EXPECT_EQ(nextEvent(**bus, 5s), SleepSignal::Event::resumed);
    // This also catches a signal wrongly accepted above: had the one from anybody or the one for
    // going to sleep counted, a second event would be waiting here.
    EXPECT_EQ(nextEvent(**bus, 500ms), SleepSignal::Event::none) << "one wake, told once";
    system.stop();
    EXPECT_EQ(nextEvent(**bus, 5s), SleepSignal::Event::closed);
}

TEST_F(SleepSignalOnABus, TheWatchTellsAWakeAndOutlivesTheBus) {
    ASSERT_FALSE(system.address().empty());
    std::mutex mutex;
    std::vector<std::string> reasons;
    // Called on the watch's own thread, hence the lock. The mutex and the list are declared before
    // the watch, so they outlive it.
    ConnectivityWatch watch([&](const std::string& why) {
        std::lock_guard lock(mutex);
        reasons.push_back(why);
    });
    ASSERT_TRUE(watch.watching()) << watch.error().describe();
    const auto heard = [&] {
        std::lock_guard lock(mutex);
        return reasons;
    };
    // The watch connects on its thread: send until it hears one.
    ASSERT_TRUE(testing::eventually(
        [&] {
            // A signal sent before the watch listens is lost, so it is sent again every 100 ms.
            // Several may be heard in the end, which is why only the first reason is checked.
            system.sendAsLogind(false);
            std::this_thread::sleep_for(100ms);
            return !heard().empty();
        },
        10s));
    EXPECT_EQ(heard().front(), "the machine woke up (logind)");
    system.stop();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(watch.watching()) << "a bus that goes away leaves the watch running";
}

TEST(SleepSignal, NoBusOrASilentOneIsAnError) {
    testing::TempDir folder;
    const auto socketPath = folder / "bus";
    // Nothing listens at this path yet, so the first attempt must fail at once and not use up its
    // 5 s.
    testing::ScopedEnv address{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socketPath.string()};
    auto started = std::chrono::steady_clock::now();
    const auto none = SleepSignal::connect(5s);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no system bus to connect to");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

    // A listener that never accepts: the connection waits in its backlog, unanswered.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    // The kernel completes a connection to a listening Unix socket before anyone accepts it. The
    // client therefore connects and then waits in vain for the answer to its authentication.
    ASSERT_EQ(::listen(listener, 4), 0);
    started = std::chrono::steady_clock::now();
    const auto silent = SleepSignal::connect(300ms);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message, "the system bus did not answer the authentication");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    // The watch's stop ends the wait at once.
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    // The byte makes the pipe's reading end ready before `connect` is called, so the wait for the
    // silent listener ends long before its 5 s.
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(SleepSignal::connect(5s, stop[0]));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    for (const int fd : {listener, stop[0], stop[1]}) ::close(fd);
}

}  // namespace
}  // namespace quillary::platform
