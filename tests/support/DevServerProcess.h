#pragma once

#include <filesystem>
#include <memory>

#include "tests/support/ChildProcess.h"

namespace quillary::testing {

/// The built quillary-devserver on a free loopback port, answering from `data` (empty: its
/// default, the samples beside it) and storing the
/// deployment logs it receives in `reports`; its output goes to files in `folder`. Killed when
/// the object goes.
class DevServerProcess {
  public:
    DevServerProcess(const std::filesystem::path& binary, const std::filesystem::path& data,
                     const std::filesystem::path& reports, const std::filesystem::path& folder);

    /// The port it listens on; 0 when it did not say so within ten seconds (a test failure is
    /// recorded then, with what it wrote on standard error).
    int port() const { return port_; }

  private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

}  // namespace quillary::testing
