#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "launchd/LaunchError.h"
#include "launchd/PropertyListForm.h"
#include "platform/PropertyList.h"

namespace quillary::launchd {

/// The value of a job's "HardResourceLimits" or "SoftResourceLimits" key: nine optional limits.
/// A plain value: copies are independent.
struct ResourceLimits {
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

    bool operator==(const ResourceLimits&) const = default;
};

/// The dictionary of the limits that are present. Never fails.
platform::PlistValue toPropertyList(const ResourceLimits& limits);

/// Reads any subset of the nine keys; a value that is not a dictionary, or a present key that
/// is not an integer, is a decoding error at `where`. Other keys are ignored.
template <>
std::expected<ResourceLimits, LaunchError> fromPropertyList<ResourceLimits>(
    const platform::PlistValue& value, std::string_view where);

}  // namespace quillary::launchd
