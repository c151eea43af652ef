/*
 * Checks that encodeArguments and decodeArguments undo each other for arbitrary bytes, and that
 * the decoder accepts a length only in its one exact spelling.
 */
#include <gtest/gtest.h>

#include "outlook/ScriptObjectWire.h"

namespace quillary::scriptwire {
namespace {

TEST(ScriptObjectWire, ArgumentsRoundTripWhateverTheyHold) {
    // Three MiB of the separator byte itself: content has to be skipped by length, not searched.
    const std::string big(3 << 20, '\n');
    const std::vector<std::vector<std::string>> cases{
        {},
        {""},
        {"", ""},
        {"Sales \"EU\" / 'Nord'", "line one\nline two\r\n\U0001F600 \U0001D11E"},
        {std::string("nul\0inside", 10), "12\n34"},
        {big, "after"},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string_view> views(arguments.begin(), arguments.end());
        auto decoded = decodeArguments(encodeArguments(views));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, arguments);
    }
    // Each argument is its byte count, a newline and its bytes, with no total in front.
    EXPECT_EQ(encodeArguments({"ab", ""}), "2\nab0\n");
}

TEST(ScriptObjectWire, BrokenFramingIsRejected) {
    for (std::string_view input : {"3\nab", "x\nabc", "\nabc", "+1\na", " 1\na", "1", "1 \na",
                                   "-1\na", "99999999999999999999\na", "2\nab3", "00\n", "01\na"}) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(decodeArguments(input).has_value());
    }
}

}  // namespace
}  // namespace quillary::scriptwire
