#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillary {

/// The first relative URL that the HTML `html` refers to in a src, href, background or poster
/// attribute (`<img src="logo.png">`, `//host/x`), as written; nothing when every URL has a
/// scheme (http:, https:, data:, cid:, file:, mailto: and the like) or is an in-page "#"
/// reference. Never fails.
std::optional<std::string> firstRelativeUrl(std::string_view html);

}  // namespace quillary
