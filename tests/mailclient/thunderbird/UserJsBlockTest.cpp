#include <gtest/gtest.h>

#include "mailclient/thunderbird/UserJsBlock.h"

namespace quillary::mailclient::thunderbird {
namespace {

const std::string kBegin(kUserJsBlockBegin);
const std::string kEnd(kUserJsBlockEnd);

std::string block(std::string_view body, std::string_view eol = "\n", std::string_view note = "") {
    return kBegin + std::string(eol) + (note.empty() ? "" : std::string(note) + std::string(eol)) +
           std::string(body) + kEnd + std::string(eol);
}

// A block that added the line end before it.
std::string joined(std::string_view body, std::string_view eol = "\n") {
    return block(body, eol, kUserJsBlockAddedLineEnd);
}

TEST(UserJsBlock, IsAppendedReplacedInPlaceAndTakenOutLeavingEveryOtherLine) {
    const std::string mine =
        "// my settings\nuser_pref(\"a\", 1);\n\n   \nuser_pref(\"z\", \"last\"); // no newline";
    const std::string first = withAgentBlock(mine, "user_pref(\"x\", 1);\n");
    EXPECT_EQ(first, mine + "\n" + joined("user_pref(\"x\", 1);\n"));
    EXPECT_EQ(withAgentBlock(withAgentBlock(first, "user_pref(\"w\", 1);\n"), ""), mine)
        << "the line end the block added goes with it, also after a new body";

    // The user adds lines before and after; a new body replaces the block where it stands.
    const std::string edited = "user_pref(\"top\", 0);\n" + first + "user_pref(\"after\", 2);\n";
    EXPECT_EQ(withAgentBlock(edited, "user_pref(\"y\", 2);\n"),
              "user_pref(\"top\", 0);\n" + mine + "\n" + joined("user_pref(\"y\", 2);\n") +
                  "user_pref(\"after\", 2);\n");

    // An empty body takes the block out and leaves the rest as it was; a line after the block
    // keeps the line end that now ends the user's line before it.
    EXPECT_EQ(withAgentBlock(edited, ""),
              "user_pref(\"top\", 0);\n" + mine + "\nuser_pref(\"after\", 2);\n");
    EXPECT_EQ(withAgentBlock("", ""), "");
    EXPECT_EQ(withAgentBlock("", "user_pref(\"x\", 1);\n"), block("user_pref(\"x\", 1);\n"));
    EXPECT_FALSE(agentCreatedFile(withAgentBlock("", "user_pref(\"x\", 1);\n")))
        << "an empty user.js was the user's";

    // No user.js at all: the block says so, and taking it out leaves nothing.
    const std::string created = withAgentBlock("", "user_pref(\"x\", 1);\n", false);
    EXPECT_EQ(created, block("user_pref(\"x\", 1);\n", "\n", kUserJsBlockAddedFile));
    EXPECT_TRUE(agentCreatedFile(created));
    EXPECT_TRUE(agentCreatedFile(withAgentBlock(created, "user_pref(\"y\", 1);\n")));
    EXPECT_EQ(withAgentBlock(created, ""), "");
    EXPECT_EQ(withAgentBlock("u\n" + created, ""), "u\n") << "what the user added stays";
}

TEST(UserJsBlock, KeepsTheFilesLineEndsAndFindsIndentedMarkers) {
    const std::string crlf = "user_pref(\"a\", 1);\r\n";
    EXPECT_EQ(withAgentBlock(crlf, "user_pref(\"x\", 1);\n"),
              crlf + block("user_pref(\"x\", 1);\r\n", "\r\n"));
    const std::string unended = "user_pref(\"a\", 1);\r\nuser_pref(\"b\", 2);";
    const std::string withBlock = withAgentBlock(unended, "user_pref(\"x\", 1);\n");
    EXPECT_EQ(withBlock, unended + "\r\n" + joined("user_pref(\"x\", 1);\r\n", "\r\n"));
    EXPECT_EQ(withAgentBlock(withBlock, ""), unended);
    const std::string indented =
        "user_pref(\"a\", 1);\n  " + kBegin + "  \r\nuser_pref(\"old\", 1);\n\t" + kEnd + "\n";
    EXPECT_EQ(withAgentBlock(indented, ""), "user_pref(\"a\", 1);\n");
    EXPECT_EQ(agentBlockOffset(indented), std::optional<std::size_t>(19));
    EXPECT_EQ(agentBlockOffset("u\n" + kBegin + "\n"), std::nullopt) << "no whole block";
    // The user's own lines decide, not a marker line that goes: putting the block in again
    // changes nothing.
    const std::string strayFirst = kEnd + "\nu1\r\nu2\r\n";
    const std::string once = withAgentBlock(strayFirst, "B\n");
    EXPECT_EQ(once, "u1\r\nu2\r\n" + block("B\r\n", "\r\n"));
    EXPECT_EQ(withAgentBlock(once, "B\n"), once);
}

TEST(UserJsBlock, StrayMarkersAndExtraBlocksNeverSwallowTheUsersLines) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;  // with the body "B\n"
    };
    const Case cases[] = {
        {"a begin without an end keeps the lines after it", "u1\n" + kBegin + "\nu2\nu3\n",
         "u1\nu2\nu3\n" + block("B\n")},
        {"an end without a begin", "u1\n" + kEnd + "\nu2\n", "u1\nu2\n" + block("B\n")},
        {"a stray begin before a whole block",
         kBegin + "\nu1\n" + kBegin + "\nold\n" + kEnd + "\nu2\n", "u1\n" + block("B\n") + "u2\n"},
        {"a second block goes", "u1\n" + block("old1\n") + "u2\n" + block("old2\n") + "u3\n",
         "u1\n" + block("B\n") + "u2\nu3\n"},
        {"a marker inside a user's comment text is no marker", "// see " + kBegin + "\nu1\n",
         "// see " + kBegin + "\nu1\n" + block("B\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(withAgentBlock(c.text, "B\n"), c.expected);
    }
}

}  // namespace
}  // namespace quillary::mailclient::thunderbird
