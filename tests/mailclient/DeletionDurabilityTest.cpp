// That a deletion is on the disk when the store answers: every fsync and fdatasync of this
// process is counted (this program defines them in front of the C library's), and a call's
// flushes are those of the files it names.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include "mailclient/sandbox/SandboxMailStore.h"
#include "mailclient/thunderbird/ThunderbirdStore.h"
#include "tests/mailclient/StoreDatabase.h"
#include "tests/support/TestSupport.h"

namespace {

// Guards `flushes`, which the replaced fsync and fdatasync append to from whichever thread calls
// them.
std::mutex flushesLock;
std::vector<std::string> flushes;  // the file of each flush, in order

// Turns the descriptor into a path through its link in /proc, which needs the descriptor to be
// open still. readlink adds no terminating zero, hence the explicit length; if it fails, the flush
// is recorded with an empty path.
void recordFlush(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    const std::lock_guard lock(flushesLock);
    flushes.emplace_back(target, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// RTLD_NEXT looks past this program's own definition to the following one. An ordinary lookup
// could return the replacement itself, which would then call itself without end.
template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// C linkage gives the function the name that callers of the C library's fsync are bound to. The
// flush is recorded before the real call, so that the result and errno are those the real call
// leaves.
extern "C" int fsync(int fd) {
    static auto* real = next<int(int)>("fsync");
    recordFlush(fd);
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static auto* real = next<int(int)>("fdatasync");
    recordFlush(fd);
    return real(fd);
}

namespace quillary {
namespace {

using testing::StoreDatabase;

// The files `call` flushed.
std::vector<std::string> flushedBy(const std::function<platform::Result<void>()>& call) {
    {
        // The lock is given up before the call runs, because the flushes it makes take the same
        // mutex, which is not recursive. Clearing first drops the flushes of earlier calls.
        const std::lock_guard lock(flushesLock);
        flushes.clear();
    }
    const auto done = call();
    EXPECT_TRUE(done) << (done ? "" : done.error().describe());
    const std::lock_guard lock(flushesLock);
    return flushes;
}

// Compares by prefix so that files SQLite keeps beside the database count too, such as
// "MailStore.sqlite-wal" for "MailStore.sqlite". A flush of the folder alone does not match.
bool flushedAny(const std::vector<std::string>& files, const std::filesystem::path& prefix) {
    for (const std::string& file : files)
        if (file.starts_with(prefix.string())) return true;
    return false;
}

struct Case {
    const char* what;
    std::function<platform::Result<void>()> call;
    bool flushes;
};

TEST(DeletionDurability, TheSandboxStoreFlushesDeletionsAndDefaultsButNotCreations) {
    testing::TempDir dir;
    const auto file = dir / "MailStore.sqlite";
    StoreDatabase seeded(file);
    seeded.create("16.78", "anna@example.com");
    seeded.setSignature("A", "<p>a</p>");
    seeded.setSignature("B", "<p>b</p>");
    mailclient::sandbox::SandboxMailStore store(file);
    // The journal's first write flushes its header and folder, whatever the write.
    ASSERT_TRUE(store.createSignature("first", "<p>first</p>"));

    // The order matters, as the cases share one store: "A" is there for the first deletion, and
    // the last case finds nothing because the one before it emptied the store. The creation after
    // a deletion shows that flushing does not stay switched on.
    const std::vector<Case> cases{
        {"a creation", [&] { return store.createSignature("C", "<p>c</p>"); }, false},
        {"a deletion", [&] { return store.deleteSignature("A"); }, true},
        {"a deletion of nothing", [&] { return store.deleteSignature("missing"); }, false},
        {"a creation after it", [&] { return store.createSignature("D", "<p>d</p>"); }, false},
        {"setting defaults",
         [&] { return store.applyDefaults("anna@example.com", "N", std::nullopt); }, true},
        {"deleting every signature", [&] { return store.deleteSignatures(); }, true},
        {"deleting every signature of none", [&] { return store.deleteSignatures(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(flushedAny(flushedBy(c.call), file), c.flushes);
    }
    // Looks through the other handle on the database, so that the flushes are known to belong to
    // deletions that took place.
    EXPECT_FALSE(seeded.signature("A"));
    EXPECT_TRUE(seeded.signatures().empty());
}

TEST(DeletionDurability, TheThunderbirdStoreFlushesItsFolderAfterARemoval) {
    testing::TempDir dir;
    testing::writeFile(dir / "profile" / "prefs.js", "");
    mailclient::thunderbird::ThunderbirdStore store(dir / "profile", dir / "application.ini",
                                                    [](auto) {});
    const auto folder = store.agentFolder() / "Signatures";
    // Linux file systems commonly limit a file name to 255 bytes, so 300 characters cannot serve
    // as one.
    const std::string longName(300, 'L');  // kept with a ".name" file beside it
    ASSERT_TRUE(store.createSignature("A", "<p>a</p>"));
    ASSERT_TRUE(store.createSignature(longName, "<p>long</p>"));
    ASSERT_TRUE(store.createSignature("B", "<p>b</p>"));

    // These run in order on one folder: two single deletions leave "B" for the deletion of every
    // signature, after which there is nothing to remove or flush.
    const std::vector<Case> cases{
        {"a deletion", [&] { return store.deleteSignature("A"); }, true},
        {"a deletion of nothing", [&] { return store.deleteSignature("missing"); }, false},
        {"a deletion of a long name", [&] { return store.deleteSignature(longName); }, true},
        {"deleting every signature", [&] { return store.deleteSignatures(); }, true},
        {"deleting every signature of none", [&] { return store.deleteSignatures(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto files = flushedBy(c.call);
        // The whole path has to match, so flushing a file inside the folder does not count. The
        // folder must also still exist when it is flushed, since /proc adds " (deleted)" to the
        // path of a removed one.
        EXPECT_EQ(std::count(files.begin(), files.end(), folder.string()) > 0, c.flushes);
    }
    // Letting go of every signature takes the agent's folders away too.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace quillary
