/*
 * Installs one handler for SIGTERM and SIGINT through sigaction, with no extra signals blocked
 * while it runs.
 */
#include "platform/linux/TerminationSignals.h"

#include <csignal>

namespace quillary::platform {

void handleTerminationSignalsWith(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace quillary::platform
