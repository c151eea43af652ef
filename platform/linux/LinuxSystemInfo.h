#pragma once

#include "platform/SystemInfo.h"

namespace quillary::platform {

/// System facts on Linux: /etc/os-release, the password database and the host name.
class LinuxSystemInfo final : public SystemInfo {
  public:
    std::string operatingSystemText() override;
    std::string loginName() override;
    std::optional<std::string> computerName() override;
};

/// The PRETTY_NAME of an os-release text (or NAME + VERSION), unquoted; empty when neither.
std::string prettyNameFromOsRelease(const std::string& osRelease);

}  // namespace quillary::platform
