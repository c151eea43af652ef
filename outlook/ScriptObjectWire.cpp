/*
 * Looks up selectors by name and converts argument lists to and from the length-prefixed form used
 * on the script's standard input. Because lengths are counted in bytes, an argument may itself
 * hold line feeds or be empty.
 */
#include "outlook/ScriptObjectWire.h"

#include <charconv>

namespace quillary::scriptwire {

std::optional<Selector> findSelector(std::string_view name) {
    for (const Selector& selector : kSelectors) {
        if (selector.name == name) return selector;
    }
    return std::nullopt;
}

std::string encodeArguments(const std::vector<std::string_view>& arguments) {
    std::size_t size = 0;
    // Room for the 20 digits a 64-bit count can need, plus the line feed.
    for (std::string_view argument : arguments) size += argument.size() + 21;
    std::string framed;
    framed.reserve(size);
    for (std::string_view argument : arguments) {
        framed += std::to_string(argument.size());
        framed += '\n';
        framed += argument;
    }
    return framed;
}

// Reads "2\nab0\n" as "ab" and an empty argument. Empty input gives an empty list, not a failure.
std::optional<std::vector<std::string>> decodeArguments(std::string_view input) {
    std::vector<std::string> arguments;
    while (!input.empty()) {
        const std::size_t newline = input.find('\n');
        // At most 19 digits keeps the count inside std::size_t without overflow checks.
        if (newline == std::string_view::npos || newline == 0 || newline > 19) return std::nullopt;
        // One spelling per count, as the encoder writes it: no leading zeros.
        if (input[0] == '0' && newline > 1) return std::nullopt;
        std::size_t count = 0;
        const char* first = input.data();
        const char* last = input.data() + newline;
        auto [end, error] = std::from_chars(first, last, count);
        // Stopping short of the line feed means a stray character, as in "1x".
        if (error != std::errc() || end != last) return std::nullopt;
        input.remove_prefix(newline + 1);
        if (count > input.size()) return std::nullopt;
        arguments.emplace_back(input.substr(0, count));
        input.remove_prefix(count);
    }
    return arguments;
}

}  // namespace quillary::scriptwire
