#pragma once

#include <filesystem>

namespace quillary::mailclient::evolution {

/// What the store must know of the session before it picks a way to Evolution's sources.
class SessionBus {
  public:
    /// Whether the session has a bus to reach: $DBUS_SESSION_BUS_ADDRESS is set, or
    /// $XDG_RUNTIME_DIR/bus exists. A bus is never launched for the asking: one started here
    /// would start a second registry beside one that serves the user on another bus.
    static bool available();

    /// Whether an evolution-source-registry of this user runs for the configuration folder
    /// `configFolder` (judged by the HOME and XDG_CONFIG_HOME it was started with; one whose
    /// environment cannot be read counts as running for it). Never fails.
    static bool registryRunsFor(const std::filesystem::path& configFolder);
};

}  // namespace quillary::mailclient::evolution
