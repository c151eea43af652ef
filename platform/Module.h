#pragma once

#include "platform/Error.h"

namespace quillary::platform {

/// The address of `symbol` in the module `fileName` that lies beside the shared library holding
/// `anchor` (the agent's private library folder). The module is loaded on the first call and
/// kept for the process. Fails, with the loader's text, when the module or the symbol cannot
/// be found.
Result<void*> moduleEntry(const void* anchor, const char* fileName, const char* symbol);

}  // namespace quillary::platform
