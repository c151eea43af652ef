#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillary::mailclient::thunderbird {

/// The comment line that opens the agent's block of preferences in user.js.
inline constexpr std::string_view kUserJsBlockBegin =
    "// BEGIN Corvane Quillary Agent: signature settings it manages (edits here are replaced)";
/// The comment line that closes it.
inline constexpr std::string_view kUserJsBlockEnd = "// END Corvane Quillary Agent";
/// A comment line in the block: the file had no final line end, the agent added one before the
/// block, and it goes when the block goes.
inline constexpr std::string_view kUserJsBlockAddedLineEnd =
    "// (the line end before this block came with it and goes with it)";
/// A comment line in the block: there was no user.js; the file goes with the block when
/// nothing else was written into it.
inline constexpr std::string_view kUserJsBlockAddedFile =
    "// (this file came with this block and goes with it)";

/// user.js text whose agent block holds `body` (whole lines): in the place of the first block,
/// else appended at the end (`fileExists` false: there is no user.js yet); an empty body takes
/// the block out, and with it the line end it added before itself. Further blocks and marker
/// lines without their partner are taken out too. Every other line stays byte for byte; the
/// block uses the file's line ends (CR LF when its first line of the user's own ends so). Never
/// fails.
std::string withAgentBlock(std::string_view userJs, std::string_view body, bool fileExists = true);

/// Whether the agent created the user.js of this text with its block: once the block is taken
/// out and nothing else is left, the file should go. Never fails.
bool agentCreatedFile(std::string_view userJs);

/// Where the first whole agent block of user.js text begins; nothing when it has none.
std::optional<std::size_t> agentBlockOffset(std::string_view userJs);

}  // namespace quillary::mailclient::thunderbird
