/*
 * Checks the text protocol at byte level in both directions. Outgoing documents are escaped,
 * encoded as little-endian UTF-16 and put between a start and an end marker; incoming bytes are
 * searched for the end marker, decoded and stripped of markers. Responses are handled by two
 * routes, unwrapResponse on a complete string and ReceiveBuffer on bytes as they arrive, and both
 * are held to the same rule of plain replacement in a fixed order. Malformed UTF-8 is repaired
 * when encoding, while malformed UTF-16 is refused when decoding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <pugixml.hpp>

#include "server/Framing.h"
#include "server/NetworkService.h"
#include "server/ReceiveBuffer.h"
#include "server/Utf16.h"
#include "tests/server/ServiceHarness.h"

namespace quillary {
namespace {

using testing::widenAscii;

// The markers in wire form, with a zero byte after each ASCII character.
const std::string kStart = widenAscii(framing::kStartMarker);
const std::string kEnd = widenAscii(framing::kEndMarker);

TEST(Framing, RequestBytesAreMarkersDeclarationAndSurrogatePairWithoutByteOrderMark) {
    // U+1F600 in the address must travel as the little-endian pair D83D DE00.
    const std::string bytes = NetworkService::frameRequest(
        NetworkService::signatureRequestDocument("a\xF0\x9F\x98\x80@x"));
    // The expected bytes are put together without the encoder, so a fault there cannot cancel
    // itself out. For the pair, 1F600 less 10000 is F600; its upper ten bits, 3D, give D83D and
    // its lower ten, 200, give DE00. Low byte first, that is 3D D8 00 DE, whose zero byte is why
    // the length is spelled out.
    const std::string expected =
        kStart +
        widenAscii(R"(<?xml version="1.0" encoding="utf-16"?>)"
                   R"(<Request Type="GetSignatures" Version="1.1.0" Source="DeploymentAgent">)"
                   "<EmailAddress>a") +
        std::string("\x3D\xD8\x00\xDE", 4) + widenAscii("@x</EmailAddress></Request>") + kEnd;
    EXPECT_EQ(bytes, expected);
    // The frame begins with the marker itself; a byte-order mark would show up here as FF FE.
    EXPECT_EQ(bytes.substr(0, 8), std::string("#\0#\0!\0!\0", 8));
    EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("!\0!\0#\0#\0", 8));
    EXPECT_EQ(utf16::encodeLittleEndian("##"), std::string("#\0#\0", 4));
}

TEST(Framing, AddressWithMarkupCharactersArrivesIntactThroughAnXmlReader) {
    const std::string address = "o'neil&sons<x>\"q\"@example.com";
    const std::string document = NetworkService::signatureRequestDocument(address);
    // An independent parser undoes the escaping, so the test asks what a receiver gets and not how
    // it was escaped.
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(document.c_str()));
    EXPECT_EQ(std::string(parsed.child("Request").child("EmailAddress").text().get()), address);
}

// Every text the agent puts into an outgoing document, as the server's reader gets it.
TEST(Framing, OutgoingTextsEscapeOnlyMarkupAndReplaceWhatXmlForbids) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Pairs of raw text and its expected escaped form. Quotes stay, as these texts go into element
    // content and not attributes. Text that already looks escaped is escaped again, so that a
    // reader gets back "&lt;" and not "<". In the last case two end markers share their middle
    // "##"; the leading "##" of both becomes character references, which breaks the markers on the
    // wire while a parser still restores the text.
    const std::pair<std::string, std::string> cases[] = {
        {"o'brien@example.com", "o'brien@example.com"},
        {"\"q\"@example.com", "\"q\"@example.com"},
        {"a&b<c>d&lt;", "a&amp;b&lt;c&gt;d&amp;lt;"},
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {std::string("nul\0soh\x01us\x1F", 11), "nul" + fffd + "soh" + fffd + "us" + fffd},
        {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xEF\xBF\xBC", fffd + fffd + fffd + "\xEF\xBF\xBC"},
        {"x##!! DATA BLOCK END !!##!! DATA BLOCK END !!##y",
         "x&#35;&#35;!! DATA BLOCK END !!&#35;&#35;!! DATA BLOCK END !!##y"},
    };
    testing::ServiceHarness harness;
    auto& service = *harness.service;
    const auto now = std::chrono::system_clock::now();
    for (const auto& [text, escaped] : cases) {
        // The identifier feeds the second outlet, where the log text is left empty so that the
        // match can only come from the identifier.
        service.deployIdentifier = text;
        // The pieces include the neighbouring tags, so the escaped text must fill its place
        // exactly, with nothing before or after it.
        const std::pair<std::string, std::string> outlets[] = {
            {NetworkService::signatureRequestDocument(text),
             "<EmailAddress>" + escaped + "</EmailAddress>"},
            {service.deploymentLogDocument(true, "", now),
             "Source=\"DeploymentAgent\">" + escaped + "<ExecutableFullFileName>"},
            {service.deploymentLogDocument(true, text, now),
             "<DeploymentLog>" + escaped + "</DeploymentLog>"},
        };
        for (const auto& [document, piece] : outlets) {
            const auto framed = utf16::decodeLittleEndian(NetworkService::frameRequest(document));
            ASSERT_TRUE(framed);
            EXPECT_NE(framed->find(piece), std::string::npos) << *framed;
            // The first occurrence must already be the one at the very end. A marker smuggled in
            // through the text would be found earlier and cut the message short for the receiver.
            EXPECT_EQ(framed->find(framing::kEndMarker),
                      framed->size() - framing::kEndMarker.size())
                << "the only end marker is the frame's own";
        }
    }
}

TEST(Utf16, DecodesValidTextAndRejectsOddLengthAndLoneSurrogates) {
    struct Case {
        std::string bytes;
        std::optional<std::string> text;
    };
    // An empty input is valid and gives empty text, which differs from nullopt. U+FFFF is accepted
    // as well, though XML forbids it. The refused inputs are an odd byte count, a first half at
    // the end, before an ordinary letter or before another first half, and a second half with
    // nothing before it. Literals are split before "a" because the hex escape would otherwise take
    // it as a further digit.
    const Case cases[] = {
        {"", ""},
        {std::string("a\0", 2), "a"},
        {std::string("\xE9\x00", 2), "\xC3\xA9"},
        {std::string("\xAC\x20", 2), "\xE2\x82\xAC"},
        {std::string("\xFF\xFF", 2), "\xEF\xBF\xBF"},
        {std::string("\xFF\xFE", 2), "\xEF\xBB\xBF"},  // a byte-order mark is kept
        {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::nullopt},
        {std::string("\x3D\xD8", 2), std::nullopt},
        {std::string("\x3D\xD8"
                     "a\0",
                     4),
         std::nullopt},
        {std::string("\x3D\xD8\x3D\xD8", 4), std::nullopt},
        {std::string("\x00\xDE"
                     "a\0",
                     4),
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16::decodeLittleEndian(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Utf16, EncodingRoundTripsAndReplacesIllFormedUtf8) {
    // One character for each UTF-8 length from one to four bytes, then U+FFFF, the last value that
    // fits a single unit.
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF";
    EXPECT_EQ(utf16::decodeLittleEndian(utf16::encodeLittleEndian(text)), text);
    // Long ASCII runs (decoded many units at a time) broken at every offset by other characters,
    // a surrogate pair, a unit with a high byte only and U+0080.
    std::string mixed;
    for (std::size_t run = 0; run < 40; ++run) {
        mixed += std::string(run, static_cast<char>('a' + run % 26));
        // The fourth choice, 7F, is the highest ASCII value and so does not end a run: three
        // letters, 7F and the next four letters make eight ASCII units in a row.
        mixed += run % 4 == 0   ? "\xF0\x9F\x98\x80"
                 : run % 4 == 1 ? "\xC2\x80"
                 : run % 4 == 2 ? "\xC4\x80"
                                : "\x7F";
    }
    EXPECT_EQ(utf16::decodeLittleEndian(utf16::encodeLittleEndian(mixed)), mixed);
    std::string lone = utf16::encodeLittleEndian(std::string(40, 'x'));
    // Byte 34 is the start of unit 17 of 40, with plain ASCII on both sides. One bad unit makes
    // the whole text undecodable, even where a block-wise shortcut might skip over it.
    lone.replace(
        34, 2, std::string("\x00\xDC", 2));  // a second half alone, inside what would be one block
    EXPECT_EQ(utf16::decodeLittleEndian(lone), std::nullopt);
    // The encoder has no failure result: it puts in U+FFFD instead. A stray or cut-off byte gives
    // one, the overlong pair two and the encoded surrogate three, one for each byte.
    const std::pair<std::string, std::string> illFormed[] = {
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
    };
    for (const auto& [input, output] : illFormed) {
        EXPECT_EQ(utf16::decodeLittleEndian(utf16::encodeLittleEndian(input)), output);
    }
}

TEST(Framing, EndMarkerIsFoundWhereverTheReadsSplitItButOnlyOnCodeUnitBoundaries) {
    const std::string buffer = widenAscii("<Response/>") + kEnd;
    const std::size_t markerAt = buffer.size() - kEnd.size();
    // The second argument is how many bytes were there before the latest read. It runs from the
    // marker's first byte, 22, to its last, 69, so at the end only one byte is new. A search that
    // began at that position would find the marker in the first round only; it has to look back
    // into earlier bytes.
    for (std::size_t split = markerAt; split < buffer.size(); ++split) {
        EXPECT_TRUE(framing::endMarkerArrived(buffer, split)) << split;
    }
    // With the last byte missing, a zero, the marker is not complete yet.
    EXPECT_FALSE(framing::endMarkerArrived(buffer.substr(0, buffer.size() - 1), markerAt));
    // The same bytes one byte off the code-unit grid are other characters, not the marker.
    EXPECT_FALSE(framing::endMarkerArrived("x" + kEnd + "x", 0));
}

// The receive buffer fed in reads of every size, so that each marker, the declaration's
// encoding and a surrogate pair lie across reads somewhere: the end marker is seen exactly when
// it is complete, and the text unwraps as plain replacement in order does (markers cut out and
// declarations rewritten as they arrive must come to the same).
TEST(ReceiveBuffer, DecodesAsItArrivesAndFindsEveryPatternAcrossReads) {
    const std::string start = "##!! DATA BLOCK START !!##";
    const std::string end = "##!! DATA BLOCK END !!##";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-16\"?>";
    const std::string body = "<a>\xF0\x9F\x98\x80 \xC3\xA9 x</a>";
    const struct {
        const char* what;
        std::string text;
        framing::Unwrapped::Status status;
    } cases[] = {
        {"the usual frame", start + declaration + body + end, framing::Unwrapped::Status::ok},
        {"two declarations", start + declaration + "<a b='encoding=\"utf-16\"'/>" + end,
         framing::Unwrapped::Status::ok},
        {"text after the end marker", start + declaration + body + end + "\r\n",
         framing::Unwrapped::Status::ok},
        {"text before the start marker", "\n" + start + declaration + body + end,
         framing::Unwrapped::Status::ok},
        {"a second start marker", start + declaration + start + body + end,
         framing::Unwrapped::Status::ok},
        {"no start marker", declaration + body + end, framing::Unwrapped::Status::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected text follows the reference order: start markers out, then end markers, then
        // the encoding name, wherever it occurs, even inside an attribute. An unsupported response
        // comes back unchanged, markers included.
        std::string expected = c.text;
        if (c.status == framing::Unwrapped::Status::ok) {
            expected = framing::replaceAll(expected, start, "");
            expected = framing::replaceAll(expected, end, "");
            expected = framing::replaceAll(expected, "encoding=\"utf-16\"", "encoding=\"utf-8\"");
        }
        const std::string bytes = utf16::encodeLittleEndian(c.text);
        // The byte count up to the end of the first end marker is found by encoding that prefix.
        // Doubling the text offset would be wrong, as the emoji takes four bytes in both
        // encodings.
        const std::size_t endsAt =
            utf16::encodeLittleEndian(c.text.substr(0, c.text.find(end) + end.size())).size();
        // Odd sizes cut code units in half and even ones cut between them, so both kinds of split
        // occur.
        for (std::size_t read = 1; read <= 13; ++read) {
            ReceiveBuffer buffer(read);
            std::size_t arrivedAt = 0;
            while (buffer.size() < bytes.size()) {
                const std::size_t from = buffer.size();
                // The order matters: room() gives the space to fill, commit() says how much of it
                // was filled, and only then can the buffer be asked about the marker.
                auto room = buffer.room();
                const std::size_t count = std::min(room.size(), bytes.size() - from);
                std::copy_n(bytes.data() + from, count, room.data());
                buffer.commit(count);
                if (arrivedAt == 0 && buffer.endMarkerArrived()) arrivedAt = buffer.size();
            }
            // The marker must be reported by the very read that completes it. If it ended at byte
            // 100 and reads were 7 bytes long, they would stop at 98 and 105, and 105 is the one
            // value from 100 up to but not including 107 that fits.
            EXPECT_GE(arrivedAt, endsAt) << read;
            EXPECT_LT(arrivedAt, endsAt + read) << read;
            EXPECT_TRUE(buffer.decodable());
            const auto result = buffer.unwrap();
            EXPECT_EQ(result.status, c.status) << read;
            EXPECT_EQ(result.text, expected) << read;
        }
    }
    // The marker's bytes one byte off the code-unit grid are other characters.
    ReceiveBuffer offGrid(7);
    offGrid.append("x" + framing::encodedEndMarker() + "x");
    EXPECT_FALSE(offGrid.endMarkerArrived());
    // An unpaired surrogate: nothing more is decoded, and the answer is not UTF-16.
    ReceiveBuffer broken(4);
    // The end marker is there but comes after the bad unit, so it is not reported. A caller that
    // waits only for the marker would go on waiting; decodable() is what tells it to stop.
    broken.append(kStart +
                  std::string("\x3D\xD8"
                              "a\0",
                              4) +
                  kEnd);
    EXPECT_FALSE(broken.decodable());
    EXPECT_FALSE(broken.endMarkerArrived());
    EXPECT_EQ(broken.unwrap().status, framing::Unwrapped::Status::notDecodable);
}

TEST(Framing, UnwrapRemovesMarkersRewritesTheDeclarationAndKeepsOuterText) {
    using Status = framing::Unwrapped::Status;
    struct Case {
        std::string text;
        Status status;
        std::string result;
    };
    // Both markers are needed, but their order is not checked: end before start also gives empty
    // text. Where they share a "##", removing the start marker takes it along and leaves "!! DATA
    // BLOCK END !!##", which is no end marker. The result is then unsupported and the text comes
    // back as it was received, not half stripped.
    const Case cases[] = {
        {"##!! DATA BLOCK START !!##<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>"
         "##!! DATA BLOCK END !!##",
         Status::ok, "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
        {"\n##!! DATA BLOCK START !!##<a>##!! DATA BLOCK END !!##</a>##!! DATA BLOCK END !!##\r\n",
         Status::ok, "\n<a></a>\r\n"},
        {"<a/>##!! DATA BLOCK END !!##", Status::unsupported, "<a/>##!! DATA BLOCK END !!##"},
        {"##!! DATA BLOCK START !!##<a/>", Status::unsupported, "##!! DATA BLOCK START !!##<a/>"},
        // Removing one marker joins text into another, as plain replacement in order does.
        {"##!! DATA BLOCK START !!##<a>##!! DATA BLOCK E##!! DATA BLOCK START !!##ND !!##</a>"
         "##!! DATA BLOCK END !!##",
         Status::ok, "<a></a>"},
        {"##!! DATA BLOCK START !!##<a b='encoding=\"utf-16\"'>encoding=\"utf-16\"</a>"
         "##!! DATA BLOCK END !!##",
         Status::ok, "<a b='encoding=\"utf-8\"'>encoding=\"utf-8\"</a>"},
        {"##!! DATA BLOCK START !!####!! DATA BLOCK END !!##", Status::ok, ""},
        {"##!! DATA BLOCK END !!####!! DATA BLOCK START !!##", Status::ok, ""},
        // Markers that share their "##": no end marker is left once the start is removed.
        {"##!! DATA BLOCK START !!##!! DATA BLOCK END !!##", Status::unsupported,
         "##!! DATA BLOCK START !!##!! DATA BLOCK END !!##"},
        {"##!! DATA BLOCK END !!##!! DATA BLOCK START !!##", Status::unsupported,
         "##!! DATA BLOCK END !!##!! DATA BLOCK START !!##"},
        {"<a/>##!! DATA BLOCK START !!##!! DATA BLOCK END !!##", Status::unsupported,
         "<a/>##!! DATA BLOCK START !!##!! DATA BLOCK END !!##"},
    };
    for (const auto& c : cases) {
        const auto unwrapped = framing::unwrapResponse(utf16::encodeLittleEndian(c.text));
        EXPECT_EQ(unwrapped.status, c.status) << c.text;
        EXPECT_EQ(unwrapped.text, c.result);
    }
    // The first half of a pair is followed by the marker's "#", so decoding fails before markers
    // are considered, and the status differs from that of a missing marker.
    EXPECT_EQ(framing::unwrapResponse(kStart + "\x3D\xD8" + kEnd).status, Status::notDecodable);
}

}  // namespace
}  // namespace quillary
