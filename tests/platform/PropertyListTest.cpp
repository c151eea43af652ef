#include <gtest/gtest.h>

#include <clocale>

#include "platform/PropertyList.h"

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
