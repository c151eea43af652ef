/*
 * Checks how signature names become files, first as pure text and then on disk. The encoding tests
 * run names through encodeSignatureName and back; the folder tests write through a SignatureFolder
 * on a temporary directory and also look at the files directly, so what the class reports is
 * compared with what the disk holds. One list of awkward names feeds both levels. Long names are
 * the special case: their file names are shortened, and a ".name" file beside the HTML file holds
 * the full name.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "mailclient/thunderbird/SignatureFolder.h"
#include "tests/support/TestSupport.h"

namespace quillary::mailclient::thunderbird {
namespace {

using testing::readFile;
using testing::TempDir;
using ::testing::UnorderedElementsAreArray;

// The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
// end.
std::string allBytesButNul() {
    std::string text;
    for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
    return text;
}

// Names that a file system or a careless encoding would get wrong.
const std::vector<std::string> kAwkwardNames = {
    "Default New Email Signature",
    "Default Reply Forward Email Signature",
    "",
    ".",
    "..",
    "/",
    "../../prefs.js",
    "a/b",
    ".lock",
    "Backups",
    "_20",
    "^a",
    "~",
    "+",
    "Sales",
    "sales",
    "SALES",
    "con",
    "trailing dot.",
    " leading and trailing blanks ",
    "line\nbreak\r",
    "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
    "not utf-8 \xFF\xFE",
    allBytesButNul(),
    std::string(300, 'x'),
    std::string(300, 'X'),
    std::string(2000, '/'),
    std::string(243, 'b'),  // the longest stem that needs no shortening
    std::string(244, 'b'),
};

// Decoding must return the exact name, and `seen` catches two names that would share a file.
// Lower-case stems keep "Sales" and "sales" apart even on a file system that ignores case.
TEST(SignatureNameEncoding, IsReversibleAndSafeForEveryName) {
    std::set<std::string> seen;
    for (const std::string& name : kAwkwardNames) {
        SCOPED_TRACE(name.substr(0, 40));
        const std::string stem = encodeSignatureName(name);
        EXPECT_FALSE(stem.empty());
        EXPECT_EQ(stem.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-+^_"),
                  std::string::npos)
            << "only lower-case letters, digits and the escape characters";
        EXPECT_EQ(decodeSignatureName(stem), name);
        EXPECT_TRUE(seen.insert(stem).second) << "two names share a stem";
    }
    // An upper-case letter becomes "^" and its lower-case form, a blank becomes "+", and other
    // bytes become "_" and two hex digits: "." is 0x2e, hence "_2e".
    EXPECT_EQ(encodeSignatureName("Default New Email Signature"),
              "^default+^new+^email+^signature");
    EXPECT_EQ(encodeSignatureName("a.b/c"), "a_2eb_2fc");
}

// Decoding accepts only the one form that encoding produces, so a stray file cannot pass for a
// second copy of a name. "_20" is a blank, which is written "+", and "_61" is "a", which is
// written as itself.
TEST(SignatureNameEncoding, RefusesStemsItNeverWrites) {
    for (const char* stem :
         {"", "_2", "_zz", "_20", "_61", "_00", "^", "^A", "A", ".", "a~b", "a b"})
        EXPECT_EQ(decodeSignatureName(stem), std::nullopt) << stem;
}

TEST(SignatureFolder, KeepsOneFilePerNameAndListsThemBack) {
    TempDir dir;
    SignatureFolder folder(dir / "Signatures");
    EXPECT_EQ(folder.read("x").value(), std::optional<std::string>())
        << "a missing folder holds none";
    EXPECT_THAT(folder.names().value(), ::testing::IsEmpty());

    for (const std::string& name : kAwkwardNames) {
        SCOPED_TRACE(name.substr(0, 40));
        ASSERT_EQ(folder.write(name, "<p>" + name + "</p>"), true);
        auto file = folder.fileFor(name);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->parent_path(), folder.folder()) << "never outside the folder";
        // 300 times "X" encodes to 600 characters and 2000 slashes to 6000, far above the 255
        // bytes a file name may have, so these pass only because fileFor shortens them.
        EXPECT_LE(file->filename().string().size(), 255u);
    }
    for (const std::string& name : kAwkwardNames)
        EXPECT_EQ(folder.read(name).value(), std::optional<std::string>("<p>" + name + "</p>"));
    EXPECT_THAT(folder.names().value(), UnorderedElementsAreArray(kAwkwardNames));

    EXPECT_EQ(folder.write("Sales", "<p>Sales</p>"), false) << "the same content writes nothing";
    EXPECT_EQ(folder.write("Sales", "<p>new</p>"), true);
    EXPECT_EQ(readFile(*folder.fileFor("Sales")), "<p>new</p>");
    EXPECT_EQ(folder.read("sales").value(), std::optional<std::string>("<p>sales</p>"));

    const std::string longName(300, 'x');
    ASSERT_TRUE(folder.remove(longName));
    ASSERT_TRUE(folder.remove("Sales"));
    ASSERT_TRUE(folder.remove("never there"));
    EXPECT_EQ(folder.read(longName).value(), std::optional<std::string>());
    EXPECT_EQ(folder.read(std::string(300, 'X')).value(),
              std::optional<std::string>("<p>" + std::string(300, 'X') + "</p>"))
        << "a long name next to a removed one keeps its file";
    // Two fewer, for the long name and "Sales"; removing "never there" succeeded without taking
    // anything.
    EXPECT_EQ(folder.names().value().size(), kAwkwardNames.size() - 2);
}

// Before anything is written, fileFor gives the first slot. Planting a ".name" file with another
// name there forces write to compare full names and move on to a further slot.
TEST(SignatureFolder, LongNamesSharingAHashSlotStayApart) {
    TempDir dir;
    SignatureFolder folder(dir.path());
    const std::string name(400, 'q');
    // Another name already sits in the first slot of this name's hash.
    auto file = folder.fileFor(name);
    ASSERT_TRUE(file);
    auto side = file->parent_path() / file->stem();
    side += ".name";
    testing::writeFile(side, "someone else");
    testing::writeFile(*file, "<p>theirs</p>");

    ASSERT_EQ(folder.write(name, "<p>mine</p>"), true);
    EXPECT_NE(folder.fileFor(name).value(), *file);
    EXPECT_EQ(folder.read(name).value(), std::optional<std::string>("<p>mine</p>"));
    EXPECT_EQ(readFile(*file), "<p>theirs</p>");
    EXPECT_THAT(folder.names().value(),
                UnorderedElementsAreArray({std::string("someone else"), name}));
}

// Files count as signatures by their decodable names, not by their extension: the capital in
// "Mine.html" is never written by the encoding, so that file stays.
TEST(SignatureFolder, RemoveAllTakesOnlyTheSignatureFiles) {
    TempDir dir;
    SignatureFolder folder(dir.path());
    ASSERT_TRUE(folder.write("A", "a"));
    ASSERT_TRUE(folder.write(std::string(300, 'L'), "long"));
    testing::writeFile(dir / "README.txt", "the user's");
    testing::writeFile(dir / "Mine.html", "an HTML file whose name is no encoding");
    ASSERT_TRUE(folder.removeAll());
    EXPECT_THAT(folder.names().value(), ::testing::IsEmpty());
    EXPECT_EQ(readFile(dir / "README.txt"), "the user's");
    EXPECT_EQ(readFile(dir / "Mine.html"), "an HTML file whose name is no encoding");
}

// Retired signatures read as gone but keep their files (a long name its .name file too) until
// removeRetired(); writing one again brings it back.
TEST(SignatureFolder, RetiredSignaturesKeepTheirFilesUntilRemoved) {
    TempDir dir;
    SignatureFolder folder(dir.path());
    const std::string longName(300, 'L');
    ASSERT_TRUE(folder.write("A", "a"));
    ASSERT_TRUE(folder.write("B", "b"));
    ASSERT_TRUE(folder.write(longName, "long"));
    const auto fileA = folder.fileFor("A").value();
    const auto fileLong = folder.fileFor(longName).value();
    auto sideLong = fileLong;
    sideLong.replace_extension(".name");

    // Passing true retires instead of deleting. A is retired alone and the others by
    // removeAll(true), so the later check of fileA also proves that the second call keeps the
    // earlier entry.
    ASSERT_TRUE(folder.remove("A", true));
    EXPECT_EQ(folder.read("A").value(), std::optional<std::string>());
    EXPECT_EQ(readFile(fileA), "a");
    ASSERT_TRUE(folder.removeAll(true));
    EXPECT_THAT(folder.names().value(), ::testing::IsEmpty());
    EXPECT_EQ(readFile(fileLong), "long");
    // The file still holds "b", yet the result is true, unlike the unchanged write of a live
    // signature, which gives false.
    EXPECT_EQ(folder.write("B", "b"), true) << "a retired signature is written again";
    EXPECT_EQ(folder.read("B").value(), std::optional<std::string>("b"));

    ASSERT_TRUE(folder.removeRetired());
    EXPECT_FALSE(std::filesystem::exists(fileA));
    EXPECT_FALSE(std::filesystem::exists(fileLong));
    EXPECT_FALSE(std::filesystem::exists(sideLong));
    EXPECT_THAT(folder.names().value(), UnorderedElementsAreArray({std::string("B")}));
    EXPECT_FALSE(std::filesystem::exists(dir / ".retired"));
    ASSERT_TRUE(folder.flush());
}

}  // namespace
}  // namespace quillary::mailclient::thunderbird
