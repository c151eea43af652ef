// What the stores share: the INI reader and writer in both dialects, the change lock and the
// address match.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mailclient/common/AddressMatch.h"
#include "mailclient/common/ChangeLock.h"
#include "mailclient/common/IniFile.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::common {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

// Checks the shared helpers through their public calls, on text in memory or on files in a
// TempDir. The INI cases follow one path: parse builds an object, value, groups and fault read it,
// set and remove change it, and text gives bytes that a second parse must understand. Parsing goes
// on past a bad line and keeps the complaint in fault, whereas load turns a damaged key file into
// an error. The lock case needs a second thread, because acquire blocks its caller while it waits.
TEST(IniFile, ReadsSectionsEntriesAndCommentsAsThunderbirdWritesThem) {
    const auto ini = IniFile::parse(
        "\xEF\xBB\xBF; comment\r\n[General]\r\nStartWithLastProfile=1\r\n"
        "# another comment\n  [Profile0]  \nName = work \nPath=a=b\nbroken line\n"
        "[Profile0]\nName=again\n[unclosed\nLost=1\n");
    EXPECT_EQ(ini.groups(), (std::vector<std::string>{"General", "Profile0"}));
    EXPECT_EQ(ini.value("General", "StartWithLastProfile"), "1");
    EXPECT_EQ(ini.value("Profile0", "Name"), "again") << "a repeated section and key continue";
    EXPECT_EQ(ini.value("Profile0", "Path"), "a=b") << "only the first = splits";
    EXPECT_EQ(ini.value("Profile0", "Lost"), std::nullopt) << "a broken header owns no entries";
    EXPECT_EQ(ini.value("Missing", "Name"), std::nullopt);
    EXPECT_THAT(ini.fault(), HasSubstr("line 8 "));
}

TEST(IniFile, KeyFilesKeepWhatTheyDoNotChangeAndEscapeWhatTheyWrite) {
    auto keys = IniFile::parse(
        "# comment\n[Data Source]\nDisplayName=A\\sB\nList=a\\;b\nOther= x \n\n"
        "[Mail Identity]\nAddress=a@b\n",
        IniFile::Dialect::keyFile);
    EXPECT_EQ(keys.fault(), "");
    EXPECT_EQ(keys.value("Data Source", "DisplayName"), "A B");
    EXPECT_EQ(keys.value("Data Source", "Other"), "x ") << "only leading blanks are dropped";
    // Each odd part of this value would be lost if written raw: leading blanks are dropped on
    // reading, a line break ends the entry and a backslash starts an escape. They go out as \s\s,
    // \n and \\.
    keys.set("Mail Identity", "SignatureUid", "  line\nbreak\\");
    keys.set("Data Source", "Enabled", "true");
    // Setting a key in a group that does not exist appends the group at the end, after a blank
    // line.
    keys.set("New", "Key", "v");
    const auto back = IniFile::parse(keys.text(), IniFile::Dialect::keyFile);
    EXPECT_EQ(back.value("Mail Identity", "SignatureUid"), "  line\nbreak\\");
    EXPECT_EQ(keys.text(),
              "# comment\n[Data Source]\nDisplayName=A\\sB\nList=a\\;b\nOther= x \nEnabled=true\n\n"
              "[Mail Identity]\nAddress=a@b\nSignatureUid=\\s\\sline\\nbreak\\\\\n\n[New]\nKey=v\n")
        << "untouched lines stand as they stood, new keys follow their group's last entry";
    keys.removeGroup("Data Source");
    keys.remove("Mail Identity", "Address");
    EXPECT_EQ(keys.groups(), (std::vector<std::string>{"Mail Identity", "New"}));
    EXPECT_EQ(keys.value("Mail Identity", "Address"), std::nullopt);
    // Three kinds of damage: a line that is no entry, an entry with no group to own it, and a
    // header without its closing bracket.
    for (const char* damaged : {"no group\n", "Key=before any group\n", "[Group\nKey=v\n"})
        EXPECT_NE(IniFile::parse(damaged, IniFile::Dialect::keyFile).fault(), "") << damaged;
}

TEST(IniFile, WrittenBackUnchangedItReadsTheSame) {
    // A byte-order mark stays (a second one then still starts no group), and so does a line's
    // own last CR before a CR LF line end.
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF[G]\nk=v\n", "\xEF\xBB\xBF[G]\nk=v\n"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[G]\nk=v\n", "\xEF\xBB\xBF\xEF\xBB\xBF[G]\nk=v\n"},
        {"[G]\r\nk=v\r\r\n# note\r\r\n", "[G]\r\nk=v\r\r\n# note\r\r\n"},
    };
    for (const auto dialect :
         {IniFile::Dialect::plain, IniFile::Dialect::keyFile, IniFile::Dialect::kconfig}) {
        for (const Case& c : cases) {
            const auto ini = IniFile::parse(c.text, dialect);
            EXPECT_EQ(ini.text(), c.written) << c.text;
            const auto again = IniFile::parse(ini.text(), dialect);
            EXPECT_EQ(again.groups(), ini.groups()) << c.text;
            // Compared with the first reading and not with "v": after two byte-order marks there
            // is no group G, and both readings must then find nothing.
            EXPECT_EQ(again.value("G", "k"), ini.value("G", "k")) << c.text;
        }
    }
}

// KMail's identities file is read up to 64 MiB: one of many groups must not take hours (a
// lookup of each group among all before took 4 s for 1 MiB, growing with the square).
TEST(IniFile, AFileOfManyGroupsReadsInLinearTime) {
    std::string text;
    constexpr int kGroups = 300'000;  // about 4 MiB
    for (int i = 0; i < kGroups; ++i) text += "[Identity #" + std::to_string(i) + "]\nuoid=1\n";
    // The clock starts once the text is built, so only parsing and the lookups below are timed.
    const auto start = std::chrono::steady_clock::now();
    const auto ini = IniFile::parse(text, IniFile::Dialect::kconfig);
    // A step of 97 samples 3,093 groups from start to end, so a slow lookup would also use up the
    // time limit.
    for (int i = 0; i < kGroups; i += 97)
        ASSERT_EQ(ini.value("Identity #" + std::to_string(i), "uoid"), "1");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(ini.groups().size(), static_cast<std::size_t>(kGroups));
}

TEST(IniFile, LoadTakesAMissingFileAsEmptyAndRefusesADamagedOne) {
    TempDir dir;
    auto missing = IniFile::load(dir / "missing.ini", IniFile::Dialect::keyFile);
    // A missing file is a success without groups, not an error.
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->groups().empty());
    testing::writeFile(dir / "damaged.ini", "[Group]\nnot an entry\n");
    auto damaged = IniFile::load(dir / "damaged.ini", IniFile::Dialect::keyFile);
    ASSERT_FALSE(damaged);
    EXPECT_THAT(damaged.error().describe(), HasSubstr("damaged.ini"));
    EXPECT_THAT(damaged.error().describe(), HasSubstr("line 2"));
}

TEST(ChangeLock, WaitsForTheHolderAndSaysWhatItGuards) {
    TempDir dir;
    const auto file = dir / "agent" / ".lock";
    auto held = ChangeLock::acquire(file, std::chrono::seconds(1), "this store");
    ASSERT_TRUE(held) << held.error().describe();
    // The lock counts as taken even for the thread that already holds it, so this call gives up
    // after 20 ms.
    auto refused = ChangeLock::acquire(file, std::chrono::milliseconds(20), "this store");
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().describe(),
                HasSubstr("another script object is still changing this store"));
    // A holder that removes the file and its folder before it lets go leaves a lock to take.
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(held->removeFile());
        // This removes a folder only when it is empty, so the lock file has to go first.
        std::filesystem::remove(file.parent_path());
        // Overwriting the expected destroys the lock inside it, which lets go; the error is only a
        // filler.
        held = std::unexpected(platform::Error{});
    });
    auto next = ChangeLock::acquire(file, std::chrono::seconds(5), "this store");
    // Joined before the assertion, because leaving the test with a joinable thread would end the
    // process.
    holder.join();
    ASSERT_TRUE(next) << next.error().describe();
    // A waiter content with the removed file would hold a lock that later callers cannot see, so
    // the file must be there again.
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(AddressMatch, IgnoresAsciiCaseOnly) {
    EXPECT_TRUE(sameAddress("Jane.Doe@Example.COM", "jane.doe@example.com"));
    EXPECT_FALSE(sameAddress("jane@example.com", "jane@example.co"));
    // The two letters end in bytes 0x96 and 0xB6, which differ by 0x20 just as ASCII cases do;
    // folding by that bit alone would wrongly match them.
    EXPECT_FALSE(sameAddress("J\xC3\x96rg@example.com", "j\xC3\xB6rg@example.com"));
}

}  // namespace
}  // namespace quillary::mailclient::common
