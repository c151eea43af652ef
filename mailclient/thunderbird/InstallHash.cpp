/*
 * Turns the folder of an installation into the hexadecimal name used for it in profiles.ini and
 * installs.ini. installHash() tidies the path, utf16le() turns it into UTF-16LE bytes,
 * cityHash64() hashes those, and the number is then written out digit by digit. cityHash64() picks
 * its routine by the length of the input, and the reads overlap where needed, so no padding is
 * added. Constants, rotations and the order of reads must stay exactly as they are, or the names
 * no longer match those Thunderbird computes.
 */
#include "mailclient/thunderbird/InstallHash.h"

#include <cstring>
#include <utility>

namespace quillary::mailclient::thunderbird {

namespace {

using U64 = std::uint64_t;
using Pair = std::pair<U64, U64>;

constexpr U64 k0 = 0xc3a5c85c97cb3127ULL;
constexpr U64 k1 = 0xb492b66fbe98f273ULL;
constexpr U64 k2 = 0x9ae16a3b2f90404fULL;
constexpr U64 k3 = 0xc949d7c7509e6557ULL;

// Copies with memcpy because the address need not be aligned: callers read at offsets such as len
// - 8.
U64 fetch64(const char* p) {
    U64 value;
    std::memcpy(&value, p, sizeof value);
    return value;  // little-endian, as the machines the agent runs on
}

std::uint32_t fetch32(const char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// A shift of 0 is answered apart, since shifting a 64-bit value by 64 is undefined.
U64 rotate(U64 value, int shift) {
    return shift == 0 ? value : (value >> shift) | (value << (64 - shift));
}

U64 shiftMix(U64 value) { return value ^ (value >> 47); }

// v enters twice and u once, so swapping the arguments changes the result. The products are meant
// to wrap modulo 2^64.
U64 hashLen16(U64 u, U64 v) {
    constexpr U64 kMul = 0x9ddfea08eb382d69ULL;
    U64 a = (u ^ v) * kMul;
    a ^= a >> 47;
    U64 b = (v ^ a) * kMul;
    b ^= b >> 47;
    return b * kMul;
}

U64 hashLen0to16(const char* s, std::size_t len) {
    // Below 16 bytes the two reads overlap: with 9 they cover bytes 0 to 7 and 1 to 8. The shift
    // is 9 to 16 here, so neither shift count reaches 64.
    if (len > 8) {
        const U64 a = fetch64(s);
        const U64 b = fetch64(s + len - 8);
        const int shift = static_cast<int>(len);
        return hashLen16(a, ((b + len) >> shift) | ((b + len) << (64 - shift))) ^ b;
    }
    if (len >= 4) {
        const U64 a = fetch32(s);
        return hashLen16(len + (a << 3), fetch32(s + len - 4));
    }
    // Takes the first, middle and last byte; for a length of 2 these are bytes 0, 1 and 1.
    if (len > 0) {
        const auto a = static_cast<std::uint8_t>(s[0]);
        const auto b = static_cast<std::uint8_t>(s[len >> 1]);
        const auto c = static_cast<std::uint8_t>(s[len - 1]);
        const std::uint32_t y = std::uint32_t{a} + (std::uint32_t{b} << 8);
        const std::uint32_t z = static_cast<std::uint32_t>(len) + (std::uint32_t{c} << 2);
        return shiftMix(y * k2 ^ z * k3) * k2;
    }
    return k2;
}

U64 hashLen17to32(const char* s, std::size_t len) {
    const U64 a = fetch64(s) * k1;
    const U64 b = fetch64(s + 8);
    const U64 c = fetch64(s + len - 8) * k2;
    const U64 d = fetch64(s + len - 16) * k0;
    return hashLen16(rotate(a - b, 43) + rotate(c, 30) + d, a + rotate(b ^ k3, 20) - c + len);
}

Pair weakHashLen32WithSeeds(U64 w, U64 x, U64 y, U64 z, U64 a, U64 b) {
    a += w;
    b = rotate(b + a + z, 21);
    const U64 c = a;
    a += x;
    a += y;
    b += rotate(a, 44);
    return {a + z, b + c};
}

Pair weakHashLen32WithSeeds(const char* s, U64 a, U64 b) {
    return weakHashLen32WithSeeds(fetch64(s), fetch64(s + 8), fetch64(s + 16), fetch64(s + 24), a,
                                  b);
}

// Mixes twice in the same pattern, first mainly over the leading 32 bytes (vf, vs), then mainly
// over the trailing 32 (wf, ws). The offsets need at least 32 bytes.
U64 hashLen33to64(const char* s, std::size_t len) {
    U64 z = fetch64(s + 24);
    U64 a = fetch64(s) + (len + fetch64(s + len - 16)) * k0;
    U64 b = rotate(a + z, 52);
    U64 c = rotate(a, 37);
    a += fetch64(s + 8);
    c += rotate(a, 7);
    a += fetch64(s + 16);
    const U64 vf = a + z;
    const U64 vs = b + rotate(a, 31) + c;
    a = fetch64(s + 16) + fetch64(s + len - 32);
    z = fetch64(s + len - 8);
    b = rotate(a + z, 52);
    c = rotate(a, 37);
    a += fetch64(s + len - 24);
    c += rotate(a, 7);
    a += fetch64(s + len - 16);
    const U64 wf = a + z;
    const U64 ws = b + rotate(a, 31) + c;
    const U64 r = shiftMix((vf + ws) * k2 + (wf + vs) * k0);
    return shiftMix(r * k0 + vs) * k2;
}

// UTF-8 as UTF-16LE code units.
std::string utf16le(std::string_view text) {
    std::string out;
    const auto unit = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80       ? 1
                                   : lead >> 5 == 6  ? 2
                                   : lead >> 4 == 14 ? 3
                                   : lead >> 3 == 30 ? 4
                                                     : 0;
        std::uint32_t code = lead;
        bool valid = length > 0 && at + length <= text.size();
        if (valid && length > 1) {
            // The mask keeps the payload bits of the lead byte: for C3 A9 it is 0x1F, giving 3,
            // and the next byte makes that 0xE9, written as E9 00.
            code = lead & (0x7F >> length);
            for (std::size_t i = 1; i < length; ++i) {
                const auto next = static_cast<unsigned char>(text[at + i]);
                valid = valid && next >> 6 == 2;
                code = (code << 6) | (next & 0x3F);
            }
        }
        // Only the lead byte is used up here, so the bytes after it are each examined again as a
        // possible start.
        if (!valid) {
            unit(lead);
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            // U+1F600 becomes 0xF600 here and is written as the surrogates D83D and DE00.
            code -= 0x10000;
            unit(0xD800 + (code >> 10));
            unit(0xDC00 + (code & 0x3FF));
        } else {
            unit(code);
        }
        at += length;
    }
    return out;
}

}  // namespace

std::uint64_t cityHash64(std::string_view bytes) {
    const char* s = bytes.data();
    std::size_t len = bytes.size();
    if (len <= 16) return hashLen0to16(s, len);
    if (len <= 32) return hashLen17to32(s, len);
    if (len <= 64) return hashLen33to64(s, len);

    // Over 64 bytes: the end first, then 64-byte chunks with 56 bytes of state.
    U64 x = fetch64(s + len - 40);
    U64 y = fetch64(s + len - 16) + fetch64(s + len - 56);
    U64 z = hashLen16(fetch64(s + len - 48) + len, fetch64(s + len - 24));
    Pair v = weakHashLen32WithSeeds(s + len - 64, len, z);
    Pair w = weakHashLen32WithSeeds(s + len - 32, y + k1, x);
    x = x * k1 + fetch64(s);
    // Rounds down to whole chunks, leaving out a last full one because the tail is already mixed
    // in: 65 and 128 both give 64, 129 gives 128. The result is at least 64, so the loop ends at
    // exactly 0.
    len = (len - 1) & ~static_cast<std::size_t>(63);
    do {
        x = rotate(x + y + v.first + fetch64(s + 8), 37) * k1;
        y = rotate(y + v.second + fetch64(s + 48), 42) * k1;
        x ^= w.second;
        y += v.first + fetch64(s + 40);
        z = rotate(z + w.first, 33) * k1;
        v = weakHashLen32WithSeeds(s, v.second * k1, x + w.first);
        w = weakHashLen32WithSeeds(s + 32, z + y, fetch64(s + 16));
        std::swap(z, x);
        s += 64;
        len -= 64;
    } while (len != 0);
    return hashLen16(hashLen16(v.first, w.first) + shiftMix(y) * k1 + z,
                     hashLen16(v.second, w.second) + x);
}

std::string installHash(const std::filesystem::path& folder) {
    // The normalisation is purely textual and follows no symbolic links, so the caller has to pass
    // the real folder. A trailing slash survives it and would change the hash.
    std::string path = folder.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    static constexpr char kHex[] = "0123456789ABCDEF";
    U64 hash = cityHash64(utf16le(path));
    std::string digits;
    // The lowest four bits come first, so each digit goes in front. Testing at the end makes a
    // hash of 0 give "0" instead of an empty name.
    do {
        digits.insert(digits.begin(), kHex[hash & 0xF]);
        hash >>= 4;
    } while (hash != 0);
    return digits;
}

}  // namespace quillary::mailclient::thunderbird
