#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "launchd/LaunchError.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// The value of a job's "HardResourceLimits" or "SoftResourceLimits" key: nine optional limits.
/// A reference record: hold it by shared_ptr.
class ResourceLimits {
  public:
    using Limit = std::optional<std::int64_t>;

    /// Limits given in the order of the fields; each defaults to absent. Never fails.
    explicit ResourceLimits(Limit cpu = {}, Limit core = {}, Limit data = {}, Limit fileSize = {},
                            Limit memoryLock = {}, Limit numberOfFiles = {},
                            Limit numberOfProcesses = {}, Limit residentSetSize = {},
                            Limit stack = {})
        : cpu(cpu),
          core(core),
          data(data),
          fileSize(fileSize),
          memoryLock(memoryLock),
          numberOfFiles(numberOfFiles),
          numberOfProcesses(numberOfProcesses),
          residentSetSize(residentSetSize),
          stack(stack) {}

    Limit cpu;                // "CPU"
    Limit core;               // "Core"
    Limit data;               // "Data"
    Limit fileSize;           // "FileSize"
    Limit memoryLock;         // "MemoryLock"
    Limit numberOfFiles;      // "NumberOfFiles"
    Limit numberOfProcesses;  // "NumberOfProcesses"
    Limit residentSetSize;    // "ResidentSetSize"
    Limit stack;              // "Stack"

    /// The dictionary of the limits that are present. Never fails.
    platform::PlistValue encode() const;

    /// Reads any subset of the nine keys; a value that is not a dictionary, or a present key
    /// that is not an integer, is a decoding error at `where`. Other keys are ignored.
    static std::expected<std::shared_ptr<ResourceLimits>, LaunchError> decode(
        const platform::PlistValue& value, std::string_view where = "ResourceLimits");
};

}  // namespace quillary::launchd
