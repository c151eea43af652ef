#include "mailclient/SignatureDigest.h"

#include <charconv>

// Header-only: nothing to link, and the hash is inlined here.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace quillary::mailclient {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& into, XXH64_hash_t half) {
    for (int shift = 60; shift >= 0; shift -= 4) into += kHex[(half >> shift) & 0xF];
}

}  // namespace

std::string signatureDigest(std::string_view content) {
    // A 128-bit hash and the length: an accidental match, which would keep a changed signature
    // from being written, is out of reach even over every signature ever sent.
    const XXH128_hash_t hash = XXH3_128bits(content.data(), content.size());
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, content.size());
    std::string digest(digits, end);
    digest.reserve(digest.size() + 33);
    digest += ':';
    appendHex(digest, hash.high64);
    appendHex(digest, hash.low64);
    return digest;
}

}  // namespace quillary::mailclient
