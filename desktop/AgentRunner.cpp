#include "desktop/AgentRunner.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "admin/DryRun.h"
#include "admin/UpdateRequestChannel.h"
#include "admin/UpdateStatus.h"
#include "agent/AppDelegate.h"
#include "desktop/headless/HeadlessDesktop.h"
#include "outlook/BundleScriptObjectProvider.h"
#include "platform/Platform.h"
#include "platform/linux/EventLoop.h"
#include "platform/linux/LinuxAccessibility.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "platform/linux/XdgAutostartItem.h"
#include "settings/Config.h"
#include "settings/Log.h"

namespace quillary::desktop {

namespace {
constexpr int kExitFatal = 70;

std::string executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("quillary-agent") : path.string();
}
}  // namespace

std::optional<int> refuseSecondAgent(const platform::SingleInstanceLock& lock, bool once) {
    using State = platform::SingleInstanceLock::State;
    switch (lock.state()) {
        case State::held:
            return std::nullopt;
        case State::unavailable:
            log("Warning: cannot take the single-instance lock (" + lock.error().describe() +
                "); running without it");
            return std::nullopt;
        case State::heldByAnother:
            break;
    }
    const std::string pid = lock.holder() ? std::to_string(*lock.holder()) : "unknown";
    const std::string message =
        "Warning: another Quillary Agent is already running for this user (pid " + pid + ")";
    log(message);
    std::fprintf(stderr, "quillary-agent: %s\n", message.c_str());
    return once ? kExitAnotherAgentRunning : 0;
}

AgentContext::AgentContext()
    : defaults(platform::UserDefaults::standardPath(bundle),
               [](const std::string& warning) { log(warning); }) {
    setSharedConfigSources(ConfigSources::fromPlatform(bundle.name(), &defaults));
}

int runAgent(AgentContext& context, Backend& backend, bool once) {
    platform::LinuxAccessibility accessibility;
    platform::LinuxSystemInfo system;
    platform::PosixProcessLauncher processes;
    platform::XdgAutostartItem loginItem(context.bundle.name(), {executablePath()});
    platform::Platform platform{context.bundle, context.defaults, backend.queue,
                                accessibility,  backend.services, backend.ui,
                                system,         processes,        loginItem};
    BundleScriptObjectProvider scripts(context.bundle, processes,
                                       BundleScriptObjectProvider::kDefaultTimeout,
                                       BundleScriptObjectProvider::chooseBySettings(
                                           []() -> const Config& { return sharedConfig(); }));
    int status = 0;
    bool finished = false;
    try {
        AppDelegate app(platform, scripts);
        app.onUpdateFinished = [&](const UpdateResult& result) {
            if (result.outcome == UpdateOutcome::refused) return;
            admin::recordUpdateStatus(result);
            if (!once || finished) return;
            finished = true;
            status = result.exitStatus();
            // Queued behind the deployment-log send, which must still go out.
            backend.queue.post([&backend] { backend.services.terminate(); });
        };
        // `--update-now` from a script: the request arrives on the listener's thread and runs as
        // a timer tick would, on the main queue. Destroyed before the agent it reaches.
        const admin::UpdateRequestListener requests(admin::updateRequestSocketPath(), [&] {
            backend.queue.post([&app] { app.updateSignatures(UpdateTrigger::trigger); });
        });
        if (!requests.listening())
            log("Warning: cannot listen for update requests (" + requests.error().describe() +
                "); --update-now cannot reach this agent");
        app.applicationDidFinishLaunching();
        backend.run();
        // Ended (by a signal) before the update had: that update did not succeed.
        if (once && !finished) status = exitStatus(UpdateOutcome::failure);
        app.applicationWillTerminate();
    } catch (const FatalStartupError& error) {
        log(std::string("Fatal error: ") + error.what());
        std::fprintf(stderr, "quillary-agent: fatal error: %s\n", error.what());
        return kExitFatal;
    }
    return status;
}

namespace {
// The headless backend (an event loop that ends on the termination signals, and the desktop
// that quits it) for the time of `body`.
int onHeadlessBackend(const std::function<int(Backend&)>& body) {
    platform::EventLoop loop;
    loop.handleTerminationSignals();
    HeadlessDesktop desktop([&loop] { loop.quit(); });
    Backend backend{loop, desktop, desktop, [&loop] { loop.run(); }};
    return body(backend);
}
}  // namespace

int runHeadless(AgentContext& context, bool once) {
    return onHeadlessBackend([&](Backend& backend) { return runAgent(context, backend, once); });
}

int runDryRun(bool json, std::FILE* out) {
    return onHeadlessBackend([&](Backend& backend) {
        platform::PosixProcessLauncher processes;
        const admin::DryRunEngine engine{backend.queue, backend.ui, processes, backend.run,
                                         [&backend] { backend.services.terminate(); }};
        return admin::runDryRun(engine, json, out);
    });
}

}  // namespace quillary::desktop
