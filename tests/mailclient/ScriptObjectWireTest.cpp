/*
 * Exercises the text format that carries script object calls: each text travels as its byte count
 * in decimal, a newline and then exactly that many bytes. One shared table of awkward texts goes
 * through encoder and decoder, and lists of malformed input must be refused. Requests and replies
 * wrap such texts in one more frame of the same shape, so the tests first split off the outer
 * head, check its number against what follows, and decode the rest.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailclient/ScriptObjectWire.h"

namespace quillary::scriptwire {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The views borrow from `texts` and copy nothing, so the strings must outlive them; the check
// below that compares data pointers depends on this.
std::vector<std::string_view> views(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

std::string joined(const std::vector<std::string_view>& pieces) {
    std::string all;
    for (std::string_view piece : pieces) all += piece;
    return all;
}

// No texts at all, one empty text and two empty texts must stay distinguishable. The NUL case
// passes its length, 10, because construction from the bare literal would stop at the NUL;
// "12\n34" looks like a head of its own, and the last case is 3 MiB of the very byte that ends a
// head.
const std::vector<std::vector<std::string>> kTexts{
    {},
    {""},
    {"", ""},
    {"Sales \"EU\" / 'Nord'", "line one\nline two\r\n\U0001F600 \U0001D11E"},
    {std::string("nul\0inside", 10), "12\n34"},
    {std::string(3 << 20, '\n'), "after"},
};

TEST(ScriptObjectWire, ArgumentsRoundTripWhateverTheyHold) {
    for (const auto& arguments : kTexts) {
        const std::string framed = encodeArguments(views(arguments));
        auto decoded = decodeArguments(framed);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_THAT(*decoded, ElementsAreArray(arguments));
    }
    // Pins the exact bytes, which a round trip alone would not: 2, newline, "ab", then 0 and a
    // newline with no bytes after it.
    EXPECT_EQ(encodeArguments(views({"ab", ""})), "2\nab0\n");
}

TEST(ScriptObjectWire, BrokenFramingIsRejected) {
    // Lengths must be plain digits without sign, space or leading zero, so that each number has
    // one spelling. "3\nab" promises more bytes than follow, the 20 nines exceed 64 bits, and
    // "2\nab3" shows that one good text does not save input whose next head is unfinished.
    for (std::string_view input : {"3\nab", "x\nabc", "\nabc", "+1\na", " 1\na", "1", "1 \na",
                                   "-1\na", "99999999999999999999\na", "2\nab3", "00\n", "01\na"}) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(decodeArguments(input).has_value());
    }
}

// What the process channel sees of a reply's first bytes, through the framer it is given.
TEST(ScriptObjectWire, TheFramerTellsWhereAHeadEndsByTheSameRules) {
    using State = platform::Framer::Head::State;
    struct Case {
        std::string_view received;
        State state;
        std::size_t headSize;
        std::size_t bodySize;
    };
    // A head is judged before its body arrives: "5\nhel" is complete with three of five bytes
    // there. Without a newline 19 digits may still become a head, while 20 are broken at once, so
    // a sender cannot keep the reader waiting for ever. The head size counts the newline: ten
    // digits give 11.
    const Case cases[] = {
        {"", State::incomplete, 0, 0},
        {"12", State::incomplete, 0, 0},
        {"1234567890123456789", State::incomplete, 0, 0},
        {"12345678901234567890", State::broken, 0, 0},
        {"5\nhel", State::complete, 2, 5},
        {"0\n", State::complete, 2, 0},
        {"1234567890\n", State::complete, 11, 1234567890},
        {"007\nabcdefg", State::broken, 0, 0},
        {"+7\nabcdefg", State::broken, 0, 0},
        {"\nabc", State::broken, 0, 0},
        {"7 \nabcdefg", State::broken, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        const auto head = framer().readHead(c.received);
        EXPECT_EQ(head.state, c.state);
        // The sizes are compared for complete heads only; the zeros in the other rows are mere
        // fillers.
        if (c.state != State::complete) continue;
        EXPECT_EQ(head.headSize, c.headSize);
        EXPECT_EQ(head.bodySize, c.bodySize);
    }
}

TEST(ScriptObjectWire, ServedRequestsAndRepliesRoundTrip) {
    for (const auto& arguments : kTexts) {
        std::string frames;
        const auto pieces = frameRequest("createSignature:content:", views(arguments), frames);
        // The arguments travel as they are, not copied into the frames.
        for (const std::string& argument : arguments) {
            // An empty argument has no bytes whose address could be looked for among the pieces.
            if (argument.empty()) continue;
            EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [&](std::string_view piece) {
                return piece.data() == argument.data();
            }));
        }
        const std::string request = joined(pieces);
        // The first newline ends the outer head, whatever the arguments hold. With no arguments
        // the 24-byte selector is framed as "24\n" plus its bytes, 27 in all, so the request is
        // "27\n" and those 27: 30 - 2 - 1 = 27.
        const auto newline = request.find('\n');
        EXPECT_EQ(parseFrameLength(std::string_view(request).substr(0, newline)),
                  request.size() - newline - 1);
        auto texts = decodeArguments(std::string_view(request).substr(newline + 1));
        ASSERT_TRUE(texts.has_value());
        // The selector is simply the first text of the payload, ahead of the arguments.
        std::vector<std::string> expected{"createSignature:content:"};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        EXPECT_THAT(*texts, ElementsAreArray(expected));

        const std::string reply = encodeReply(true, arguments.empty() ? "" : arguments[0],
                                              std::vector<std::string>(arguments));
        const auto start = reply.find('\n');
        EXPECT_EQ(parseFrameLength(std::string_view(reply).substr(0, start)),
                  reply.size() - start - 1);
        auto decoded = decodeReply(std::string_view(reply).substr(start + 1));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_TRUE(decoded->success);
        EXPECT_EQ(decoded->result, arguments.empty() ? "" : arguments[0]);
        EXPECT_THAT(decoded->notes, ElementsAreArray(arguments));
    }
    const std::vector<std::string> notes{"Warning: a note", "another"};
    const std::string framed = encodeReply(false, "", notes);
    auto failure = decodeReply(std::string_view(framed).substr(framed.find('\n') + 1));
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->success);
    EXPECT_THAT(failure->notes, ElementsAre("Warning: a note", "another"));
}

TEST(ScriptObjectWire, AReplyMustCarryAStatusAndAResult) {
    // In order: no status, a status without a result, the status "2" with an empty and with a
    // filled result, the status "yes", and a result whose head is not a number.
    for (std::string_view payload : {"", "1\n0", "1\n20\n", "1\n21\nx", "3\nyes0\n", "1\n0x"}) {
        SCOPED_TRACE(payload);
        EXPECT_FALSE(decodeReply(payload).has_value());
    }
    // The smallest valid reply: status "0", an empty result and no notes.
    EXPECT_TRUE(decodeReply("1\n00\n").has_value());
}

}  // namespace
}  // namespace quillary::scriptwire
