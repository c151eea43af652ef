#pragma once

#include <optional>
#include <string>

namespace quillary::platform {

/// Facts about the machine and the user for the start-up banner.
class SystemInfo {
  public:
    virtual ~SystemInfo() = default;

    /// The operating system's name and version as shown to people: on macOS "macOS " + the
    /// system's version text, on Linux the distribution's own name and version. Never empty.
    virtual std::string operatingSystemText() = 0;

    /// The user's login name; empty when it cannot be told.
    virtual std::string loginName() = 0;

    /// The computer's name as shown to people; nothing when unavailable.
    virtual std::optional<std::string> computerName() = 0;
};

}  // namespace quillary::platform
