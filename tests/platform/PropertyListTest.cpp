#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/support/TestSupport.h"

namespace quillary::platform {
namespace {

const char* kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Name</key><string>Grüße &amp; more</string>
	<key>Flag</key><true/>
	<key>Count</key><integer>-42</integer>
	<key>Ratio</key><real>0.5</real>
	<key>List</key><array><string>a</string><string>b</string></array>
</dict>
</plist>
)";

TEST(PropertyList, ReadsEveryScalarAndContainer) {
    auto value = parsePropertyList(kXml);
    ASSERT_TRUE(value) << value.error().describe();
    const auto& dict = *value->get<PlistValue::Dict>();
    EXPECT_EQ(*dict.at("Name").get<std::string>(), "Grüße & more");
    EXPECT_EQ(*dict.at("Flag").get<bool>(), true);
    EXPECT_EQ(*dict.at("Count").get<std::int64_t>(), -42);
    EXPECT_DOUBLE_EQ(*dict.at("Ratio").get<double>(), 0.5);
    EXPECT_EQ(dict.at("List"), PlistValue(PlistValue::Array{"a", "b"}));
}

TEST(PropertyList, WritesThePublishedXmlFormatAndReadsItBack) {
    PlistValue::Dict dict{{"Text", "x < y"},
                          {"Number", std::int64_t{-7}},
                          {"On", false},
                          {"Items", PlistValue::Array{"one", std::int64_t{2}}}};
    auto xml = toXmlPropertyList(PlistValue(dict));
    ASSERT_TRUE(xml);
    EXPECT_TRUE(xml->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_NE(xml->find("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""),
              std::string::npos);
    EXPECT_NE(xml->find("<plist version=\"1.0\">"), std::string::npos);
    auto back = parsePropertyList(*xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, PlistValue(dict));
}

TEST(PropertyList, SkipsAByteOrderMark) {
    auto value = parsePropertyList(std::string("\xEF\xBB\xBF") + kXml);
    EXPECT_TRUE(value);
}

TEST(PropertyList, RejectsWhatIsNotAPropertyList) {
    for (std::string_view bad : {std::string_view(""), std::string_view("garbage \x01\x02\x03"),
                                 std::string_view("<plist version=\"1.0\"><dict><key>A</key>"),
                                 std::string_view("bplist00\xff\xff")}) {
        EXPECT_FALSE(parsePropertyList(bad)) << bad;
    }
}

// A binary list of one date, `seconds` after the epoch.
std::string binaryDate(double seconds);

// A date outside the years 1 to 9999, or not a number, is refused both ways (the writer could not
// form its text); one within them reads and writes as it is.
TEST(PropertyList, RefusesDatesBeyondWhatItCanCarry) {
    for (const double seconds : {1e300, std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::infinity(), 0x1p40, -0x1p40}) {
        EXPECT_FALSE(parsePropertyList(binaryDate(seconds))) << seconds;
        EXPECT_FALSE(toXmlPropertyList(PlistValue::Dict{{"d", PlistValue::Date{seconds}}}))
            << seconds;
    }
    auto read = parsePropertyList(binaryDate(7.5e8));
    ASSERT_TRUE(read) << read.error().describe();
    EXPECT_EQ(*read, PlistValue(PlistValue::Date{7.5e8}));
    auto written = toXmlPropertyList(PlistValue::Dict{{"d", PlistValue::Date{-7.5e8}}});
    ASSERT_TRUE(written);
    EXPECT_EQ(*parsePropertyList(*written),
              PlistValue(PlistValue::Dict{{"d", PlistValue::Date{-7.5e8}}}));
}

// Arrays 0 to n-2 each hold the next one twice; the last holds nothing.
std::string doubling(int n) {
    std::string out = "bplist00";
    std::string table;
    for (int i = 0; i < n; ++i) {
        table += std::string{0, 0, 0, static_cast<char>(out.size())};
        out += i + 1 < n ? std::string{'\xA2', static_cast<char>(i + 1), static_cast<char>(i + 1)}
                         : std::string{'\xA0'};
    }
    const auto offsetOfTable = static_cast<char>(out.size());
    return out + table + std::string(6, '\0') + "\x04\x01" + std::string(7, '\0') +
           static_cast<char>(n) + std::string(15, '\0') + offsetOfTable;
}

// A binary list's trailer: offsets of one byte, references of one byte, `objects` objects, the
// top one first, the offset table at `table`.
std::string trailer(std::uint64_t objects, std::uint64_t table) {
    std::string out(6, '\0');
    out += "\x01\x01";
    for (const std::uint64_t value : {objects, std::uint64_t{0}, table})
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

std::string binaryDate(double seconds) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    std::string out = "bplist00\x33";
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((bits >> shift) & 0xFF);
    out += '\x08';  // the offset table: the date at offset 8
    return out + trailer(1, 17);
}

// UTF-16 strings that overlap: each header claims the rest of the file, so the strings cover
// the same units many times over; the last unit is U+0000 when `nulAtEnd`.
std::string overlappingStrings(int headers, bool nulAtEnd) {
    std::string out = "bplist00";
    std::string table;
    const std::size_t units = 2 * 8 * static_cast<std::size_t>(headers) + 64;
    const std::size_t end = 8 + 8 * static_cast<std::size_t>(headers) + 2 * units;
    for (int i = 0; i < headers; ++i) {
        table += static_cast<char>(out.size());  // offsets of one byte: up to 255
        const std::size_t count = (end - (out.size() + 4)) / 2;
        out += "\x6F\x11";  // a UTF-16 string whose count follows as a 2-byte integer
        out += static_cast<char>(count >> 8);
        out += static_cast<char>(count & 0xFF);
        out += std::string(4, 'A');  // the next header's bytes are this string's units
    }
    for (std::size_t i = 0; i < units; ++i)
        out += i + 1 == units && nulAtEnd ? std::string(2, '\0') : std::string("A\0", 2);
    const std::size_t table_at = out.size();
    return out + table + trailer(static_cast<std::uint64_t>(headers), table_at);
}

TEST(PropertyList, BinaryTablesCostInProportionToTheFile) {
    // A trailer that claims 2^40 objects in a 50-byte file: refused at once, not walked.
    const std::string claims =
        std::string("bplist00\x08\x08", 10) + trailer(std::uint64_t{1} << 40, 9);
    auto huge = parsePropertyList(claims);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message, "binary property list: malformed trailer");
    // Overlapping strings read as text, and a NUL in the shared stretch still counts.
    EXPECT_TRUE(parsePropertyList(overlappingStrings(20, false)));
    auto withNul = parsePropertyList(overlappingStrings(20, true));
    ASSERT_FALSE(withNul);
    EXPECT_EQ(withNul.error().message, "binary property list: a string holding a NUL character");
}

TEST(PropertyList, NestingAndSharedObjectsAreBounded) {
    const std::string tooDeep = "nested deeper than 256 levels";
    std::string hiddenClosings = "<plist version=\"1.0\">";  // closings inside comments
    for (int i = 0; i < 300; ++i) hiddenClosings += "<array><!-- </array> -->";
    std::string wide = "<plist version=\"1.0\"><array>";
    for (int i = 0; i < 10'000; ++i) wide += "<array><dict><key>k</key><array/></dict></array>";
    wide += "</array></plist>";
    // An array holding itself: its nesting has no end.
    const std::string cycle = std::string("bplist00\xA1\x00", 10) + std::string("\x08", 1) +
                              std::string(6, '\0') + "\x01\x01" +
                              std::string("\0\0\0\0\0\0\0\x01", 8) + std::string(8, '\0') +
                              std::string("\0\0\0\0\0\0\0\x0A", 8);
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> error;
    };
    std::vector<Case> cases;
    for (const bool binary : {false, true}) {
        const std::string format = binary ? "binary " : "XML ";
        cases.push_back({format + "at the limit", testing::nestedPropertyList(256, binary), {}});
        cases.push_back(
            {format + "one past it", testing::nestedPropertyList(257, binary), tooDeep});
        cases.push_back(
            {format + "200,000 levels", testing::nestedPropertyList(200'000, binary), tooDeep});
    }
    cases.push_back({"XML closings inside comments", hiddenClosings, ""});
    cases.push_back({"XML wide but shallow", wide, {}});
    cases.push_back({"binary cycle", cycle, tooDeep});
    // 40 arrays, each holding the next one twice: 400 bytes that would copy out to 2^40 values.
    cases.push_back({"binary shared references", doubling(40),
                     "shared values expand to more than 4194304 values"});
    cases.push_back({"binary shared references within the limit", doubling(16), {}});
    for (const auto& c : cases) {
        auto value = parsePropertyList(c.bytes);
        if (c.error) {
            // The text names the key path first, then the reason.
            ASSERT_FALSE(value) << c.name;
            EXPECT_TRUE(value.error().message.ends_with(*c.error))
                << c.name << ": " << value.error().message;
        } else {
            EXPECT_TRUE(value) << c.name << ": " << value.error().describe();
        }
    }
}

TEST(PropertyList, KeepsRealsDatesAndDataExactlyAndWritesNoDateItCannotCarry) {
    const PlistValue::Dict kept{
        {"Real", 0.1},
        {"Tiny", 5e-324},
        {"Infinite", -std::numeric_limits<double>::infinity()},
        {"Date", PlistValue::Date{730902605}},         // 2024-02-29T12:30:05Z
        {"Earliest", PlistValue::Date{-63113904000}},  // 0001-01-01T00:00:00Z
        {"Data", PlistValue::Data{0, 1, 2, 0xFF}},
        {"Empty", PlistValue::Data{}}};
    auto xml = toXmlPropertyList(PlistValue(kept));
    ASSERT_TRUE(xml) << xml.error().describe();
    EXPECT_NE(xml->find("<date>2024-02-29T12:30:05Z</date>"), std::string::npos) << *xml;
    EXPECT_NE(xml->find("<date>0001-01-01T00:00:00Z</date>"), std::string::npos) << *xml;
    EXPECT_NE(xml->find("<data>AAEC/w==</data>"), std::string::npos) << *xml;
    auto back = parsePropertyList(*xml);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(*back, PlistValue(kept));
    auto nan = parsePropertyList(*toXmlPropertyList(PlistValue(PlistValue::Dict{{"N", NAN}})));
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan->get<PlistValue::Dict>()->at("N").get<double>()));

    // The XML form has whole seconds of the years 1 to 9999 only: anything else fails the write.
    for (const double seconds :
         {0.5, -63113904001.0, 252423993600.0, double(NAN), double(INFINITY)}) {
        auto written =
            toXmlPropertyList(PlistValue(PlistValue::Dict{{"When", PlistValue::Date{seconds}}}));
        ASSERT_FALSE(written) << seconds;
        EXPECT_TRUE(written.error().message.starts_with("When: a date")) << written.error().message;
    }
}

TEST(PropertyList, ReadsRealsInTheCLocaleWhateverTheProcessLocale) {
    // A locale whose decimal separator is a comma, if the machine has one.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous != nullptr ? previous : "C";
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                    std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
    auto value = parsePropertyList(
        "<plist version=\"1.0\"><dict><key>R</key><real>0.5</real></dict></plist>");
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_TRUE(value);
    EXPECT_DOUBLE_EQ(*value->get<PlistValue::Dict>()->at("R").get<double>(), 0.5)
        << (switched ? "under a comma locale" : "in the C locale");
}

}  // namespace
}  // namespace quillary::platform
