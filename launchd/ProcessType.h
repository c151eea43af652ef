#pragma once

#include <optional>
#include <string_view>

namespace quillary::launchd {

/// The value of a job's "ProcessType" key; the raw value is launchd's string.
enum class ProcessType {
    standard,     // "Standard"
    background,   // "Background"
    adaptive,     // "Adaptive"
    interactive,  // "Interactive"
};

/// The case whose raw string is exactly `raw` (case-sensitive); absent for any other text.
std::optional<ProcessType> processTypeFromRawValue(std::string_view raw);

/// The raw string of a case. Never fails.
std::string_view rawValue(ProcessType type);

}  // namespace quillary::launchd
