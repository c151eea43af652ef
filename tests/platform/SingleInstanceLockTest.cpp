// The single-instance lock on real files, held by this process and by children.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/SingleInstanceLock.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using State = SingleInstanceLock::State;
using testing::readFile;

// The inner scope sets how long the first lock lives: its destructor is the only release here, so
// the checks after the brace see a file that is still there but no longer locked.
TEST(SingleInstanceLock, OneHolderAtATimeAndTheFileNamesIt) {
    testing::TempDir dir;
    const auto file = dir / "Library" / "Corvane" / "agent.lock";  // folders are made
    EXPECT_EQ(SingleInstanceLock::runningAgent(file), std::nullopt) << "no file yet";
    {
        SingleInstanceLock first(file);
        ASSERT_EQ(first.state(), State::held) << first.error().describe();
        EXPECT_EQ(first.holder(), static_cast<long>(::getpid()));
        EXPECT_EQ(readFile(file), std::to_string(::getpid()) + "\n");
        EXPECT_EQ(SingleInstanceLock::runningAgent(file), static_cast<long>(::getpid()));

        // Another open of the file competes like another process would.
        SingleInstanceLock second(file);
        // The refusal shows that the lock belongs to one open of the file and not to the process.
        // A POSIX record lock taken with fcntl would be granted again to the same pid, and this
        // would read as held.
        EXPECT_EQ(second.state(), State::heldByAnother);
        EXPECT_EQ(second.holder(), static_cast<long>(::getpid()));
        EXPECT_EQ(first.state(), State::held) << "a refused attempt changes nothing";
    }
    // The answer has to come from the lock itself: a pid left in the file names a process that is
    // still running, this one, and yet no agent holds the lock.
    EXPECT_EQ(SingleInstanceLock::runningAgent(file), std::nullopt) << "released, the id is stale";
    SingleInstanceLock again(file);
    EXPECT_EQ(again.state(), State::held);
}

// A lock in the place of the lock file must neither truncate a link's target nor hang on a FIFO.
TEST(SingleInstanceLock, ALinkOrFifoInTheLocksPlaceIsRefusedAndLeftAlone) {
    testing::TempDir dir;
    testing::writeFile(dir / "precious", "keep me\n");
    // The target exists and has content, so an open that followed the link and truncated would
    // show up in the last check.
    std::filesystem::create_symlink(dir / "precious", dir / "linked.lock");
    // Nothing opens the other end of the FIFO, so a blocking open would wait forever and the test
    // would hang rather than fail.
    ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
    for (const char* name : {"linked.lock", "fifo.lock"}) {
        SingleInstanceLock lock(dir / name);
        EXPECT_EQ(lock.state(), State::unavailable) << name;
        EXPECT_NE(lock.error().describe().find((dir / name).string()), std::string::npos)
            << lock.error().describe();
        EXPECT_EQ(SingleInstanceLock::runningAgent(dir / name), std::nullopt) << name;
    }
    EXPECT_EQ(readFile(dir / "precious"), "keep me\n");
}

TEST(SingleInstanceLock, AKilledHoldersLockDoesNotBlockTheNextOne) {
    testing::TempDir dir;
    const auto file = dir / "agent.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child makes no gtest assertions, since a failed one would return into a second copy
        // of the test runner. It sends its result through the pipe as one byte and then sleeps
        // with the lock held.
        SingleInstanceLock held(file);
        const char byte = held.state() == State::held ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has tried for the lock. Without this wait the parent could take the
    // lock first.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    {
        SingleInstanceLock refused(file);
        EXPECT_EQ(refused.state(), State::heldByAnother);
        EXPECT_EQ(refused.holder(), static_cast<long>(child));
        EXPECT_EQ(SingleInstanceLock::runningAgent(file), static_cast<long>(child));
    }
    ::kill(child, SIGKILL);
    // Once the child is reaped its descriptors are closed and its lock is gone. Checking straight
    // after the kill would race with its exit.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(SingleInstanceLock::runningAgent(file), std::nullopt);
    SingleInstanceLock next(file);
    EXPECT_EQ(next.state(), State::held);
    // The whole content is compared, so nothing of the dead child's pid may remain, even when the
    // new pid has fewer digits.
    EXPECT_EQ(readFile(file), std::to_string(::getpid()) + "\n");
}

TEST(SingleInstanceLock, AFileThatCannotBeMadeLeavesTheLockUnavailable) {
    testing::TempDir dir;
    testing::writeFile(dir / "plain", "a file, not a folder");
    // A path that runs through a regular file cannot be created even by root, so this fails the
    // same way under any account, which a permission bit would not ensure.
    SingleInstanceLock lock(dir / "plain" / "agent.lock");
    EXPECT_EQ(lock.state(), State::unavailable);
    EXPECT_NE(lock.error().describe().find("cannot open the lock file"), std::string::npos)
        << lock.error().describe();
    EXPECT_EQ(lock.holder(), std::nullopt);
}

}  // namespace
}  // namespace quillary::platform
