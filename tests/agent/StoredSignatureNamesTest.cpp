// The list of created signature names in a real user defaults file, read back by the agent and
// by Python's plistlib as a reader of the format that refuses what XML cannot carry.

#include <gtest/gtest.h>

#include "agent/StoredSignatureNames.h"
#include "platform/UserDefaults.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace quillary {
namespace {

using namespace std::chrono_literals;
using platform::PlistValue;
using testing::readFile;
using testing::TempDir;

// plistlib's reading of the list, one name per line as the repr of its bytes.
std::string readByPlistlib(const TempDir& root, const std::filesystem::path& file) {
    testing::ChildProcess python(
        "/usr/bin/env",
        {"python3", "-c",
         "import plistlib, sys\n"
         "for e in plistlib.load(open(sys.argv[1], 'rb'))['additionalSignatures']:\n"
         "    print(repr(e if isinstance(e, bytes) else e.encode()))\n",
         file.string()},
        {}, root / "python.out", root / "python.err");
    EXPECT_EQ(python.wait(30s), 0) << readFile(root / "python.err");
    return readFile(root / "python.out");
}

TEST(StoredSignatureNames, EveryNameReadsBackTheSameAndTheFileStaysWellFormed) {
    struct Row {
        std::string name;
        bool asText;         // kept as a string entry
        std::string python;  // plistlib's repr of the bytes it reads
    };
    const Row rows[] = {
        {"Sales", true, "b'Sales'"},
        {"Caf\u00e9 & <Co>", true, "b'Caf\\xc3\\xa9 & <Co>'"},
        {"tab\tand\nline feed", true, "b'tab\\tand\\nline feed'"},
        {"start\u0001of heading", false, "b'start\\x01of heading'"},
        {std::string("nul\0inside", 10), false, "b'nul\\x00inside'"},
        {"carriage\rreturn", false, "b'carriage\\rreturn'"},  // a raw one reads as a line feed
        {"non\uFFFEcharacter", false, "b'non\\xef\\xbf\\xbecharacter'"},
        {"\uFFFDreplacement", true, "b'\\xef\\xbf\\xbdreplacement'"},
        {"not \xC3 UTF-8", false, "b'not \\xc3 UTF-8'"},
    };
    TempDir root;
    const auto file = root / "defaults.plist";
    platform::UserDefaults defaults(file);
    std::vector<std::string> names;
    std::string expected;
    for (const Row& row : rows) {
        names.push_back(row.name);
        expected += row.python + "\n";
        EXPECT_EQ(StoredSignatureNames::entryFor(row.name).is<std::string>(), row.asText)
            << row.python;
    }
    ASSERT_TRUE(StoredSignatureNames::store(defaults, names));
    EXPECT_EQ(readByPlistlib(root, file), expected);
    // A fresh reader of the file, not the writer's memory.
    platform::UserDefaults again(file);
    EXPECT_EQ(StoredSignatureNames::read(again), names);
}

TEST(StoredSignatureNames, OnlyAListOfNamesCounts) {
    TempDir root;
    platform::UserDefaults defaults(root / "defaults.plist");
    EXPECT_EQ(StoredSignatureNames::read(defaults), std::nullopt) << "missing";
    const std::pair<PlistValue, std::optional<std::vector<std::string>>> rows[] = {
        {PlistValue("Sales"), std::nullopt},
        {PlistValue(PlistValue::Array{"A", std::int64_t{3}}), std::nullopt},
        {PlistValue(PlistValue::Array{"A", PlistValue(PlistValue::Data{'B'})}),
         std::vector<std::string>{"A", "B"}},
        {PlistValue(PlistValue::Array{}), std::vector<std::string>{}},
    };
    for (const auto& [stored, names] : rows) {
        defaults.setObject(StoredSignatureNames::kKey, stored);
        EXPECT_EQ(StoredSignatureNames::read(defaults), names);
    }
}

}  // namespace
}  // namespace quillary
