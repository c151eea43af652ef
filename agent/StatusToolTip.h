#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "agent/SignatureUpdate.h"

namespace quillary {

/// The status item's tool tip once an update has ended: the application's name, a line feed,
/// then when it ended (local time, "yyyy-MM-dd HH:mm") and how it went, such as "Last update
/// 2024-06-03 14:05: signatures up to date". Never fails.
std::string statusToolTip(std::string_view applicationName, const UpdateResult& result,
                          std::chrono::system_clock::time_point end);

}  // namespace quillary
