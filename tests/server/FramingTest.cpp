#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <pugixml.hpp>

#include "server/Framing.h"
#include "server/NetworkService.h"
#include "server/ReceiveBuffer.h"
#include "server/Utf16.h"
#include "tests/server/ServiceHarness.h"

namespace quillary {
namespace {

using testing::widenAscii;

const std::string kStart = widenAscii(framing::kStartMarker);
const std::string kEnd = widenAscii(framing::kEndMarker);

TEST(Framing, RequestBytesAreMarkersDeclarationAndSurrogatePairWithoutByteOrderMark) {
    // U+1F600 in the address must travel as the little-endian pair D83D DE00.
    const std::string bytes = NetworkService::frameRequest(
        NetworkService::signatureRequestDocument("a\xF0\x9F\x98\x80@x"));
    const std::string expected =
        kStart +
        widenAscii(R"(<?xml version="1.0" encoding="utf-16"?>)"
                   R"(<Request Type="GetSignatures" Version="1.1.0" Source="DeploymentAgent">)"
                   "<EmailAddress>a") +
        std::string("\x3D\xD8\x00\xDE", 4) + widenAscii("@x</EmailAddress></Request>") + kEnd;
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.substr(0, 8), std::string("#\0#\0!\0!\0", 8));
    EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("!\0!\0#\0#\0", 8));
    EXPECT_EQ(utf16::encodeLittleEndian("##"), std::string("#\0#\0", 4));
}

TEST(Framing, AddressWithMarkupCharactersArrivesIntactThroughAnXmlReader) {
    const std::string address = "o'neil&sons<x>\"q\"@example.com";
    const std::string document = NetworkService::signatureRequestDocument(address);
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(document.c_str()));
    EXPECT_EQ(std::string(parsed.child("Request").child("EmailAddress").text().get()), address);
}

// Every text the agent puts into an outgoing document, as the server's reader gets it.
TEST(Framing, OutgoingTextsEscapeOnlyMarkupAndReplaceWhatXmlForbids) {
    const std::string fffd = "\xEF\xBF\xBD";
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
        service.deployIdentifier = text;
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
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBF";
    EXPECT_EQ(utf16::decodeLittleEndian(utf16::encodeLittleEndian(text)), text);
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
    for (std::size_t split = markerAt; split < buffer.size(); ++split) {
        EXPECT_TRUE(framing::endMarkerArrived(buffer, split)) << split;
    }
    EXPECT_FALSE(framing::endMarkerArrived(buffer.substr(0, buffer.size() - 1), markerAt));
    // The same bytes one byte off the code-unit grid are other characters, not the marker.
    EXPECT_FALSE(framing::endMarkerArrived("x" + kEnd + "x", 0));
}

// The receive buffer with segments smaller than the marker, filled in reads of every size:
// its pieces are the bytes, the end marker is seen exactly when it is complete, and the pieces
// decode as the whole would (a surrogate pair across a seam included).
TEST(ReceiveBuffer, SegmentsKeepTheBytesAndFindTheMarkerAcrossSeams) {
    const std::string text =
        "##!! DATA BLOCK START !!##<a>\xF0\x9F\x98\x80 \xC3\xA9 x</a>##!! DATA BLOCK END !!##";
    const std::string bytes = utf16::encodeLittleEndian(text);
    const std::string& marker = framing::encodedEndMarker();
    for (const std::size_t segment : {2u, 6u, 8u, 50u, 4096u}) {
        for (std::size_t read = 1; read <= 13; ++read) {
            ReceiveBuffer buffer(segment);
            std::size_t arrivedAt = 0;
            while (buffer.size() < bytes.size()) {
                const std::size_t from = buffer.size();
                auto room = buffer.room(std::min(read, bytes.size() - from));
                std::copy_n(bytes.data() + from, room.size(), room.data());
                buffer.commit(room.size());
                if (arrivedAt == 0 && buffer.containsAtEvenOffsetAfter(marker, from))
                    arrivedAt = buffer.size();
            }
            EXPECT_EQ(arrivedAt, bytes.size()) << segment << "/" << read;
            std::string joined;
            for (auto piece : buffer.pieces()) joined += piece;
            EXPECT_EQ(joined, bytes);
            EXPECT_EQ(utf16::decodeLittleEndian(buffer.pieces()), text) << segment << "/" << read;
            EXPECT_EQ(framing::unwrapResponse(buffer.pieces()).text,
                      "<a>\xF0\x9F\x98\x80 \xC3\xA9 x</a>");
            // Freeing each segment as soon as it is decoded (the sanitizer build sees a read of
            // a freed one) gives the same text, and every piece is reported once, in order.
            const auto pieces = buffer.pieces();
            std::vector<std::size_t> released;
            EXPECT_EQ(framing::unwrapResponse(pieces,
                                              [&](std::size_t index) {
                                                  released.push_back(index);
                                                  buffer.releaseSegment(index);
                                              })
                          .text,
                      "<a>\xF0\x9F\x98\x80 \xC3\xA9 x</a>");
            std::vector<std::size_t> every(pieces.size());
            std::iota(every.begin(), every.end(), std::size_t{0});
            EXPECT_EQ(released, every);
        }
    }
    const std::string shifted = "x" + marker;
    ReceiveBuffer offGrid(8);
    auto room = offGrid.room(shifted.size());
    std::copy(shifted.begin(), shifted.begin() + static_cast<std::ptrdiff_t>(room.size()),
              room.begin());
    offGrid.commit(room.size());
    for (std::size_t at = room.size(); at < shifted.size(); at += room.size()) {
        room = offGrid.room(shifted.size() - at);
        std::copy_n(shifted.data() + at, room.size(), room.data());
        offGrid.commit(room.size());
    }
    EXPECT_FALSE(offGrid.containsAtEvenOffsetAfter(marker, 0)) << "one byte off the grid";
}

TEST(Framing, UnwrapRemovesMarkersRewritesTheDeclarationAndKeepsOuterText) {
    using Status = framing::Unwrapped::Status;
    struct Case {
        std::string text;
        Status status;
        std::string result;
    };
    const Case cases[] = {
        {"##!! DATA BLOCK START !!##<?xml version=\"1.0\" encoding=\"utf-16\"?><a/>"
         "##!! DATA BLOCK END !!##",
         Status::ok, "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
        {"\n##!! DATA BLOCK START !!##<a>##!! DATA BLOCK END !!##</a>##!! DATA BLOCK END !!##\r\n",
         Status::ok, "\n<a></a>\r\n"},
        {"<a/>##!! DATA BLOCK END !!##", Status::unsupported, "<a/>##!! DATA BLOCK END !!##"},
        {"##!! DATA BLOCK START !!##<a/>", Status::unsupported, "##!! DATA BLOCK START !!##<a/>"},
    };
    for (const auto& c : cases) {
        const auto unwrapped = framing::unwrapResponse(utf16::encodeLittleEndian(c.text));
        EXPECT_EQ(unwrapped.status, c.status) << c.text;
        EXPECT_EQ(unwrapped.text, c.result);
    }
    EXPECT_EQ(framing::unwrapResponse(kStart + "\x3D\xD8" + kEnd).status, Status::notDecodable);
}

}  // namespace
}  // namespace quillary
