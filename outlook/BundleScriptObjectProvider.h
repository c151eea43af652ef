#pragma once

#include <chrono>
#include <memory>

#include "outlook/ScriptObjectProvider.h"
#include "platform/Bundle.h"
#include "platform/Processes.h"

namespace quillary {

/// The real provider: the script object is the program "OutlookScriptObj" in the bundle, looked
/// up afresh for every instance and run through a ProcessScriptObject.
class BundleScriptObjectProvider final : public ScriptObjectProvider {
  public:
    /// How long one selector may run before the script is killed.
    static constexpr std::chrono::seconds kDefaultTimeout{60};

    /// `bundle` and `launcher` must outlive the provider.
    BundleScriptObjectProvider(const platform::Bundle& bundle, platform::ProcessLauncher& launcher,
                               platform::ProcessLauncher::Seconds timeout = kDefaultTimeout);

    /// A script object over the bundle's program; null when the bundle holds no such file.
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override;

  private:
    const platform::Bundle& bundle_;
    platform::ProcessLauncher& launcher_;
    platform::ProcessLauncher::Seconds timeout_;
};

}  // namespace quillary
