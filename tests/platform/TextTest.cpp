/*
 * Checks the UTF-8 helpers on byte sequences written as escapes, so the results do not depend on
 * the encoding of the source. Validation, the search for the first bad byte and the encoder are
 * tested against each other's rules, while lower-casing and trimming are tested on characters of
 * more than one byte.
 */
#include <gtest/gtest.h>

#include "platform/Text.h"

namespace quillary::platform {
namespace {

TEST(Text, Utf8Validation) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Some literals are split because a hex escape takes all the hex digits that follow: without
    // the break, the e after \x9F would become part of the escape.
    const Case cases[] = {
        {"plain ascii", true},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         true},
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xC0\xAF", false},          // overlong '/'
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\xFF", false},
        {std::string("nul\0inside", 10), true},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
    // The result is a byte offset, not a character count: a and b are 0 and 1, the two-byte letter
    // is 2 and 3, c and d are 4 and 5, so the bad byte is at 6.
    EXPECT_EQ(firstInvalidUtf8("ab\xC3\xA9"
                               "cd\xFF"
                               "e"),
              6u);
    // A truncated sequence is reported at its lead byte, offset 2, and not at the end of the text
    // where the missing byte would be.
    EXPECT_EQ(firstInvalidUtf8("ab\xE2\x82"), 2u) << "a sequence cut short";
    EXPECT_EQ(firstInvalidUtf8("ab\xC3\xA9"), std::nullopt);
}

TEST(Text, AppendsEachScalarValueAsUtf8AtTheLengthBoundaries) {
    const std::pair<char32_t, std::string> cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [code, expected] : cases) {
        // Starts with a character in place to show that the encoder appends and does not
        // overwrite.
        std::string out = "x";
        appendUtf8(out, code);
        EXPECT_EQ(out, "x" + expected) << static_cast<std::uint32_t>(code);
        EXPECT_TRUE(isValidUtf8(out));
    }
}

TEST(Text, LowerCaseFollowsUnicode) {
    EXPECT_EQ(toLowerCase("GR\xC3\x9C"
                          "PPE"),
              "gr\xC3\xBC"
              "ppe");
    // U+01C5 becomes U+01C6.
    EXPECT_EQ(toLowerCase("\xC7\x85"), "\xC7\x86") << "a title-case letter";
    EXPECT_EQ(toLowerCase("A\xFF"
                          "B"),
              "a\xFF"
              "b")
        << "a byte that is not UTF-8 stays";
}

TEST(Text, TrimsAsciiAndUnicodeWhitespace) {
    EXPECT_EQ(trimWhitespace(" \t key \r\n"), "key");
    // A no-break space, U+00A0, in front and an ideographic space, U+3000, behind.
    EXPECT_EQ(trimWhitespace("\xC2\xA0value\xE3\x80\x80"), "value");
    EXPECT_EQ(trimWhitespace("a b"), "a b");
    EXPECT_EQ(trimWhitespace(" \r\n "), "");
    EXPECT_EQ(trimWhitespace("\xC3\xA9"), "\xC3\xA9") << "a letter is not a space";
}

}  // namespace
}  // namespace quillary::platform
