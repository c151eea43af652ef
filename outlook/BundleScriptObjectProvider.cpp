#include "outlook/BundleScriptObjectProvider.h"

#include "outlook/ProcessScriptObject.h"
#include "outlook/ScriptObjectWire.h"

namespace quillary {

BundleScriptObjectProvider::BundleScriptObjectProvider(const platform::Bundle& bundle,
                                                       platform::ProcessLauncher& launcher,
                                                       platform::ProcessLauncher::Seconds timeout)
    : BundleScriptObjectProvider(bundle, launcher, timeout, nullptr) {}

BundleScriptObjectProvider::BundleScriptObjectProvider(const platform::Bundle& bundle,
                                                       platform::ProcessLauncher& launcher,
                                                       platform::ProcessLauncher::Seconds timeout,
                                                       std::shared_ptr<ScriptProcess> shared)
    : bundle_(bundle), launcher_(launcher), timeout_(timeout), shared_(std::move(shared)) {}

std::unique_ptr<AppleScriptProtocol> BundleScriptObjectProvider::makeScriptObject() {
    auto program = bundle_.resourcePath(scriptwire::kScriptObjectName);
    if (!program) return nullptr;
    auto process = shared_ ? shared_ : std::make_shared<ScriptProcess>(launcher_, timeout_);
    return std::make_unique<ProcessScriptObject>(std::move(process), std::move(*program));
}

std::unique_ptr<ScriptObjectProvider> BundleScriptObjectProvider::openSession() {
    return std::unique_ptr<ScriptObjectProvider>(new BundleScriptObjectProvider(
        bundle_, launcher_, timeout_, std::make_shared<ScriptProcess>(launcher_, timeout_)));
}

}  // namespace quillary
