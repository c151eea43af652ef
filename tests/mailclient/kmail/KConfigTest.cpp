// KMail's identities file as KConfig reads and writes it, its lock, and what the agent reads
// from it without KMail.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "mailclient/common/IniFile.h"
#include "mailclient/kmail/KConfigLock.h"
#include "mailclient/kmail/KMailIdentities.h"
#include "mailclient/kmail/KMailVersion.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::kmail {
namespace {

using ::testing::HasSubstr;
using testing::readFile;
using testing::writeFile;

// A file as KMail 22.12 writes it, with what a user and other programs add.
constexpr std::string_view kIdentities =
    "[$Version]\n"
    "update_info=kmail.upd:kmail-5.0\n"
    "\n"
    "# kept by hand\n"
    "[General]\n"
    "Default Identity=1518396870\n"
    "\n"
    "[Identity #0]\n"
    "Email Address=ann@example.com\n"
    "Identity=Ann at work\n"
    "Inline Signature=\\sAnn\\nG\xc3\xbc"
    "nther \\\\ Co [x] a=b\n"
    "Signature Type=inline\n"
    "Transport=\n"
    "uoid=1518396870\n"
    "X-Future-Key = kept as is  \n"
    "\n"
    "[Identity #1]\n"
    "Email Address=ann@example.org\n"
    "Identity=Ann at home\n"
    "uoid=77\n";

// Each case goes through three checks: set() writes exactly the escaped form, reading that text
// back gives the original, and blanks around the escaped value do not change it.
TEST(KConfigFormat, EscapesAsKConfigDoes) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // Blanks are escaped only at the ends of a value, where reading would trim them: " leading"
    // becomes "\sleading", but the blank in "plain text" stays. Valid UTF-8 is written as it is,
    // while stray bytes and other control characters become \x and two hex digits. The NUL case
    // passes its length, 9, because the literal would otherwise end at the NUL. Some literals are
    // split after a hex escape so that a following "e" is not read as another hex digit.
    const Case cases[] = {
        {"plain text", "plain text"},
        {" leading", "\\sleading"},
        {"trailing ", "trailing\\s"},
        {" ", "\\s"},
        {"", ""},
        {"line\nnext\ttab\rret", "line\\nnext\\ttab\\rret"},
        {"back\\slash \\n", "back\\\\slash \\\\n"},
        {"a=b [c] ]d[", "a=b [c] ]d["},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x98\x80"},
        {std::string("nul\0bell\x07", 9), "nul\\x00bell\\x07"},
        {"bad \xff\xc3 utf8", "bad \\xff\\xc3 utf8"},
        {"<p style=\"color: red\">Ann</p>", "<p style=\"color: red\">Ann</p>"},
    };
    for (const Case& c : cases) {
        common::IniFile file = parseKConfig("[G]\n");
        file.set("G", "K", c.text);
        EXPECT_EQ(file.text(), "[G]\nK=" + c.escaped + "\n") << c.escaped;
        EXPECT_EQ(parseKConfig(file.text()).value("G", "K"), c.text) << c.escaped;
        // With the blanks KConfig trims around it.
        EXPECT_EQ(parseKConfig("[G]\nK = \t" + c.escaped + " \t\n").value("G", "K"), c.text)
            << c.escaped;
    }
    // What KConfig reads from a hand-written file: blanks around key and value dropped,
    // escapes it does not know kept.
    const auto file = parseKConfig("[G]\n  Key  =  a\\;b\\,c\\q  \nEq=x=y\n");
    EXPECT_EQ(file.value("G", "Key"), "a\\;b\\,c\\q");
    // Only the first "=" separates key from value, which is why set() need not escape one in a
    // value.
    EXPECT_EQ(file.value("G", "Eq"), "x=y");
}

// Applies several edits to one file and compares the whole text with the original patched by hand,
// so any side effect on comments, blanks or order fails the test.
TEST(KConfigFormat, ChangesOnlyWhatItSets) {
    common::IniFile file = parseKConfig(kIdentities);
    // Parsing alone must not normalize anything: the text comes back byte for byte.
    EXPECT_EQ(file.text(), kIdentities);
    EXPECT_EQ(file.value("Identity #0", "Inline Signature"), " Ann\nG\xc3\xbcnther \\ Co [x] a=b");
    // The value is trimmed when read, but the line itself keeps its blanks, as the expected text
    // below shows.
    EXPECT_EQ(file.value("Identity #0", "X-Future-Key"), "kept as is");
    EXPECT_EQ(file.groups(),
              (std::vector<std::string>{"$Version", "General", "Identity #0", "Identity #1"}));

    file.set("Identity #0", "Inline Signature", "<b>new</b>\n");
    file.set("Identity #0", "Inlined Html", "true");      // new: after the group's last entry
    file.set("Identity #1", "Signature Type", "inline");  // new, in the last group
    file.set("Identity #2", "Identity", "Third");         // a new group
    file.remove("Identity #0", "Transport");
    // Removing a key that is not there changes nothing.
    file.remove("Identity #0", "No Such Key");
    std::string expected(kIdentities);
    // Patches the first occurrence. The text must be present, since a failed find would make
    // replace throw.
    const auto replace = [&](std::string_view from, std::string_view to) {
        expected.replace(expected.find(from), from.size(), to);
    };
    // The line break at the end of the new content is written as an escape, so the entry stays on
    // one line.
    replace("Inline Signature=\\sAnn\\nG\xc3\xbcnther \\\\ Co [x] a=b\n",
            "Inline Signature=<b>new</b>\\n\n");
    replace("Transport=\n", "");
    replace("X-Future-Key = kept as is  \n", "X-Future-Key = kept as is  \nInlined Html=true\n");
    // The first line ends Identity #1, the last group so far; the new group then follows after a
    // blank line.
    expected += "Signature Type=inline\n\n[Identity #2]\nIdentity=Third\n";
    EXPECT_EQ(file.text(), expected);
}

// A changed line keeps its own line end, and an added group takes on the file's. A file without a
// final line end stays without one: "[B]\nL=1" becomes "[B]\nL=1\n\n[A]\nK=2". A lone CR at the
// very end stays at the very end, and a byte order mark stays in front of the first group. An
// empty file gets the group without a blank line before it.
TEST(KConfigFormat, KeepsLineEndsAndTheFilesStart) {
    struct Case {
        std::string_view text;
        std::string_view changed;  // after K=2 is set in [A]
    };
    const Case cases[] = {
        {"[A]\r\nK=1\r\n\r\n[B]\r\nL=1\r\n", "[A]\r\nK=2\r\n\r\n[B]\r\nL=1\r\n"},
        {"[B]\r\nL=1\r\n", "[B]\r\nL=1\r\n\r\n[A]\r\nK=2\r\n"},
        {"[A]\nK=1\n[B]\nL=1", "[A]\nK=2\n[B]\nL=1"},
        {"[B]\nL=1", "[B]\nL=1\n\n[A]\nK=2"},
        {"[B]\nL=1\r", "[B]\nL=1\n\n[A]\nK=2\r"},
        {"\r", "\n[A]\nK=2\r"},
        {"\xEF\xBB\xBF[A]  \r\nK=1\n# note\r\n", "\xEF\xBB\xBF[A]  \r\nK=2\n# note\r\n"},
        {"", "[A]\nK=2\n"},
        // A repeated group stays where it stands.
        {"[A]\nK=1\n[B]\nL=1\n[A]\nM=1\n", "[A]\nK=2\n[B]\nL=1\n[A]\nM=1\n"},
    };
    for (const Case& c : cases) {
        common::IniFile file = parseKConfig(c.text);
        EXPECT_EQ(file.text(), c.text);
        file.set("A", "K", "2");
        EXPECT_EQ(file.text(), c.changed);
        // L must read as before in a file that had it, and stay absent in one that did not. This
        // also covers "L=1\r", whose CR has moved away from the value by then.
        EXPECT_EQ(parseKConfig(file.text()).value("B", "L"),
                  c.text.find("L=1") != std::string_view::npos ? std::optional<std::string>("1")
                                                               : std::nullopt);
    }
}

TEST(KConfigFormat, ReadsTheLastRepeatAndNestedGroups) {
    common::IniFile file = parseKConfig("[A]\r\nK=1\r\nK=2\r\n[B]\nK=3");
    // When a key is repeated within a group, the last value counts.
    EXPECT_EQ(file.value("A", "K"), "2");
    EXPECT_EQ(file.value("B", "K"), "3");
    file.set("A", "K", "4");
    // Read back after the change, no leftover K=2 may override the new value.
    EXPECT_EQ(parseKConfig(file.text()).value("A", "K"), "4");
    // A group written twice is one group, as KConfig reads it.
    const auto twice = parseKConfig("[A]\nX=1\n[B]\n[A]\nY=2\n");
    EXPECT_EQ(twice.value("A", "X"), "1");
    EXPECT_EQ(twice.value("A", "Y"), "2");
    EXPECT_EQ(twice.groups().size(), 2u);
    // A nested group is a group of its own, not its parent.
    const auto nested = parseKConfig("[Composer]\nsignature=auto\n[Composer][Geometry]\nW=1\n");
    EXPECT_EQ(nested.value("Composer", "signature"), "auto");
    EXPECT_EQ(nested.value("Composer", "W"), std::nullopt);
    // A nested group is addressed by everything between the outermost brackets of its header, so
    // "[Composer][Geometry]" is named "Composer][Geometry".
    EXPECT_EQ(nested.value("Composer][Geometry", "W"), "1");
}

TEST(KMailIdentities, DefaultAndMatchingIdentities) {
    const auto file = parseKConfig(kIdentities);
    // The default is found by uoid and not by position: Default Identity=1518396870 is the uoid of
    // Identity #0.
    EXPECT_EQ(defaultIdentityAddress(file), "ann@example.com");
    // Addresses are compared without regard to case.
    const auto matching = identitiesWithAddress(file, "ANN@Example.ORG");
    ASSERT_EQ(matching.size(), 1u);
    EXPECT_EQ(matching[0].group, "Identity #1");
    EXPECT_EQ(matching[0].name, "Ann at home");
    EXPECT_EQ(matching[0].uoid, "77");
    // Without a valid default, KMail takes the first identity.
    EXPECT_EQ(defaultIdentityAddress(parseKConfig("[General]\nDefault Identity=5\n"
                                                  "[Identity #0]\nEmail Address=a@b\n")),
              "a@b");
    // With no identity at all, the answer is an empty address and not an error.
    EXPECT_EQ(defaultIdentityAddress(parseKConfig("[General]\n")), "");

    testing::TempDir config;
    // A missing identities file counts as having no identity.
    EXPECT_FALSE(hasIdentityWithAddress(config.path()));
    // What an Akonadi agent writes when KMail never ran: an identity without an address.
    writeFile(identitiesFile(config.path()),
              "[General]\nDefault Identity=1\n\n[Identity #0]\nIdentity=root\nuoid=1\n");
    EXPECT_FALSE(hasIdentityWithAddress(config.path()));
    writeFile(identitiesFile(config.path()), kIdentities);
    EXPECT_TRUE(hasIdentityWithAddress(config.path()));
}

TEST(KMailVersion, ReadsTheVersionAndCachesIt) {
    // The version is what follows the program's name, with the line end removed. Output that does
    // not have that shape, such as a Qt warning or a word in place of a number, gives an empty
    // string.
    EXPECT_EQ(versionFromOutput("kmail2 5.22.3 (22.12.3)\n"), "5.22.3 (22.12.3)");
    EXPECT_EQ(versionFromOutput("kmail 6.0.0\r\n"), "6.0.0");
    EXPECT_EQ(versionFromOutput("QStandardPaths: XDG_RUNTIME_DIR not set\n"), "");
    EXPECT_EQ(versionFromOutput("kmail2 unknown\n"), "");
    EXPECT_EQ(versionFromOutput(""), "");

    testing::TempDir cache;
    // The subfolder does not exist yet, so storing the answer has to create it.
    const auto file = cache / "sub" / "kmail-version";
    const std::string version = installedKMailVersion(file);
    ASSERT_EQ(version, "5.22.3 (22.12.3)") << "the KMail installed on this machine";
    const std::string cached = readFile(file);
    // The cache's first line identifies the program, its path included, and the second holds the
    // version.
    ASSERT_THAT(cached, HasSubstr("/kmail "));
    // The answer comes from the cache while the program is the same one ...
    const std::string identity = cached.substr(0, cached.find('\n'));
    // A version that KMail would not report is planted under the right first line, so getting it
    // back proves that KMail was not asked.
    writeFile(file, identity + "\n9.9.9\n");
    EXPECT_EQ(installedKMailVersion(file), "9.9.9");
    // ... and from KMail again for another program.
    writeFile(file, identity + "0\n9.9.9\n");
    EXPECT_EQ(installedKMailVersion(file), version);
    EXPECT_EQ(readFile(file), cached);
}

// The lock file the way another KDE program would see it.
std::string lockText(const std::filesystem::path& file) {
    // The suffix is appended to the full file name, as in emailidentities.lock.
    return readFile(std::filesystem::path(file.string() + ".lock"));
}

TEST(KConfigLock, IsExclusiveHoldsThePidAndGoesWhenReleased) {
    testing::TempDir folder;
    const auto file = folder / "emailidentities";
    {
        auto lock = KConfigLock::acquire(file);
        ASSERT_TRUE(lock) << lock.error().describe();
        const std::string text = lockText(file);
        EXPECT_THAT(text, ::testing::StartsWith(std::to_string(::getpid()) + "\n" +
                                                "mailclient_kmail_unit_tests\n"));
        // The lock has five lines, each ended by a line break; the first two, checked above, are
        // the process id and the program's name.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
        // The lock also excludes a second holder in the same process, so one process is enough to
        // test it. This attempt gives up after 100 ms.
        auto second = KConfigLock::acquire(file, std::chrono::milliseconds(100));
        ASSERT_FALSE(second);
        // The log names the holder, as its lock's lines say.
        EXPECT_THAT(second.error().describe(),
                    HasSubstr("mailclient_kmail_unit_tests (process " + std::to_string(::getpid()) +
                              ") holds the lock on emailidentities"));
        EXPECT_FALSE(KConfigLock::stale(folder / "emailidentities.lock"));
    }
    // Leaving the block destroyed the lock object, which removes the file too.
    EXPECT_FALSE(std::filesystem::exists(folder / "emailidentities.lock"));

    // A waiter gets it as soon as the holder lets go.
    auto first = std::make_unique<KConfigLock>(std::move(*KConfigLock::acquire(file)));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        first.reset();
    });
    auto waited = KConfigLock::acquire(file, std::chrono::seconds(10));
    // The thread uses the local variable first and must end before it goes; destroying a thread
    // that was not joined would also terminate the program.
    release.join();
    EXPECT_TRUE(waited);
}

// Gives the id of a process that has ended and been collected, so no process has it unless the
// system hands it out again.
pid_t goneProcess() {
    const pid_t child = ::fork();
    // The child leaves with _exit so that it neither runs the test binary's exit handlers nor
    // flushes its copied output buffers.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A child that has ended and is left unreaped until the test's process ends.
pid_t unreapedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    // WNOWAIT waits for the end without collecting the child. Its id therefore still exists, and a
    // check that only asks whether the process exists would take it for alive.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
    return child;
}

// Moves both the access and the modification time back by the given number of seconds.
void ageFile(const std::filesystem::path& file, int seconds) {
    struct timeval times[2] = {};
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

// Plants lock files in each state and checks that stale() and acquire() agree: the lock is
// obtained exactly when it counts as stale.
TEST(KConfigLock, TakesOverStaleLocksOnly) {
    testing::TempDir folder;
    const auto file = folder / "emailidentities";
    const auto lockFile = folder / "emailidentities.lock";
    // One byte less than the buffer is passed on, so the name ends in a zero even if it was cut
    // off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string what;
        std::string text;
        int age;         // seconds
        bool flockHeld;  // by a holder that is alive
        bool stale;
    };
    // On this host, the process id and name decide: this test's own id with the name "kmail" is
    // stale, since the living process has another name. A process on another host cannot be looked
    // up, so the file's age decides: fresh is respected, 60 seconds is stale. An empty file gets a
    // moment for its writer to fill it, but is stale at 2 seconds. An flock held on the file
    // outweighs age in both cases.
    const Case cases[] = {
        {"a holder that is gone", std::to_string(goneProcess()) + "\nkmail\n" + host + "\n", 0,
         false, true},
        {"an id another program has now", self + "\nkmail\n" + host + "\n", 0, false, true},
        {"a live holder", self + "\nmailclient_kmail_unit_tests\n" + host + "\n", 0, false, false},
        {"a holder on another host", "1\nkmail\nelsewhere\n", 0, false, false},
        {"an old lock of another host", "1\nkmail\nelsewhere\n", 60, false, true},
        {"an old lock still held", "1\nkmail\nelsewhere\n", 60, true, false},
        {"an empty one", "", 0, false, false},
        {"one its writer never wrote", "", 2, false, true},
        {"one its live writer is writing", "", 2, true, false},
        {"a holder that ended and waits to be reaped",
         std::to_string(unreapedProcess()) + "\nkmail\n" + host + "\n", 0, false, true},
    };
    for (const Case& c : cases) {
        writeFile(lockFile, c.text);
        // This has to follow the write, which sets the modification time to now.
        ageFile(lockFile, c.age);
        // flock belongs to the open file and not to the process, so this descriptor conflicts with
        // the one KConfigLock opens and can stand in for another living program.
        const int held = c.flockHeld ? ::open(lockFile.c_str(), O_RDONLY) : -1;
        if (held >= 0) {
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
        EXPECT_EQ(KConfigLock::stale(lockFile), c.stale) << c.what;
        // The wait is short so that a fresh lock does not grow old during it and become stale
        // after all.
        auto lock = KConfigLock::acquire(file, std::chrono::milliseconds(50));
        EXPECT_EQ(lock.has_value(), c.stale) << c.what;
        // Closing the descriptor also drops its flock, so this must come after both checks.
        if (held >= 0) ::close(held);
        if (lock) {
            EXPECT_THAT(lockText(file), ::testing::StartsWith(self + "\n")) << c.what;
        } else {
            EXPECT_EQ(lockText(file), c.text) << c.what;  // left as the holder wrote it
        }
        // A planted lock that was not taken over has no owner to remove it, and the next case
        // needs a fresh file.
        std::filesystem::remove(lockFile);
    }
}

}  // namespace
}  // namespace quillary::mailclient::kmail
