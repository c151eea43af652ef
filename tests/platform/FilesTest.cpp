/*
 * Exercises the file helpers on real files, with a temporary directory for each test. Writes are
 * judged by what they leave on disk as well as by their result: content, permissions, surviving
 * links and the number of directory entries, where a leftover temporary would show. Reads and lock
 * opens are then pointed at FIFOs, sockets, devices, folders and links, and have to fail with an
 * error instead of waiting or following. The last test plants similar names beside a link's target
 * and checks which of them the cleanup takes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using quillary::testing::readFile;
using quillary::testing::TempDir;
using quillary::testing::writeFile;

// Counts direct entries only: a folder is one entry whatever it holds, and a link is one entry
// whether or not its target exists.
std::size_t entriesIn(const std::filesystem::path& dir) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
    return count;
}

TEST(Files, AtomicWriteReplacesTheFileAndKeepsItsPermissions) {
    TempDir dir;
    const auto file = dir / "store.plist";
    writeFile(file, "old");
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(writeFileAtomically(file, "new content"));
    EXPECT_EQ(readFile(file), "new content");
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(Files, AFailedAtomicWriteLeavesNothingBehind) {
    TempDir dir;
    // A file cannot be renamed over a folder, whoever runs the test, so this failure does not
    // depend on permissions that root would ignore.
    std::filesystem::create_directories(dir / "occupied" / "child");
    auto result = writeFileAtomically(dir / "occupied", "content");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().describe().find("occupied"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "occupied" / "child"));
    // The one entry is `occupied` itself; a temporary left by the failed write would make it two.
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(Files, ReadWholeFileRefusesFilesOverItsLimitAndFolders) {
    TempDir dir;
    writeFile(dir / "big", std::string(1000, 'x'));
    // The limit is inclusive: 1000 bytes pass at 1000 and fail at 999. A failed read would become
    // an empty string here and so fail the comparison.
    EXPECT_EQ(readWholeFile(dir / "big", 1000).value_or(""), std::string(1000, 'x'));
    EXPECT_FALSE(readWholeFile(dir / "big", 999));
    EXPECT_FALSE(readWholeFile(dir.path()));
    EXPECT_FALSE(readWholeFile(dir / "missing"));
}

// What may stand in a file's place: none of them may hang a reader or be taken for content.
TEST(Files, ReadersAndLocksRefuseWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would wait for ever and
    // hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "socket").string();
    // Strictly less, because `copy` adds no terminating zero: the last byte has to stay the zero
    // that `address{}` put there.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // Binding is what creates the socket's directory entry; nothing needs to listen or connect.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::create_symlink(dir / "fifo", dir / "link-to-fifo");
    const struct {
        const char* name;
        const char* kind;
    } cases[] = {{"fifo", "is a FIFO"},
                 {"link-to-fifo", "is a FIFO"},
                 {"socket", nullptr},  // open() itself refuses a socket
                 {"/dev/null", "is a device"},
                 {".", "is a folder"}};
    for (const auto& [name, kind] : cases) {
        // Absolute names are used as they are. "." becomes the temporary directory with "/." at
        // its end, and the expected messages use that same spelling.
        const auto file = name[0] == '/' ? std::filesystem::path(name) : dir / name;
        auto read = readWholeFile(file);
        ASSERT_FALSE(read) << name;
        // Without a `kind` the reason comes from the system, so only the path at the start of the
        // message is checked.
        if (kind != nullptr) {
            EXPECT_EQ(read.error().describe(),
                      file.string() + ": cannot read: " + kind + ", not a regular file");
        }
        EXPECT_TRUE(read.error().describe().starts_with(file.string() + ": "));
        // Each path already exists, so O_CREAT has nothing to make and the refusal has to come
        // from what stands there.
        auto lock = openLockFile(file, O_RDWR | O_CREAT);
        ASSERT_FALSE(lock) << name;
        EXPECT_NE(lock.error().describe().find(file.string() + ": "), std::string::npos);
    }
    ::close(listener);
}

TEST(Files, ALockIsNeverOpenedThroughALink) {
    TempDir dir;
    writeFile(dir / "precious", "keep me");
    std::filesystem::create_symlink(dir / "precious", dir / "agent.lock");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.lock");
    // One link leads to a file and one to nothing. Following the second with O_CREAT would create
    // `nowhere`.
    for (const char* name : {"agent.lock", "dangling.lock"}) {
        auto lock = openLockFile(dir / name, O_RDWR | O_CREAT);
        ASSERT_FALSE(lock) << name;
        EXPECT_NE(lock.error().message.find("is a symbolic link"), std::string::npos);
    }
    EXPECT_EQ(readFile(dir / "precious"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere")) << "nothing is created through it";
    // The same flags on a free name do create a lock, so the refusals above are due to the links.
    // The caller owns the descriptor and closes it.
    auto plain = openLockFile(dir / "plain.lock", O_RDWR | O_CREAT);
    ASSERT_TRUE(plain) << plain.error().describe();
    ::close(*plain);
}

// One rule for every write: through a link (or a chain, relative or absolute) to its target.
TEST(Files, AnAtomicWriteGoesThroughLinksAndKeepsThem) {
    TempDir dir;
    std::filesystem::create_directories(dir / "dotfiles");
    writeFile(dir / "dotfiles" / "user.js", "old");
    // A relative target counts from the link's own folder, not from the working directory. The
    // chain is user.js, middle.js, then dotfiles/user.js.
    std::filesystem::create_symlink("dotfiles/user.js", dir / "middle.js");
    std::filesystem::create_symlink(dir / "middle.js", dir / "user.js");
    ASSERT_TRUE(writeFileAtomically(dir / "user.js", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "user.js"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "middle.js"));
    EXPECT_EQ(readFile(dir / "dotfiles" / "user.js"), "new");
    EXPECT_EQ(entriesIn(dir / "dotfiles"), 1u) << "the temporary file was beside the target";

    // A dangling link gets its target made.
    std::filesystem::create_symlink("dotfiles/made.js", dir / "made.js");
    ASSERT_TRUE(writeFileAtomically(dir / "made.js", "made"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "made.js"));
    EXPECT_EQ(readFile(dir / "dotfiles" / "made.js"), "made");

    // Each link names the other, so there is no final target and the write has to give up. Making
    // the first while it still dangles is allowed.
    std::filesystem::create_symlink(dir / "loop-b", dir / "loop-a");
    std::filesystem::create_symlink(dir / "loop-a", dir / "loop-b");
    EXPECT_FALSE(writeFileAtomically(dir / "loop-a", "x"));
}

TEST(Files, StaleTemporariesOfAFileAreRemovedAndNothingElse) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_symlink(dir / "real" / "defaults.plist", dir / "defaults.plist");
    // Both have the file's name, a tilde and six letters or digits. The kept names each miss that
    // in one way: three or seven characters after the tilde, a hyphen among them, another file's
    // name, or no tilde.
    const char* stale[] = {"defaults.plist~a1B2c3", "defaults.plist~ZZZZZZ"};
    const char* kept[] = {"defaults.plist",         "defaults.plist.backup", "defaults.plist~abc",
                          "defaults.plist~a1B2c3d", "defaults.plist~a1-2c3", "other.plist~a1B2c3",
                          "defaults.plist.lock"};
    for (const char* name : stale) writeFile(dir / "real" / name, "torn");
    for (const char* name : kept) writeFile(dir / "real" / name, "mine");
    // Its name fits the pattern, but it is a folder and has to stay.
    std::filesystem::create_directories(dir / "real" / "defaults.plist~dirdir");
    // The path given is the link, while the planted files are in `real`, so the cleanup has to
    // resolve the link before it looks for them.
    removeStaleTemporaries(dir / "defaults.plist");
    for (const char* name : stale) EXPECT_FALSE(std::filesystem::exists(dir / "real" / name));
    for (const char* name : kept) EXPECT_EQ(readFile(dir / "real" / name), "mine") << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "real" / "defaults.plist~dirdir"));
    removeStaleTemporaries(dir / "missing" / "file");  // no folder: nothing to do, no failure
}

}  // namespace
}  // namespace quillary::platform
