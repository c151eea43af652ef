#pragma once

#include <string>
#include <string_view>

namespace quillary::mailclient {

/// The digest by which the agent tells that a store already holds a signature's content without
/// the content crossing the pipe: the content's length in bytes and its 128-bit XXH3 hash, as
/// "LENGTH:HEX" (32 hex digits). Two contents with the same digest are taken to be the same, so
/// it must be computed from the stored bytes, never remembered. Never fails.
std::string signatureDigest(std::string_view content);

}  // namespace quillary::mailclient
