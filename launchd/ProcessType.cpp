/*
 * Translates between process types and their strings by scanning one table in both directions, so
 * a new case needs a single row here.
 */
#include "launchd/ProcessType.h"

#include <utility>

namespace quillary::launchd {

namespace {
constexpr std::pair<ProcessType, std::string_view> kRawValues[] = {
    {ProcessType::standard, "Standard"},
    {ProcessType::background, "Background"},
    {ProcessType::adaptive, "Adaptive"},
    {ProcessType::interactive, "Interactive"},
};
}  // namespace

std::optional<ProcessType> processTypeFromRawValue(std::string_view raw) {
    for (const auto& [type, text] : kRawValues)
        if (text == raw) return type;
    return std::nullopt;
}

std::string_view rawValue(ProcessType type) {
    for (const auto& [candidate, text] : kRawValues)
        if (candidate == type) return text;
    // Reached only by a value without a row, such as one cast from an integer.
    return {};
}

}  // namespace quillary::launchd
