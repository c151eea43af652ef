#pragma once

namespace quillary::platform {

/// Makes `handler` the handler of SIGTERM and SIGINT (restarting interrupted calls).
void handleTerminationSignalsWith(void (*handler)(int));

}  // namespace quillary::platform
