#pragma once

namespace quillary::platform {

/// Hands the memory that the allocator keeps for reuse but no longer holds anything back to the
/// operating system, so a process that has just released a large answer goes back to its idle
/// size. Does nothing where the allocator offers no such call. Never fails.
void returnFreedMemory();

}  // namespace quillary::platform
