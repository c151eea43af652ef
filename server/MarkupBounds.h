#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillary {

/// How much markup an answer document holds, counted in one quick pass before it is parsed, so
/// that an answer of millions of tiny or nested elements is refused instead of costing the
/// parser tens of bytes per element. The answer needs a few elements per template.
struct MarkupBounds {
    /// The most elements, attributes, comments, processing instructions and CDATA sections
    /// together (every parsed node but text, which lies between them).
    static constexpr std::size_t kItemLimit = 200'000;
    /// The deepest nesting of elements (the answer itself nests five deep).
    static constexpr std::size_t kDepthLimit = 64;

    std::size_t items = 0;  // counted up to one past the limit
    std::size_t depth = 0;  // the deepest nesting seen, up to one past the limit
    std::size_t itemLimit = kItemLimit;
    std::size_t depthLimit = kDepthLimit;

    /// The "Error: " entry for an answer past a limit; nothing within both.
    std::optional<std::string> refusal() const;
};

/// Counts the markup of `xml` (well-formed or not), stopping as soon as a limit is passed.
/// Never fails.
MarkupBounds markupBounds(std::string_view xml, std::size_t itemLimit = MarkupBounds::kItemLimit,
                          std::size_t depthLimit = MarkupBounds::kDepthLimit);

}  // namespace quillary
