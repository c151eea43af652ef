// quillary-floor PORT ADDRESS STORE: the least work for the result of one update, to measure the
// agent against. It asks the signature server on 127.0.0.1:PORT for ADDRESS's signatures as the
// agent does, waits the same second, reads the UTF-16 answer decoding it as it arrives, cuts the
// frame by offset, parses the body in place and writes every signature into the sandbox store
// STORE in one transaction (WAL), leaving unchanged rows alone. Exit 0 on success, 1 on failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <thread>

namespace {

// The markers wrap the request and also delimit the body in the answer, where they are searched
// for after decoding to UTF-8.
constexpr std::string_view kStart = "##!! DATA BLOCK START !!##";
constexpr std::string_view kEnd = "##!! DATA BLOCK END !!##";

// Returns the exit status, so that main can report and leave in one statement.
int fail(const char* what) {
    std::fprintf(stderr, "quillary-floor: %s\n", what);
    return 1;
}

// Low byte first. The unit must be below 0x10000; larger code points are split into two units by
// the caller.
void putUnit(std::string& out, std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

// UTF-8 (trusted: the program's own request) as UTF-16 little-endian.
std::string encode(std::string_view text) {
    std::string out;
    // Enough for any input: one UTF-8 byte becomes two bytes, and a four-byte sequence becomes a
    // pair of four.
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t code = c;
        std::size_t length = 1;
        // The lead byte gives the sequence's length and its top bits. C3 A9 starts with 3 and
        // length 2; the loop then makes (3 << 6) | 0x29 = 0xE9.
        if (c >= 0xF0)
            code = c & 0x07, length = 4;
        else if (c >= 0xE0)
            code = c & 0x0F, length = 3;
        else if (c >= 0xC0)
            code = c & 0x1F, length = 2;
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600 after the subtraction,
        // which gives D83D and DE00.
        if (code >= 0x10000) {
            putUnit(out, 0xD800 | ((code - 0x10000) >> 10));
            putUnit(out, 0xDC00 | ((code - 0x10000) & 0x3FF));
        } else {
            putUnit(out, code);
        }
    }
    return out;
}

// UTF-16 little-endian to UTF-8 as the bytes arrive; carries an odd byte and a half pair.
class Decoder {
  public:
    // Appends the decoded chunk to out. False means an unpaired surrogate; out then still has its
    // enlarged length, so the caller must not use it.
    bool decode(const unsigned char* in, std::size_t size, std::string& out) {
        const std::size_t old = out.size();
        // Growing to twice the need keeps the number of reallocations low over many chunks. The
        // bound is three bytes per unit, plus four for a unit completed by the carried byte, which
        // may also finish a pair. With a carried byte and size 3 there are two units and 3 + 4 = 7
        // bytes of room.
        if (out.capacity() < old + size / 2 * 3 + 4) out.reserve(2 * (old + size / 2 * 3 + 4));
        out.resize(old + size / 2 * 3 + 4);
        char* o = out.data() + old;
        std::size_t i = 0;
        while (i < size) {
            if (!hasOdd_) {
                // A last single byte is half a unit. It waits for the next call, whose first byte
                // becomes the unit's high half.
                if (i + 1 >= size) {
                    odd_ = in[i++];
                    hasOdd_ = true;
                    break;
                }
                unit(static_cast<std::uint32_t>(in[i] | (in[i + 1] << 8)), o);
                i += 2;
            } else {
                hasOdd_ = false;
                unit(static_cast<std::uint32_t>(odd_ | (in[i] << 8)), o);
                i += 1;
            }
            if (bad_) return false;
        }
        // Cuts the spare room off again, so that the next chunk is appended right behind the text.
        out.resize(static_cast<std::size_t>(o - out.data()));
        return true;
    }

  private:
    // Takes one UTF-16 unit and moves o past whatever it writes. A high surrogate writes nothing
    // until its partner arrives, possibly in a later chunk.
    void unit(std::uint32_t u, char*& o) {
        if (high_ != 0) {
            if (u < 0xDC00 || u > 0xDFFF) {
                bad_ = true;
                return;
            }
            // Reverses the split: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            put(0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00), o);
            high_ = 0;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            high_ = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            bad_ = true;
        } else {
            put(u, o);
        }
    }
    // Writes one to four bytes without a bounds check; decode has made the room beforehand.
    static void put(std::uint32_t c, char*& o) {
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Zero means no pending half, which works because a high surrogate is at least 0xD800. The odd
    // byte may have any value, zero included, so it needs its own flag.
    std::uint32_t high_ = 0;
    unsigned char odd_ = 0;
    bool hasOdd_ = false;
    bool bad_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: quillary-floor PORT ADDRESS STORE");
    const int port = std::atoi(argv[1]);
    const std::string address = argv[2];

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
        return fail("cannot connect");
    const std::string request = encode(
        std::string(kStart) +
        R"(<?xml version="1.0" encoding="utf-16"?><Request Type="GetSignatures" Version="1.1.0" )"
        R"(Source="DeploymentAgent"><EmailAddress>)" +
        address + "</EmailAddress></Request>" + std::string(kEnd));
    // send may accept only part of the request, so the loop continues from the count sent so far.
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // end the process.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return fail("cannot send");
        sent += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    static unsigned char chunk[102'400];
    std::string text;
    Decoder decoder;
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0) return fail("cannot read");
        // The server closing the connection also ends the reading; whether a whole frame came is
        // decided by the marker search below.
        if (n == 0) break;
        const std::size_t before = text.size();
        if (!decoder.decode(chunk, static_cast<std::size_t>(n), text)) return fail("not UTF-16");
        // Steps back by the marker's length, so that a marker split between two chunks is found
        // without searching the whole text again. With 100 characters before and a 24-character
        // marker, the search starts at 76.
        const std::size_t from = before >= kEnd.size() ? before - kEnd.size() : 0;
        if (text.find(kEnd, from) != std::string::npos) break;
    }
    ::close(fd);

    // The frame by offset: the body lies between the markers; the declaration is overridden by
    // parsing as UTF-8.
    const std::size_t start = text.find(kStart);
    const std::size_t end = text.rfind(kEnd);
    if (start == std::string::npos || end == std::string::npos || end < start)
        return fail("no frame");
    char* body = text.data() + start + kStart.size();
    const std::size_t bodySize = end - start - kStart.size();
    pugi::xml_document document;
    // Parsing in place changes text and leaves the document's strings pointing into it. text must
    // therefore stay alive and unmodified until the last signature is written.
    if (!document.load_buffer_inplace(body, bodySize, pugi::parse_default, pugi::encoding_utf8))
        return fail("not XML");
    const pugi::xml_node data = document.child("Response").child("DeploymentData");
    const std::string_view defaultId = data.child_value("DefaultSignature");
    const std::string_view replyId = data.child_value("ReplyForwardSignature");

    sqlite3* db = nullptr;
    if (sqlite3_open(argv[3], &db) != SQLITE_OK) return fail("cannot open the store");
    sqlite3_busy_timeout(db, 10'000);
    if (sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; BEGIN IMMEDIATE",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("cannot begin");
    sqlite3_stmt* upsert = nullptr;
    // The conflict clause relies on a unique name column in an existing table, as nothing here
    // creates one. IS NOT also compares properly when the stored content is null.
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO signatures (name, content) VALUES (?1, ?2) ON CONFLICT "
                           "(name) DO UPDATE SET content = excluded.content WHERE content IS NOT "
                           "excluded.content",
                           -1, &upsert, nullptr) != SQLITE_OK)
        return fail("cannot prepare");
    // SQLITE_STATIC makes SQLite use the strings without copying, so they must outlive the step.
    // The reset lets the statement be bound again; an insert, an update and a skipped row all end
    // in SQLITE_DONE.
    const auto write = [&](std::string_view name, const char* content) {
        sqlite3_bind_text(upsert, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_text(upsert, 2, content, -1, SQLITE_STATIC);
        const int step = sqlite3_step(upsert);
        sqlite3_reset(upsert);
        return step == SQLITE_DONE;
    };
    for (pugi::xml_node t : data.child("Templates").children("Template")) {
        const std::string_view id = t.child_value("Id");
        const char* html = t.child_value("HTML");
        bool ok = true;
        // One template can fill both defaults. If both ids are 7, template 7 is written twice
        // under the fixed names and never under its own, while template 9 is written once under
        // its Name.
        if (id == defaultId) ok = ok && write("Default New Email Signature", html);
        if (id == replyId) ok = ok && write("Default Reply Forward Email Signature", html);
        if (id != defaultId && id != replyId) ok = write(t.child_value("Name"), html);
        // Leaving before COMMIT discards the writes made so far, so the store never holds part of
        // an answer.
        if (!ok) return fail("cannot write");
    }
    // A statement that is not finalized would make sqlite3_close refuse to close the connection.
    sqlite3_finalize(upsert);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("cannot commit");
    sqlite3_close(db);
    return 0;
}
