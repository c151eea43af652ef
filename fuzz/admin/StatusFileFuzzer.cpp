// Arbitrary bytes as the status file `--status` reads (another user's tool or a full disk may
// leave anything there): what reads must print, and write back to a document that reads the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "admin/UpdateStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quillary::admin;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto status = parseUpdateStatus(bytes);
    if (!status) return 0;
    (void)updateStatusLine(*status);
    auto again = parseUpdateStatus(updateStatusJson(*status));
    if (!again) __builtin_trap();
    // The document keeps milliseconds of the duration.
    if (std::abs(again->durationSeconds - status->durationSeconds) > 0.001) __builtin_trap();
    again->durationSeconds = status->durationSeconds;
    if (*again != *status) __builtin_trap();
    return 0;
}
