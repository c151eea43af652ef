/*
 * Runs UserDefaults against real files in temporary folders and checks what ends up on disk as
 * well as what the object answers. Most cases write through one instance and read through a second
 * one on the same path, so that the answer must come from the file and not from the first one's
 * memory. Others put something awkward in place before the first access: a damaged file, a FIFO, a
 * symbolic link or a blocked folder. Where warnings matter, a callback collects them in a vector,
 * which shows that a problem is reported once and in which words.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/support/BinaryPlist.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

using quillary::testing::readFile;
using quillary::testing::TempDir;
using quillary::testing::writeFile;

TEST(UserDefaults, StoresValuesInAnXmlPropertyListThatAnotherInstanceReads) {
    TempDir dir;
    // The test does not create the Preferences folder, so the first setString has to.
    const auto file = dir / "Preferences" / "com.example.plist";
    {
        // The inner scope ends this instance before the next one opens the file, so nothing is
        // shared but the disk.
        UserDefaults defaults(file);
        // A file that does not exist yet reads as having no keys; it is not an error.
        EXPECT_FALSE(defaults.stringForKey("UserEmailAddress"));
        EXPECT_TRUE(defaults.setString("UserEmailAddress", "ann@example.com"));
        EXPECT_TRUE(defaults.setStringList("additionalSignatures", {"Sales", "Support"}));
    }
    EXPECT_TRUE(readFile(file).starts_with("<?xml"));
    UserDefaults again(file);
    EXPECT_EQ(again.stringForKey("UserEmailAddress"), "ann@example.com");
    EXPECT_EQ(again.objectForKey("additionalSignatures"),
              PlistValue(PlistValue::Array{"Sales", "Support"}));
    EXPECT_FALSE(again.stringForKey("additionalSignatures")) << "a list is not a string";
}

TEST(UserDefaults, TheFoldersItCreatesArePrivateWhateverTheUmask) {
    TempDir dir;
    // With a mask of 0 the system strips nothing from the mode a folder is created with, so 0700
    // can only come from the code under test. A strict mask such as 077 would turn a careless 0777
    // into 0700 and hide the mistake.
    const mode_t previous = ::umask(0);
    UserDefaults defaults(dir / "Library" / "Preferences" / "com.example.plist");
    // The result is kept and checked later because the mask belongs to the whole process: it has
    // to be put back before an ASSERT can leave the test early.
    const bool stored = defaults.setString("UserEmailAddress", "ann@example.com");
    ::umask(previous);
    EXPECT_TRUE(stored);
    // Both levels are checked, since a parent made on the way could get another mode than the last
    // folder.
    for (const auto& folder : {dir / "Library", dir / "Library" / "Preferences"}) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits along
        // with the permissions: a folder's 040700 becomes 0700, while an extra setgid bit would
        // fail here.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
}

// What another process does to the file between two updates of the agent.
TEST(UserDefaults, ChangesMadeOutsideAreNeitherMissedNorUndone) {
    const auto xml = [](const PlistValue::Dict& dict) {
        return toXmlPropertyList(PlistValue(dict)).value();
    };
    // The three changes leave the same content behind: the outside address, the list still "Old"
    // and the new key Other. That lets one set of checks below serve them all. The first reaches
    // it by merging two keys into the file, the other two by writing the content whole.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    } cases[] = {
        {"another instance",
         [](const std::filesystem::path& file) {
             UserDefaults other(file);
             other.setString("UserEmailAddress", "outside@example.com");
             other.setString("Other", "kept");
         }},
        {"a tool rewriting the file in place",
         [&](const std::filesystem::path& file) {
             writeFile(file, xml({{"UserEmailAddress", "outside@example.com"},
                                  {"additionalSignatures", PlistValue::Array{"Old"}},
                                  {"Other", "kept"}}));
         }},
        {"a tool replacing the file with one of the same size",
         [&](const std::filesystem::path& file) {
             const std::string same = xml({{"UserEmailAddress", "outside@example.com"},
                                           {"additionalSignatures", PlistValue::Array{"Old"}},
                                           {"Other", "kept"}});
             writeFile(file.string() + ".new", same);
             // A rename puts a different file under the same name, so an agent that held on to the
             // file it had opened would go on seeing the old content.
             std::filesystem::rename(file.string() + ".new", file);
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir / "Preferences" / "defaults.plist";
        UserDefaults agent(file);
        ASSERT_TRUE(agent.setString("UserEmailAddress", "inside@example.com"));
        ASSERT_TRUE(agent.setStringList("additionalSignatures", {"Old"}));
        // This read makes sure the agent has already loaded the values before they change
        // underneath it.
        EXPECT_EQ(agent.stringForKey("UserEmailAddress"), "inside@example.com");

        c.change(file);
        // The same live instance must notice the change on a plain read, without being reopened.
        EXPECT_EQ(agent.stringForKey("UserEmailAddress"), "outside@example.com") << c.name;
        EXPECT_EQ(agent.stringForKey("Other"), "kept") << c.name;

        ASSERT_TRUE(agent.setStringList("additionalSignatures", {"New"}));
        UserDefaults reader(file);
        EXPECT_EQ(reader.stringForKey("UserEmailAddress"), "outside@example.com") << c.name;
        EXPECT_EQ(reader.stringForKey("Other"), "kept") << c.name;
        EXPECT_EQ(reader.objectForKey("additionalSignatures"), PlistValue(PlistValue::Array{"New"}))
            << c.name;
    }
}

// Three threads, each with its own instance, add 40 keys apiece to one file. A change reads the
// file, adds a key and writes it back, so two that overlap without exclusion would lose the key of
// whichever wrote first; 120 keys at the end show that none did.
TEST(UserDefaults, WritersInParallelLoseNoKey) {
    TempDir dir;
    const auto file = dir / "defaults.plist";
    constexpr int kKeys = 40;
    std::vector<std::thread> writers;
    for (const char* prefix : {"a", "b", "c"}) {
        // The prefix is captured by value because the loop variable changes while the thread runs.
        // The path may be captured by reference, as it outlives the joined threads.
        writers.emplace_back([&file, prefix] {
            UserDefaults defaults(file);
            for (int i = 0; i < kKeys; ++i) defaults.setString(prefix + std::to_string(i), "value");
        });
    }
    for (auto& writer : writers) writer.join();
    UserDefaults reader(file);
    int found = 0;
    for (const char* prefix : {"a", "b", "c"})
        for (int i = 0; i < kKeys; ++i)
            found += reader.stringForKey(prefix + std::to_string(i)) ? 1 : 0;
    EXPECT_EQ(found, 3 * kKeys);
}

TEST(UserDefaults, KeepsACopyOfAnUnreadableFileAndWarnsOnce) {
    // Two kinds of unusable content: bytes that are no property list, and a well-formed list whose
    // root is an array, which has no keys to look up. The first needs an explicit length, since it
    // begins with a NUL that would otherwise end the string at once.
    for (std::string corrupt : {std::string("\x00\x01 not a plist", 15),
                                std::string("<plist version=\"1.0\"><array/></plist>")}) {
        TempDir dir;
        const auto file = dir / "defaults.plist";
        writeFile(file, corrupt);
        std::vector<std::string> warnings;
        UserDefaults defaults(file, [&](const std::string& w) { warnings.push_back(w); });
        EXPECT_FALSE(defaults.stringForKey("UserEmailAddress"));
        EXPECT_FALSE(defaults.objectForKey("other"));
        // Two reads came before this, yet there is one warning: the second does not report the
        // same file again.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with("Warning: "));

        std::vector<std::filesystem::path> copies;
        // The copy's name ends in a part the test does not know, so it is found by its prefix.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("defaults.plist.unreadable-"))
                copies.push_back(entry.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(readFile(copies[0]), corrupt);

        // Once the original is set aside, the defaults start afresh and can be written again.
        EXPECT_TRUE(defaults.setString("UserEmailAddress", "new@example.com"));
        EXPECT_EQ(UserDefaults(file).stringForKey("UserEmailAddress"), "new@example.com");
        EXPECT_EQ(readFile(copies[0]), corrupt) << "the copy survives the rewrite";
    }
}

TEST(UserDefaults, AFileNestedPastTheLimitIsUnreadableAndKeptAside) {
    for (const bool binary : {false, true}) {
        // 256 levels is the deepest that still loads, so the limit is inclusive. 200,000 is far
        // past it and must be refused in an orderly way, where a parser recursing without a limit
        // could exhaust the stack. Both forms are tried, XML and binary.
        for (const std::size_t levels : {256u, 200'000u}) {
            TempDir dir;
            const auto file = dir / "defaults.plist";
            const std::string content = quillary::testing::nestedPropertyList(levels, binary);
            writeFile(file, content);
            std::vector<std::string> warnings;
            UserDefaults defaults(file, [&](const std::string& w) { warnings.push_back(w); });
            if (levels <= 256) {
                EXPECT_EQ(defaults.stringForKey("SignatureServerAddress"), "s");
                EXPECT_TRUE(warnings.empty());
                continue;
            }
            EXPECT_FALSE(defaults.stringForKey("SignatureServerAddress"));
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find("nested deeper than 256 levels"), std::string::npos)
                << warnings[0];
            std::size_t copies = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                if (entry.path().filename().string().starts_with("defaults.plist.unreadable-"))
                    copies += readFile(entry.path()) == content;
            EXPECT_EQ(copies, 1u);
        }
    }
}

TEST(UserDefaults, AFailedWriteWarnsAndKeepsTheValueForThisProcess) {
    TempDir dir;
    // A regular file in a folder's place makes the write fail whatever rights the test runs with,
    // which taking away permissions would not do for root.
    writeFile(dir / "blocker", "a file where the Preferences folder should be");
    std::vector<std::string> warnings;
    UserDefaults defaults(dir / "blocker" / "defaults.plist",
                          [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_FALSE(defaults.setString("UserEmailAddress", "new@example.com"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Warning: "));
    // The caller is told of the failure by the false result, but this instance goes on answering
    // with the new value.
    EXPECT_EQ(defaults.stringForKey("UserEmailAddress"), "new@example.com");
}

// The defaults kept in a folder of dot files: the link stays, the target gets the change.
TEST(UserDefaults, ALinkedFileIsWrittenThroughItsLink) {
    TempDir dir;
    std::filesystem::create_directories(dir / "dotfiles");
    std::filesystem::create_directories(dir / "Preferences");
    const auto file = dir / "Preferences" / "defaults.plist";
    // The link dangles at first, as its target does not exist yet. The first change must therefore
    // create the target through the link, and the second must update it.
    std::filesystem::create_symlink(dir / "dotfiles" / "defaults.plist", file);
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setString("UserEmailAddress", "ann@example.com"));
    ASSERT_TRUE(defaults.setString("Other", "kept"));
    EXPECT_TRUE(std::filesystem::is_symlink(file)) << "the link is not replaced by a file";
    UserDefaults again(dir / "dotfiles" / "defaults.plist");
    EXPECT_EQ(again.stringForKey("UserEmailAddress"), "ann@example.com");
}

TEST(UserDefaults, AFifoInTheFilesPlaceIsReadAsUnreadableWithoutHanging) {
    TempDir dir;
    const auto file = dir / "defaults.plist";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    std::vector<std::string> warnings;
    UserDefaults defaults(file, [&](const std::string& w) { warnings.push_back(w); });
    EXPECT_EQ(defaults.stringForKey("UserEmailAddress"), std::nullopt);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Warning: user defaults " + file.string() +
                                        " could not be read (cannot read: is a FIFO, not a "
                                        "regular file)"))
        << warnings[0];
}

// What an agent killed between its temporary file and the rename leaves: the next change
// removes it, and a lock file that is a link is neither followed nor truncated.
TEST(UserDefaults, AChangeRemovesStaleTemporariesAndNeverFollowsALinkedLock) {
    TempDir dir;
    const auto file = dir / "defaults.plist";
    // A leftover is recognised by its name: the file's own name, a tilde and a suffix.
    writeFile(dir / "defaults.plist~Xy12Ab", "<?xml torn");
    writeFile(dir / "precious", "keep me");
    std::filesystem::create_symlink(dir / "precious", dir / "defaults.plist.lock");
    std::vector<std::string> warnings;
    UserDefaults defaults(file, [&](const std::string& w) { warnings.push_back(w); });
    // The change succeeds in spite of the linked lock, and the single warning is about the link;
    // clearing the leftover is not reported.
    ASSERT_TRUE(defaults.setString("UserEmailAddress", "ann@example.com"));
    EXPECT_FALSE(std::filesystem::exists(dir / "defaults.plist~Xy12Ab"));
    EXPECT_EQ(readFile(dir / "precious"), "keep me");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("is a symbolic link"), std::string::npos) << warnings[0];
}

// Another program's binary file holds what XML cannot: written back as binary, it keeps it.
TEST(UserDefaults, AFileIsWrittenInTheFormItWasReadIn) {
    TempDir dir;
    const auto file = dir / "defaults.plist";
    quillary::testing::BinaryPlist other;
    const auto key = other.ascii("LastSync");
    // The fraction .125 is exact in binary floating point, so the date can be compared for
    // equality later. XML property lists hold dates in whole seconds and would lose it.
    const auto date = other.date(757382400.125);
    writeFile(file, other.bytes(other.dict({{key, date}})));
    UserDefaults defaults(file);
    ASSERT_TRUE(defaults.setStringList("additionalSignatures", {"Sales"}));
    EXPECT_TRUE(readFile(file).starts_with("bplist00")) << "binary stays binary";
    UserDefaults again(file);
    EXPECT_EQ(again.objectForKey("LastSync"), PlistValue(PlistValue::Date{757382400.125}));
    EXPECT_EQ(again.objectForKey("additionalSignatures"), PlistValue(PlistValue::Array{"Sales"}));

    // An XML file stays XML; a value XML cannot carry makes it binary rather than be lost.
    std::filesystem::remove(file);
    // The same instance wrote binary a moment ago. With the file gone, neither that form nor the
    // fractional date is carried over, and it begins again as XML.
    ASSERT_TRUE(defaults.setString("UserEmailAddress", "ann@example.com"));
    EXPECT_TRUE(readFile(file).starts_with("<?xml"));
    // A control character, the noncharacter U+FFFE and a date with a fraction. In the first the
    // hex escape runs on through the b, so the text is an a followed by the byte 1B.
    const PlistValue cannot[] = {PlistValue("a\x01b"), PlistValue("\xEF\xBF\xBE"),
                                 PlistValue(PlistValue::Date{0.25})};
    for (const PlistValue& value : cannot) {
        std::filesystem::remove(file);
        ASSERT_TRUE(defaults.setString("UserEmailAddress", "ann@example.com"));
        std::vector<std::string> warnings;
        // A second instance meets the XML file just written and has to turn it into binary,
        // keeping the address already there. The warning names the key that forced the change.
        UserDefaults writer(file, [&](const std::string& w) { warnings.push_back(w); });
        EXPECT_TRUE(writer.setObject("Other", value));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(
            warnings[0].starts_with("Warning: user defaults written as a binary property "
                                    "list, as the XML form cannot hold them: Other: "))
            << warnings[0];
        UserDefaults reader(file);
        EXPECT_EQ(reader.objectForKey("Other"), value);
        EXPECT_EQ(reader.stringForKey("UserEmailAddress"), "ann@example.com");
    }
}

}  // namespace
}  // namespace quillary::platform
