#include "outlook/BundleScriptObjectProvider.h"

#include "outlook/ProcessScriptObject.h"
#include "outlook/ScriptObjectWire.h"

namespace quillary {

BundleScriptObjectProvider::BundleScriptObjectProvider(const platform::Bundle& bundle,
                                                       platform::ProcessLauncher& launcher,
                                                       platform::ProcessLauncher::Seconds timeout)
    : bundle_(bundle), launcher_(launcher), timeout_(timeout) {}

std::unique_ptr<AppleScriptProtocol> BundleScriptObjectProvider::makeScriptObject() {
    auto program = bundle_.resourcePath(scriptwire::kScriptObjectName);
    if (!program) return nullptr;
    return std::make_unique<ProcessScriptObject>(launcher_, *program, timeout_);
}

}  // namespace quillary
