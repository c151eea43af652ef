#pragma once

#include <chrono>
#include <memory>

#include "outlook/ScriptObjectProvider.h"
#include "outlook/ScriptProcess.h"
#include "platform/Bundle.h"
#include "platform/Processes.h"

namespace quillary {

/// The real provider: the script object is the program "OutlookScriptObj" in the bundle, looked
/// up afresh for every instance. A session's script objects share one running program for the
/// session's life; a script object made outside a session has a program of its own.
class BundleScriptObjectProvider final : public ScriptObjectProvider {
  public:
    /// How long one selector may run before the script is killed.
    static constexpr std::chrono::seconds kDefaultTimeout{60};

    /// `bundle` and `launcher` must outlive the provider and its sessions.
    BundleScriptObjectProvider(const platform::Bundle& bundle, platform::ProcessLauncher& launcher,
                               platform::ProcessLauncher::Seconds timeout = kDefaultTimeout);

    /// A script object over the bundle's program; null when the bundle holds no such file.
    std::unique_ptr<AppleScriptProtocol> makeScriptObject() override;

    /// A provider over the same bundle whose script objects share one running program.
    std::unique_ptr<ScriptObjectProvider> openSession() override;

  private:
    BundleScriptObjectProvider(const platform::Bundle& bundle, platform::ProcessLauncher& launcher,
                               platform::ProcessLauncher::Seconds timeout,
                               std::shared_ptr<ScriptProcess> shared);

    const platform::Bundle& bundle_;
    platform::ProcessLauncher& launcher_;
    platform::ProcessLauncher::Seconds timeout_;
    std::shared_ptr<ScriptProcess> shared_;  // null outside a session
};

}  // namespace quillary
