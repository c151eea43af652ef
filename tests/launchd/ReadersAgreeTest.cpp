// The same property-list files read through the three readers of the agent (the settings, the
// user defaults and the launchd library) and through Python's plistlib as an independent reader.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "launchd/LaunchAgent.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "settings/Config.h"
#include "tests/launchd/AgentSamples.h"
#include "tests/support/BinaryPlist.h"
#include "tests/support/SettingsFilesTest.h"

namespace quillary {
namespace {

namespace fs = std::filesystem;
using platform::PlistValue;
using testing::BinaryPlist;
using testing::hex;

// Prints a whole number of seconds without a fraction, as the Python side does with '%d', and
// other values in the shortest form that reads back to the same double, as Python's repr does:
// 730902605 gives "730902605" and -9999999999.5 gives "-9999999999.5". The value has to lie in the
// range of std::int64_t, because it is cast before it is compared.
std::string number(double value) {
    if (value == static_cast<double>(static_cast<std::int64_t>(value)))
        return std::to_string(static_cast<std::int64_t>(value));
    // The shortest form of a double takes far fewer than 64 characters. std::to_chars writes no
    // terminating zero, so the string is built from the end pointer it returns.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// One value as a line that the Python side prints alike.
std::string canonical(const PlistValue& value) {
    if (const auto* text = value.get<std::string>()) return "s:" + hex(*text);
    if (const auto* flag = value.get<bool>()) return *flag ? "b:1" : "b:0";
    if (const auto* integer = value.get<std::int64_t>()) return "i:" + std::to_string(*integer);
    // A real is compared by its bits and not by its decimal text, so that two readers agree only
    // when they give the same double.
    if (const auto* real = value.get<double>()) {
        std::string bytes;
        const auto bits = std::bit_cast<std::uint64_t>(*real);
        // Takes the most significant byte first, whatever the byte order of the machine, to match
        // struct.pack('>d') on the Python side. For 0.1 the first byte out is 3f and the last is
        // 9a, hence "r:3fb999999999999a" in the cases.
        for (int i = 7; i >= 0; --i) bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
        return "r:" + hex(bytes);
    }
    if (const auto* date = value.get<PlistValue::Date>()) return "d:" + number(date->seconds);
    if (const auto* data = value.get<PlistValue::Data>())
        return "x:" + hex(std::string(data->begin(), data->end()));
    // Containers are compared by their number of elements; what they hold is not looked into. An
    // array holding one array is "a:1" however deep it goes.
    if (const auto* array = value.get<PlistValue::Array>())
        return "a:" + std::to_string(array->size());
    // The dictionary is what remains once the other types are ruled out, and the pointer is used
    // unchecked. A new type in PlistValue therefore needs a branch above this line, and one in the
    // Python canonical too.
    return "D:" + std::to_string(value.get<PlistValue::Dict>()->size());
}

// Takes the key as its first argument and the files after it, and prints one line per file in the
// order given. A file that cannot be parsed and a key that is absent both print "error" instead of
// ending the script, so the lines stay in step with the files. The bool test has to precede the
// int test, because a Python bool is also an int and True would otherwise print as "i:1".
constexpr const char* kPlistlib = R"(
import datetime, plistlib, struct, sys

def canonical(value):
    if isinstance(value, bool): return 'b:1' if value else 'b:0'
    if isinstance(value, int): return 'i:%d' % value
    if isinstance(value, float): return 'r:' + struct.pack('>d', value).hex()
    if isinstance(value, str): return 's:' + value.encode('utf-8', 'surrogatepass').hex()
    if isinstance(value, bytes): return 'x:' + value.hex()
    if isinstance(value, datetime.datetime):
        seconds = (value - datetime.datetime(2001, 1, 1)).total_seconds()
        return 'd:%d' % seconds if seconds == int(seconds) else 'd:' + repr(seconds)
    if isinstance(value, list): return 'a:%d' % len(value)
    if isinstance(value, dict): return 'D:%d' % len(value)
    return 'unknown'

key = sys.argv[1]
for name in sys.argv[2:]:
    try:
        print(canonical(plistlib.load(open(name, 'rb'))[key]))
    except Exception:
        print('error')
)";

// What the launchd library does with a case's key.
enum class Launchd {
    same,     // reads it (as "Label" or "Nice") and gives the same value or error
    error,    // fails: the key holds another type than the job's, or the file is unreadable
    ignored,  // the key is none of the job's: the record reads, the value is never looked at
};

// One property list with the key to look up in it and the answers wanted. The settings, the user
// defaults and plistlib are held to `expected`, plistlib only while `plistlibDeparts` is empty;
// `launchd` says how the launchd library is judged, since it looks at the keys of a job alone.
struct Case {
    const char* name;
    std::string bytes;
    const char* key;
    std::string expected;  // canonical, or "error"
    Launchd launchd;
    // plistlib's answer where the agent refuses on purpose (see docs/behaviour.md); else empty.
    std::string plistlibDeparts = {};
};

// The body goes in as it stands, without escaping, so that a case can put malformed references,
// raw control characters or wrong numbers into the file.
std::string xml(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
           std::string(body) + "</dict>\n</plist>\n";
}

// The label comes along so that the file can also pass as a job: where the launchd library ignores
// `key`, the test still has "com.corp.agent" to check.
std::string labelled(std::string_view key, std::string_view element) {
    return xml("<key>Label</key><string>com.corp.agent</string><key>" + std::string(key) +
               "</key>" + std::string(element));
}

// Here the element under test is the label itself, which brings the launchd library to read the
// string being tested instead of passing over it.
std::string label(std::string_view element) {
    return xml("<key>Label</key>" + std::string(element));
}

// A binary list holding "Label" and `key` with the object `value` makes.
template <typename Make>
std::string binary(std::string_view key, Make value) {
    // The objects are added first and the dictionary last, because it refers to them by what the
    // earlier calls returned. `value` gets the same builder and returns the reference of the
    // object it added.
    BinaryPlist plist;
    const auto labelKey = plist.ascii("Label");
    const auto labelValue = plist.ascii("com.corp.agent");
    const auto name = plist.ascii(key);
    const auto made = value(plist);
    return plist.bytes(plist.dict({{labelKey, labelValue}, {name, made}}));
}

// The dictionary counts as the first level, so the loops write levels - 1 arrays: nested(256)
// holds 255 of them and nested(257) holds 256. The outermost array is the value of "Deep" and has
// one element, which is why plistlib answers "a:1" for both. At least 2 levels are needed, or the
// key is left without a value.
std::string nested(std::size_t levels) {
    std::string body = "<key>Label</key><string>com.corp.agent</string><key>Deep</key>";
    for (std::size_t i = 1; i < levels; ++i) body += "<array>";
    for (std::size_t i = 1; i < levels; ++i) body += "</array>";
    return xml(body);
}

// A case that the launchd library should read or refuse has to use "Label" or "Nice", the two keys
// the test can fetch from a job; the cases it should ignore use other names, such as "When" or
// "Blob". A case with `Launchd::same` and "error" expects the job to give no value either.
std::vector<Case> cases() {
    const std::string agent = "s:" + hex("com.corp.agent");
    return {
        {"leading zeros", labelled("Nice", "<integer>022</integer>"), "Nice", "i:22",
         Launchd::same},
        {"a plus sign", labelled("Nice", "<integer>+7</integer>"), "Nice", "i:7", Launchd::same},
        {"a minus sign", labelled("Nice", "<integer>-05</integer>"), "Nice", "i:-5", Launchd::same},
        {"hexadecimal", labelled("Nice", "<integer>0x1F</integer>"), "Nice", "i:31", Launchd::same},
        {"a signed hexadecimal", labelled("Nice", "<integer>-0x1F</integer>"), "Nice", "error",
         Launchd::same},
        {"the largest integer", labelled("Nice", "<integer>9223372036854775807</integer>"), "Nice",
         "i:9223372036854775807", Launchd::same},
        {"past the largest integer", labelled("Nice", "<integer>9223372036854775808</integer>"),
         "Nice", "error", Launchd::same, "i:9223372036854775808"},
        {"a binary integer", binary("Nice", [](BinaryPlist& p) { return p.integer(-5); }), "Nice",
         "i:-5", Launchd::same},
        {"a NUL reference", label("<string>com.corp.agent&#0;.evil</string>"), "Label", "error",
         Launchd::same},
        {"a raw U+0001", label("<string>com.corp\x01.agent</string>"), "Label", "error",
         Launchd::same},
        {"a reference to U+0001", label("<string>com.corp&#1;.agent</string>"), "Label", "error",
         Launchd::same},
        {"a raw U+FFFE", label("<string>com.corp\xEF\xBF\xBE.agent</string>"), "Label", "error",
         Launchd::same},
        {"an unknown entity", label("<string>com.corp&foo;.agent</string>"), "Label", "error",
         Launchd::same},
        {"an entity the DTD declares",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY e \"x\">]>\n<plist><dict>"
         "<key>Label</key><string>com.corp&e;.agent</string></dict></plist>\n",
         "Label", "error", Launchd::same},
        {"the predefined entities and character references",
         label("<string>&lt;&amp;&gt;&quot;&apos;&#x41;&#66;&#x1F600;</string>"), "Label",
         "s:" + hex("<&>\"'AB\xF0\x9F\x98\x80"), Launchd::same},
        {"carriage returns", label("<string>a\r\nb\rc&#13;d</string>"), "Label",
         "s:" + hex("a\nb\nc\rd"), Launchd::same},
        {"a binary string holding U+0000",
         binary("Nice",
                [](BinaryPlist& p) {
                    // The units are 'a', zero and 'b', which are the bytes 61 00 62 in UTF-8.
                    // plistlib keeps the zero and prints "s:610062", while the agent's readers are
                    // expected to give an error instead of a text cut off after the 'a'.
                    return p.utf16({'a', 0, 'b'});
                }),
         "Nice", "error", Launchd::same, "s:610062"},
        {"an XML date", labelled("When", "<date>2024-02-29T12:30:05Z</date>"), "When",
         "d:730902605", Launchd::ignored},
        {"an XML date of year 0", labelled("Nice", "<date>0000-01-01T00:00:00Z</date>"), "Nice",
         "error", Launchd::error},
        {"an XML date of 30 February", labelled("Nice", "<date>2023-02-30T00:00:00Z</date>"),
         "Nice", "error", Launchd::error},
        {"a binary date with a fraction",
         binary("When", [](BinaryPlist& p) { return p.date(-1e10 + 0.5); }), "When",
         "d:-9999999999.5", Launchd::ignored},
        {"a binary date of 1e300", binary("Nice", [](BinaryPlist& p) { return p.date(1e300); }),
         "Nice", "error", Launchd::error},
        {"a binary date that is not a number",
         binary("Nice",
                [](BinaryPlist& p) { return p.date(std::numeric_limits<double>::quiet_NaN()); }),
         "Nice", "error", Launchd::error},
        {"a binary date of infinity",
         binary("Nice",
                [](BinaryPlist& p) { return p.date(std::numeric_limits<double>::infinity()); }),
         "Nice", "error", Launchd::error},
        {"a binary date of minus infinity",
         binary("Nice",
                [](BinaryPlist& p) { return p.date(-std::numeric_limits<double>::infinity()); }),
         "Nice", "error", Launchd::error},
        {"a real", labelled("Ratio", "<real>0.1</real>"), "Ratio", "r:3fb999999999999a",
         Launchd::ignored},
        {"data", labelled("Blob", "<data>AAEC\n/w==</data>"), "Blob", "x:000102ff",
         Launchd::ignored},
        {"binary data", binary("Blob", [](BinaryPlist& p) { return p.data("\x01\x02"); }), "Blob",
         "x:0102", Launchd::ignored},
        {"nested at the limit", nested(256), "Deep", "a:1", Launchd::ignored},
        {"nested past the limit", nested(257), "Deep", "error", Launchd::ignored, "a:1"},
        {"a plain label", label("<string>com.corp.agent</string>"), "Label", agent, Launchd::same},
    };
}

class PropertyListReaders : public testing::SettingsFilesTest {};

// Runs the agent's three readers on one case after another, and collects the files by key on the
// way, so that Python is started once per key at the end and not once per case. An ASSERT that
// fails inside the loop ends the whole test, leaving later cases and the Python comparison undone.
TEST_F(PropertyListReaders, GiveTheSameValueOrTheSameErrorAsPlistlib) {
    const std::vector<Case> all = cases();
    std::map<std::string, std::vector<std::string>> filesByKey;
    // Filled in step with filesByKey, so that the position of a case in its list is also the
    // position of its line in the Python output. The pointers refer to elements of `all`, which is
    // const and outlives the map's use.
    std::map<std::string, std::vector<const Case*>> casesByKey;
    const fs::path folder = sandbox.home() / "cases";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = all[i];
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (std::to_string(i) + ".plist");
        testing::writeFile(file, c.bytes);
        filesByKey[c.key].push_back(file.string());
        casesByKey[c.key].push_back(&c);

        // The settings: the file is the machine's settings file.
        testing::writeFile(machinePlist(), c.bytes);
        // Stands for the answer until the key is found, so a refused file compares equal to an
        // expected "error".
        std::string settings = "error";
        {
            // Empty defaults, at a path the test does not write, leave the machine's file as the
            // source of the value. They are declared before the Config that is given their address
            // and so outlive it.
            platform::UserDefaults none(sandbox.home() / "none.plist");
            ::testing::internal::CaptureStdout();  // an unreadable file is also reported there
            const Config config(sources(&none));
            ::testing::internal::GetCapturedStdout();
            const auto& dict = config.plistSettings();
            // A missing key alone would not show that the file was refused, so the last log
            // message has to report the failed reading as well.
            if (auto found = dict.find(c.key); found != dict.end())
                settings = canonical(found->second);
            else
                EXPECT_TRUE(
                    sandbox.logMessages().back().starts_with("Error reading plist configuration: "))
                    << sandbox.logMessages().back();
        }
        EXPECT_EQ(settings, c.expected) << "settings";

        // The user defaults: the file is the defaults another program left.
        const fs::path defaultsFile = sandbox.home() / ("defaults" + std::to_string(i) + ".plist");
        // A file of its own for each case, because the saving below may change it and the next
        // case must not see that.
        testing::writeFile(defaultsFile, c.bytes);
        std::vector<std::string> warnings;
        platform::UserDefaults defaults(defaultsFile,
                                        [&](const std::string& w) { warnings.push_back(w); });
        const auto object = defaults.objectForKey(c.key);
        EXPECT_EQ(object ? canonical(*object) : "error", c.expected) << "user defaults";
        // A value and a warning exclude each other: a readable key comes without any warning, and
        // a missing one comes with at least one, so no refusal passes silently.
        EXPECT_EQ(warnings.empty(), object.has_value()) << "user defaults";
        if (object) {
            // Saving another key writes this one back as it was, or writes nothing.
            const std::string before = testing::readFile(defaultsFile);
            const bool saved = defaults.setString("UserEmailAddress", "ann@example.com");
            // A second object is opened on the same file, so that the check concerns what is on
            // the disk and not what `defaults` still holds in memory.
            platform::UserDefaults again(defaultsFile);
            const auto back = again.objectForKey(c.key);
            ASSERT_TRUE(back) << "user defaults after saving";
            EXPECT_EQ(canonical(*back), c.expected) << "user defaults after saving";
            // When the saving is refused, the file has to be the same byte for byte, not merely
            // equal in the key looked up.
            if (!saved) {
                EXPECT_EQ(testing::readFile(defaultsFile), before);
            }
        }

        // The launchd library: the file is a job file.
        auto job = launchd::parseLaunchAgent(c.bytes);
        switch (c.launchd) {
            case Launchd::same: {
                // The value is put back into a PlistValue so that it prints like the other
                // readers' answers: "022" under "Nice" becomes 22 and then "i:22". If the job does
                // not read, "error" stays, and the kind of the failure is checked as well.
                std::string read = "error";
                if (job && std::string_view(c.key) == "Label")
                    read = canonical(PlistValue(job->label()));
                if (job && std::string_view(c.key) == "Nice" && job->nice())
                    read = canonical(PlistValue(*job->nice()));
                EXPECT_EQ(read, c.expected) << "launchd";
                if (!job) {
                    EXPECT_EQ(job.error().kind, launchd::LaunchError::Kind::decoding);
                }
                break;
            }
            case Launchd::error:
                // Has to be an ASSERT, since the next line takes the error, which a job that was
                // read does not have.
                ASSERT_FALSE(job) << "launchd";
                EXPECT_EQ(job.error().kind, launchd::LaunchError::Kind::decoding);
                break;
            // Holds even where `expected` is "error": with 257 levels under "Deep" the settings
            // and the user defaults refuse the list, and the job is still read with its label.
            case Launchd::ignored:
                ASSERT_TRUE(job) << "launchd: " << job.error().text();
                EXPECT_EQ(job->label(), "com.corp.agent");
                break;
        }
    }

    for (const auto& [key, files] : filesByKey) {
        std::vector<std::string> arguments{key};
        arguments.insert(arguments.end(), files.begin(), files.end());
        const auto plistlib = launchd::samples::runPython(kPlistlib, arguments);
        ASSERT_EQ(plistlib.exitStatus, 0) << plistlib.output;
        std::istringstream lines(plistlib.output);
        // Consumes one output line per case. Too few lines stop the test here, since from then on
        // lines and cases could no longer be matched.
        for (const Case* c : casesByKey[key]) {
            std::string line;
            ASSERT_TRUE(std::getline(lines, line)) << c->name;
            // Where plistlib is more lenient than the agent, its own answer is wanted: for
            // 9223372036854775808 the agent gives "error" and plistlib "i:9223372036854775808".
            EXPECT_EQ(line, c->plistlibDeparts.empty() ? c->expected : c->plistlibDeparts)
                << c->name << ": plistlib";
        }
    }
}

// The fuzzers' seeds that once reached undefined behaviour (dates) or cut a text short.
TEST_F(PropertyListReaders, TheFuzzSeedsAreReadOrRefusedAsTheyShouldBe) {
    const fs::path seeds = fs::path(QUILLARY_FUZZ_SEEDS);
    // Whether the whole list reads, and whether a job file reads (its dates are under "When",
    // which is none of the job's keys and never looked at).
    const std::map<std::string, std::pair<bool, bool>> readable = {
        {"date-1e300.bplist", {false, true}},   {"date-nan.bplist", {false, true}},
        {"date-inf.bplist", {false, true}},     {"date-minus-inf.bplist", {false, true}},
        {"date-fraction.bplist", {true, true}}, {"dates-reals-data.plist", {true, true}},
        {"entity.plist", {false, false}},       {"nul-reference.plist", {false, false}}};
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(seeds)) {
        const std::string name = entry.path().filename().string();
        // Checked before the calls to at() below, which would throw for an unknown name. A new
        // seed thus fails until its two results are entered above.
        ASSERT_TRUE(readable.contains(name)) << name << " needs a row here";
        ++seen;
        const std::string bytes = testing::readFile(entry.path());
        auto value = platform::parsePropertyList(bytes);
        EXPECT_EQ(value.has_value(), readable.at(name).first) << name;
        EXPECT_EQ(launchd::parseLaunchAgent(bytes).has_value(), readable.at(name).second) << name;
        // A fraction of a second is kept, and the XML form cannot carry it.
        if (value) {
            // Among the lists that read, date-fraction.bplist must fail to convert to XML and
            // dates-reals-data.plist must succeed.
            EXPECT_EQ(platform::toXmlPropertyList(*value).has_value(),
                      name != "date-fraction.bplist")
                << name;
        }
    }
    // File names in a folder are unique and each was found in the table, so equal counts mean that
    // no row lacks its seed. An empty folder fails here too.
    EXPECT_EQ(seen, readable.size());
}

TEST_F(PropertyListReaders, ASettingsPortWithALeadingZeroIsDecimal) {
    // Read as octal, 05757 would be 3055, so the expected 5757 tells the two readings apart.
    testing::writeFile(machinePlist(),
                       plist("<key>SignatureServerPort</key><integer>05757</integer>"));
    platform::UserDefaults none(sandbox.home() / "none.plist");
    EXPECT_EQ(Config(sources(&none)).get<ConfigKey::SignatureServerPort>(), 5757);
}

}  // namespace
}  // namespace quillary
