#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillary::thunderbird {

/// The comment line that opens the agent's block of preferences in user.js.
inline constexpr std::string_view kUserJsBlockBegin =
    "// BEGIN Corvane Quillary Agent: signature settings it manages (edits here are replaced)";
/// The comment line that closes it.
inline constexpr std::string_view kUserJsBlockEnd = "// END Corvane Quillary Agent";

/// user.js text whose agent block holds `body` (whole lines): in the place of the first block,
/// else appended at the end; an empty body takes the block out. Further blocks and marker lines
/// without their partner are taken out too. Every other line stays byte for byte; the block
/// uses the file's line ends (CR LF when its first line of the user's own ends so). Never fails.
std::string withAgentBlock(std::string_view userJs, std::string_view body);

/// Where the first whole agent block of user.js text begins; nothing when it has none.
std::optional<std::size_t> agentBlockOffset(std::string_view userJs);

}  // namespace quillary::thunderbird
