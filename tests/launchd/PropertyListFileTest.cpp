// Job files as bytes: the XML and binary readers and the XML writer, checked against Python's
// plistlib as an independent reader and writer, and against hand-made files (tests/data).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "launchd/LaunchAgent.h"
#include "platform/PropertyList.h"
#include "tests/launchd/AgentSamples.h"
#include "tests/support/BinaryPlist.h"
#include "tests/support/TestSupport.h"

namespace quillary::launchd {
namespace {

namespace fs = std::filesystem;
using platform::PlistValue;
using Dict = PlistValue::Dict;
using quillary::testing::BinaryPlist;
using quillary::testing::hex;
using samples::encoded;
using samples::runPython;
using Int = std::optional<std::int64_t>;  // absent: a decoding error

// The two ends of the signed 64-bit range. The tables pair each end with the number one step
// beyond it, so a reader that wraps round or stops at the limit gives a value where an error is
// due.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Puts the body after a complete Label pair, so it must itself consist of whole key and value
// pairs. It is inserted unescaped, and since the rest of the job is well formed, an error can only
// come from the body.
std::string jobXml(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Label</key>\n\t<string>com.corvane.job</string>\n" +
           std::string(body) + "</dict>\n</plist>\n";
}

// GoogleTest builds a new fixture for each test, so each has its own folder and file names such as
// int0.plist need to be unique only within one test.
class LaunchdPropertyListFile : public ::testing::Test {
  protected:
    // Only forms the path. The file is written by the test or by the Python script that receives
    // the name.
    fs::path file(const std::string& name) const { return dir_.path() / name; }
    quillary::testing::TempDir dir_;
};

// Each row: the text of an <integer>, and what it reads as (plistlib's number, or a decoding
// error where plistlib fails or its number lies outside the signed 64-bit range).
const std::tuple<const char*, Int> kIntegerTexts[] = {
    {"022", 22},
    {"08", 8},
    {"abc", std::nullopt},
    {"", std::nullopt},
    {"5.9", std::nullopt},
    {"0x1F", 31},
    {"0X1f", 31},
    {"-0x1F", std::nullopt},
    {"0x", std::nullopt},
    {"+7", 7},
    {"-0", 0},
    {" 42\n", 42},
    {"4 2", std::nullopt},
    {"9223372036854775807", kMax},
    {"-9223372036854775808", kMin},
    {"9223372036854775808", std::nullopt},
    {"-9223372036854775809", std::nullopt},
    {"18446744073709551615", std::nullopt},
    {"0x7FFFFFFFFFFFFFFF", kMax},
    {"0x8000000000000000", std::nullopt},
    {"99999999999999999999999", std::nullopt},
};

// Puts each text through the job reader twice, under a key of the job and under an unknown one,
// then lets one Python process read all the files. A leading zero does not mean octal: "022" has
// to give 22, not 18.
TEST_F(LaunchdPropertyListFile, XmlIntegersReadAsPlistlibReadsThem) {
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < std::size(kIntegerTexts); ++i) {
        const auto& [text, expected] = kIntegerTexts[i];
        const fs::path path = file("int" + std::to_string(i) + ".plist");
        const std::string xml =
            jobXml("\t<key>Umask</key>\n\t<integer>" + std::string(text) + "</integer>\n");
        quillary::testing::writeFile(path, xml);
        // Files are added in table order. The script answers in the order of its arguments, so its
        // n-th line belongs to the n-th row.
        arguments.push_back(path.string());

        auto agent = parseLaunchAgent(xml);
        // The streamed message is evaluated only when an assertion fails, so the error is asked
        // for only when there is one. The assertion must come before the dereference below it.
        if (expected) {
            ASSERT_TRUE(agent) << text << ": " << agent.error().text();
            // The umask is optional too, so this also fails when the key was skipped and no number
            // came back.
            EXPECT_EQ(agent->umask(), expected) << text;
        } else {
            ASSERT_FALSE(agent) << text << " read as " << agent->umask().value_or(-1);
            EXPECT_EQ(agent.error().kind, LaunchError::Kind::decoding) << text;
            // The error has to name the key at which reading stopped, both as a field and at the
            // start of the message.
            EXPECT_EQ(agent.error().where, "Umask") << text;
            EXPECT_TRUE(agent.error().text().starts_with("Umask: ")) << agent.error().text();
        }
        // Under a key outside the job model the same text is never read.
        auto unknown = parseLaunchAgent(
            jobXml("\t<key>Unknown</key>\n\t<integer>" + std::string(text) + "</integer>\n"));
        // This covers the rows that fail above as well: "abc" is an error under Umask and has no
        // effect here.
        EXPECT_TRUE(unknown) << text << ": " << unknown.error().text();
    }

    // plistlib's own reading of each file, one line each: the number, "outside" the signed
    // 64-bit range, or "error".
    const auto plistlib = runPython(R"(
import plistlib, sys
for name in sys.argv[1:]:
    try:
        number = plistlib.load(open(name, 'rb'))['Umask']
        print(number if -2**63 <= number < 2**63 else 'outside')
    except Exception:
        print('error')
)",
                                    arguments);
    // The script catches the failure of each file and prints a line for it, so a non-zero status
    // means that the script itself broke down, not that a number was refused.
    ASSERT_EQ(plistlib.exitStatus, 0);
    std::istringstream lines(plistlib.output);
    for (const auto& [text, expected] : kIntegerTexts) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << text;
        if (expected) {
            // The comparison is made in decimal, so for "0x1F" the script has to print 31.
            EXPECT_EQ(line, std::to_string(*expected)) << text;
        } else {
            // Python's integers have no upper limit. "9223372036854775808" is therefore read and
            // printed as "outside", while "abc" raises an exception and gives "error". For the job
            // reader both are decoding errors.
            EXPECT_TRUE(line == "error" || line == "outside")
                << text << ": plistlib reads " << line;
        }
    }
}

// Guards against a reader that takes only the low 8 bytes of a 16-byte integer. Such a reader
// would turn 9223372036854775808 into the smallest negative number and 18446744073709551615 into
// -1, where both must be errors.
TEST_F(LaunchdPropertyListFile, BinaryIntegersAreReadAtTheirFullWidth) {
    // plistlib writes values from 2^63 on as 16-byte integers, negative ones in 8 bytes.
    const std::tuple<const char*, Int> cases[] = {
        {"0", 0},
        {"255", 255},
        {"65536", 65536},
        {"4294967296", 4294967296},
        {"-1", -1},
        {"-5", -5},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
    };
    // Values and paths alternate, and the script takes them apart again by even and odd position.
    // Both must be added together, or every later value would go to the wrong file.
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        arguments.push_back(std::get<0>(cases[i]));
        arguments.push_back(file("bin" + std::to_string(i) + ".plist").string());
    }
    const auto made = runPython(R"(
import plistlib, sys
pairs = sys.argv[1:]
for value, name in zip(pairs[0::2], pairs[1::2]):
    with open(name, 'wb') as f:
        plistlib.dump({'Label': 'com.corvane.job', 'Nice': int(value)}, f, fmt=plistlib.FMT_BINARY)
)",
                                arguments);
    ASSERT_EQ(made.exitStatus, 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& [text, expected] = cases[i];
        auto agent = parseLaunchAgent(
            quillary::testing::readFile(file("bin" + std::to_string(i) + ".plist")));
        if (expected) {
            ASSERT_TRUE(agent) << text << ": " << agent.error().text();
            EXPECT_EQ(agent->nice(), expected) << text;
        } else {
            // A value that is too large must fail the whole file. Leaving Nice absent would hide
            // the loss from the caller.
            ASSERT_FALSE(agent) << text << " read as " << agent->nice().value_or(-1);
            EXPECT_EQ(agent.error().where, "Nice") << agent.error().text();
        }
    }
}

TEST_F(LaunchdPropertyListFile, HandMadeFiles) {
    // Without an error the file has to decode, and an empty umask then means that the record has
    // none. With an error the umask is not looked at.
    struct Case {
        const char* file;
        std::optional<LaunchError::Kind> error;
        Int umask;  // when it decodes
    };
    // The "unknown" and "known" rows with a UID or a cycle form pairs: the same kind of object is
    // skipped under a key outside the job model and is a decoding error under a key of the job.
    const Case cases[] = {
        {"umask-octal-text.plist", std::nullopt, 22},
        {"umask-2-64.plist", LaunchError::Kind::decoding, {}},
        {"umask-int128-small.bplist", std::nullopt, 18},
        {"umask-int128-minus-2-63.bplist", std::nullopt, kMin},
        {"umask-int128-2-64.bplist", LaunchError::Kind::decoding, {}},
        {"unknown-bad-integer.plist", std::nullopt, {}},
        {"unknown-deep-300.plist", std::nullopt, {}},
        {"unknown-uid.bplist", std::nullopt, {}},
        {"known-uid.bplist", LaunchError::Kind::decoding, {}},
        {"unknown-cycle.bplist", std::nullopt, {}},
        {"known-cycle.bplist", LaunchError::Kind::decoding, {}},
        {"cr-program.plist", std::nullopt, {}},
    };
    const fs::path data = QUILLARY_LAUNCHD_TEST_DATA;
    for (const Case& c : cases) {
        const std::string bytes = quillary::testing::readFile(data / c.file);
        // Empty input is itself a decoding error, so without this check an empty data file would
        // pass the rows that expect one.
        ASSERT_FALSE(bytes.empty()) << c.file;
        auto agent = parseLaunchAgent(bytes);
        if (c.error) {
            ASSERT_FALSE(agent) << c.file;
            EXPECT_EQ(agent.error().kind, *c.error) << c.file;
            continue;
        }
        ASSERT_TRUE(agent) << c.file << ": " << agent.error().text();
        EXPECT_EQ(agent->umask(), c.umask) << c.file;
        // An ignored key leaves no trace in the record, so it does not come back when the job is
        // encoded again.
        EXPECT_EQ(encoded(*agent).count("Unknown"), 0u) << c.file;
    }
    auto cr = parseLaunchAgent(quillary::testing::readFile(data / "cr-program.plist"));
    ASSERT_TRUE(cr);
    EXPECT_EQ(cr->program(), "/bin/a\rb\nc");  // a character reference keeps its CR
}

// A reader that calls itself once per level would need 200000 nested calls here and could run out
// of stack. Values under unknown keys must be skipped at any depth, and known keys must fail with
// an ordinary error.
TEST_F(LaunchdPropertyListFile, NoNestingOrObjectUnderAnUnknownKeyFailsTheFile) {
    constexpr int kDepth = 200000;
    // The tags are balanced and the innermost array is empty, so the text is well-formed XML and
    // only its depth is unusual.
    const std::string deep = [] {
        std::string text;
        for (int i = 0; i < kDepth; ++i) text += "<array>";
        for (int i = 0; i < kDepth; ++i) text += "</array>";
        return text;
    }();
    // Umask follows the deep value on purpose. It reads as 7 only if skipping ends at the matching
    // closing tag and goes on with the next key.
    auto unknown = parseLaunchAgent(
        jobXml("<key>Unknown</key>" + deep + "<key>Umask</key><integer>7</integer>"));
    ASSERT_TRUE(unknown) << unknown.error().text();
    EXPECT_EQ(unknown->umask(), 7);
    for (const char* key : {"ProgramArguments", "KeepAlive", "MachServices"}) {
        auto known = parseLaunchAgent(jobXml("<key>" + std::string(key) + "</key>" + deep));
        ASSERT_FALSE(known) << key;
        EXPECT_EQ(known.error().kind, LaunchError::Kind::decoding) << key;
        // Only the start is compared, because the place can go on below the key, as "WatchPaths.0"
        // does further down.
        EXPECT_TRUE(known.error().where.starts_with(key)) << known.error().text();
    }

    // The same in a binary list: a chain of arrays, each holding the next.
    auto binary = [&](const std::string& key) {
        BinaryPlist list;
        const auto label = list.ascii("Label");
        const auto name = list.ascii("com.corvane.job");
        const auto keyRef = list.ascii(key);
        // References count up in the order in which objects are added: the three strings take 0 to
        // 2 and the dictionary 3. The dictionary can thus refer to array 4 before it exists, and
        // the check below it confirms the count.
        const std::uint32_t first = 4;  // the chain starts after the dictionary below
        const auto top = list.dict({{label, name}, {keyRef, first}});
        EXPECT_EQ(top + 1, first);
        // Array i has the reference 4 + i and holds 5 + i, the one added next. The last array is
        // empty, which ends the chain without a cycle or a dangling reference.
        for (std::uint32_t i = 0; i < kDepth; ++i)
            list.array(i + 1 < kDepth ? std::vector<std::uint32_t>{first + i + 1}
                                      : std::vector<std::uint32_t>{});
        return list.bytes(top);
    };
    auto chained = parseLaunchAgent(binary("Unknown"));
    ASSERT_TRUE(chained) << chained.error().text();
    auto chainedKnown = parseLaunchAgent(binary("WatchPaths"));
    ASSERT_FALSE(chainedKnown);
    // Element 0 of the outer array is an array, which WatchPaths cannot hold. The error is found
    // there, one level down, however long the chain beneath it is.
    EXPECT_EQ(chainedKnown.error().where, "WatchPaths.0") << chainedKnown.error().text();

    // plistlib's own files: 300 levels deep and a UID, under an unknown and under a known key.
    const auto made = runPython(R"(
import plistlib, sys
deep = []
for _ in range(300):
    deep = [deep]
jobs = {'deep': {'Unknown': deep}, 'uid': {'Unknown': plistlib.UID(3)},
        'known-uid': {'Umask': plistlib.UID(3)}}
for name, extra in jobs.items():
    for fmt, suffix in ((plistlib.FMT_XML, '.xml'), (plistlib.FMT_BINARY, '.bin')):
        if 'uid' in name and fmt == plistlib.FMT_XML:
            continue
        with open(sys.argv[1] + '/' + name + suffix, 'wb') as f:
            plistlib.dump(dict({'Label': 'com.corvane.job'}, **extra), f, fmt=fmt)
)",
                                {dir_.path().string()});
    ASSERT_EQ(made.exitStatus, 0);
    // There is no uid.xml, because XML property lists have no UID type and the script skips that
    // combination.
    for (const char* name : {"deep.xml", "deep.bin", "uid.bin"}) {
        auto agent = parseLaunchAgent(quillary::testing::readFile(file(name)));
        ASSERT_TRUE(agent) << name << ": " << agent.error().text();
        // The whole record is compared, so this fails if any part of the skipped value was kept.
        EXPECT_EQ(encoded(*agent), (Dict{{"Label", "com.corvane.job"}})) << name;
    }
    auto knownUid = parseLaunchAgent(quillary::testing::readFile(file("known-uid.bin")));
    ASSERT_FALSE(knownUid);
    EXPECT_EQ(knownUid.error().where, "Umask");
}

// Each row: a text, and whether an XML property list can carry it.
const std::tuple<std::string, bool> kTexts[] = {
    {"a\rb", true},
    {"a\r\nb", true},
    {"\r", true},
    {"tab\there", true},
    {"line\nfeed", true},
    {"del\x7f and next line \xc2\x85", true},
    {"gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80", true},
    {"&amp; <b> ]]> \"'", true},
    {"", true},
    {std::string("nul\0inside", 10), false},
    {"bell\x07", false},
    {"\x1f", false},
    {"vertical\x0btab", false},
    {"form\x0c", false},
    {"\xff\xfe", false},
    {"cut \xc3", false},
    {"surrogate \xed\xa0\x80", false},
    {"nonchar \xef\xbf\xbe", false},
    {"nonchar \xef\xbf\xbf", false},
};

// Tries each text as a string value and as a dictionary key, since the writer has to escape or
// refuse it in both places. Writable texts are then read back by the library and by plistlib.
TEST_F(LaunchdPropertyListFile, TextIsWrittenSoPlistlibReadsItBackOrRefused) {
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(kTexts); ++i) {
        const auto& [text, writable] = kTexts[i];
        for (bool asKey : {false, true}) {
            LaunchAgent agent("com.corvane.text", {"/bin/true"});
            if (asKey) {
                // Here the text is the name of the variable, and "v" is only there to complete the
                // pair.
                agent.setEnvironmentVariables(LaunchAgent::TextMap{{text, "v"}});
            } else {
                agent.setProgram(text);
            }
            auto xml = toXmlPropertyList(agent);
            // The key also becomes part of the file name, by which the script decides whether to
            // print the variable's name or the Program. Changing the names means changing the
            // script.
            const char* key = asKey ? "EnvironmentVariables" : "Program";
            if (!writable) {
                ASSERT_FALSE(xml) << hex(text);
                EXPECT_EQ(xml.error().kind, LaunchError::Kind::encoding);
                EXPECT_TRUE(xml.error().where.starts_with(key)) << xml.error().text();
                // Refused texts add neither a file nor an expected line, so the two lists stay in
                // step.
                continue;
            }
            ASSERT_TRUE(xml) << hex(text) << ": " << xml.error().text();
            auto back = parseLaunchAgent(*xml);
            ASSERT_TRUE(back) << hex(text) << ": " << back.error().text();
            // A carriage return shows why this matters: XML readers turn a raw one into a line
            // feed, so "a\rb" survives only when it is written as a character reference.
            EXPECT_EQ(*back, agent) << hex(text);
            const fs::path path = file("text" + std::to_string(i) + key + ".plist");
            quillary::testing::writeFile(path, *xml);
            arguments.push_back(path.string());
            // Hexadecimal keeps a text with line breaks on one line of output. The empty text
            // gives an empty line, which is still read as a line below.
            expected.push_back(hex(text));
        }
    }
    // plistlib prints the UTF-8 of Program, or of the one environment variable's name.
    const auto plistlib = runPython(R"(
import plistlib, sys
for name in sys.argv[1:]:
    job = plistlib.load(open(name, 'rb'))
    text = list(job['EnvironmentVariables'])[0] if 'Environment' in name else job['Program']
    print(text.encode('utf-8').hex())
)",
                                    arguments);
    ASSERT_EQ(plistlib.exitStatus, 0);
    std::istringstream lines(plistlib.output);
    for (const std::string& text : expected) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, text);
    }
}

TEST_F(LaunchdPropertyListFile, WritesThePlatformsFormatWithSignedIntegers) {
    LaunchAgent agent = samples::fullAgent();
    agent.setNice(-5);
    // The smallest integer has no positive counterpart in 64 bits, so a writer that first drops
    // the sign and then prints the digits would go wrong on it.
    agent.setStartInterval(kMin);
    agent.setExitTimeOut(kMax);
    auto ours = toXmlPropertyList(agent);
    ASSERT_TRUE(ours) << ours.error().text();
    // The platform's writer, which the user defaults use, writes the same bytes.
    EXPECT_EQ(*ours, *platform::toXmlPropertyList(toPropertyList(agent)));
    // Two writers that agree could both be wrong, so the digits are also looked for directly.
    EXPECT_NE(ours->find("<integer>-5</integer>"), std::string::npos);
    EXPECT_NE(ours->find("<integer>-9223372036854775808</integer>"), std::string::npos);
    EXPECT_NE(ours->find("<integer>9223372036854775807</integer>"), std::string::npos);
}

TEST_F(LaunchdPropertyListFile, MalformedFilesAreDecodingErrors) {
    // The rows fail at different stages: text that is not XML, markup that is not closed or has a
    // second root, valid XML with the wrong structure, invalid UTF-8, and binary headers with no
    // usable trailer behind them.
    const std::string cases[] = {
        "",
        "not a property list",
        "<plist><dict><key>Label</key><string>x</string></plist>",
        "<plist><dict><key>Label</key><string>x</string></dict></plist><plist/>",
        "<plist><dict><key>Label</key><string>x</string></dict><dict/></plist>",
        "<plist><dict><key>Label</key></dict></plist>",
        "<plist><dict><string>x</string><string>y</string></dict></plist>",
        "<plist><dict><key>Label</key><string>x<b/></string></dict></plist>",
        "<plist><dict><key>Label</key><string>\xff</string></dict></plist>",
        "<plist><dict><key>Label</key><strung>x</strung></dict></plist>",
        "<plist><array><string>Label</string></array></plist>",
        "bplist00",
        "bplist00" + std::string(40, '\0'),
        "bplist01" + std::string(40, '\0'),
    };
    for (const std::string& bytes : cases) {
        auto agent = parseLaunchAgent(bytes);
        ASSERT_FALSE(agent) << bytes;
        EXPECT_EQ(agent.error().kind, LaunchError::Kind::decoding) << bytes;
        EXPECT_FALSE(agent.error().text().empty());
    }
    // Comments, CDATA and a byte-order mark are XML like any other.
    auto fine = parseLaunchAgent(
        "\xef\xbb\xbf<?xml version=\"1.0\"?><!-- job --><plist><dict><key>Label</key>"
        "<string>com.<!-- x -->corvane<![CDATA[.<cdata>]]></string></dict></plist>");
    ASSERT_TRUE(fine) << fine.error().text();
    // The comment is dropped without splitting the string, and the markup inside CDATA counts as
    // plain text: "com.", "corvane" and ".<cdata>" join into one label.
    EXPECT_EQ(fine->label(), "com.corvane.<cdata>");
}

}  // namespace
}  // namespace quillary::launchd
