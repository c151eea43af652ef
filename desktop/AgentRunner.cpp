#include "desktop/AgentRunner.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "admin/AgentState.h"
#include "admin/DryRun.h"
#include "admin/UpdateRequestChannel.h"
#include "admin/UpdateStatus.h"
#include "agent/AppDelegate.h"
#include "desktop/RestartWatch.h"
#include "desktop/headless/HeadlessDesktop.h"
#include "mailclient/ScriptObjectWire.h"
#include "outlook/BundleScriptObjectProvider.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "platform/Termination.h"
#include "platform/linux/ConnectivityWatch.h"
#include "platform/linux/EventLoop.h"
#include "platform/linux/FileWatch.h"
#include "platform/linux/LinuxAccessibility.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "platform/linux/XdgAutostartItem.h"
#include "settings/Config.h"
#include "settings/Log.h"
#include "settings/SettingsKeys.h"

namespace quillary::desktop {

namespace {
constexpr int kExitFatal = 70;

std::string executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("quillary-agent") : path.string();
}

// The shared libraries beside the one this code is in: the agent's private library folder.
std::vector<std::filesystem::path> privateLibraries() {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&executablePath), &self) == 0 ||
        self.dli_fname == nullptr)
        return {};
    const auto folder = std::filesystem::path(self.dli_fname).parent_path();
    // Only a folder of the agent's own: a build linked statically would watch the system's.
    if (folder.filename() != "quillary-agent") return {};
    std::vector<std::filesystem::path> libraries;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".so") libraries.push_back(entry.path());
    std::sort(libraries.begin(), libraries.end());
    return libraries;
}

// How long the listener waits for the main queue to take an update request. Only an update
// that is busy in the mail client keeps the main thread that long, and it would refuse anyway.
constexpr auto kRequestAnswerLimit = std::chrono::seconds(5);

// Runs `take` on the main queue and returns its answer (empty: taken, else why not); when the
// queue does not get to it in time, or the loop has stopped (`closing`), the request is dropped
// and refused.
std::string askForUpdate(platform::MainQueue& queue, const std::atomic<bool>& closing,
                         std::function<std::string()> take) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<std::string> text;
        bool abandoned = false;
    };
    auto answer = std::make_shared<Answer>();
    queue.post([answer, take = std::move(take)] {
        std::unique_lock lock(answer->mutex);
        if (answer->abandoned) return;
        lock.unlock();
        std::string text = take();
        lock.lock();
        answer->text = std::move(text);
        answer->ready.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    const auto deadline = std::chrono::steady_clock::now() + kRequestAnswerLimit;
    // In slices, so that an agent that is ending is not held up by the wait.
    while (!answer->text && !closing && std::chrono::steady_clock::now() < deadline)
        answer->ready.wait_for(lock, std::chrono::milliseconds(50));
    if (answer->text) return *answer->text;
    answer->abandoned = true;
    return closing ? "the agent is ending; this update is not started"
                   : "the agent is busy with an update; this update is not started";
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
    : defaults(
          platform::UserDefaults::standardPath(bundle),
          [](const std::string& warning) { log(warning); }, platform::terminationRequested) {
    setSharedConfigSources(ConfigSources::fromPlatform(bundle.name(), &defaults));
    platform::setFileWarningSink([](const std::string& warning) { log(warning); });
}

namespace {
// What ends the agent on its own accord: a restart or a quit, asked for or caused by a change,
// carried out once no update runs.
struct PendingStop {
    bool restart = false;
    std::string reason;
};

// The files whose change restarts a running agent: the settings files looked for, the program,
// its private libraries (the folder of the one this code is in) and the bundle's Info.plist and
// script object.
std::unique_ptr<RestartWatch> watchForRestart(const platform::Bundle& bundle,
                                              const std::filesystem::path& program,
                                              RestartWatch::Handler onChange) {
    std::vector<std::filesystem::path> candidates;
    for (const auto& candidate :
         settingsFileCandidates(ConfigSources::fromPlatform(bundle.name(), nullptr)))
        candidates.push_back(candidate.path);
    std::vector<std::filesystem::path> bundleFiles{bundle.root() / "Info.plist"};
    if (auto script = bundle.resourcePath(scriptwire::kScriptObjectName))
        bundleFiles.push_back(*script);
    auto watch = std::make_unique<RestartWatch>(RestartWatch::settingsFilesLookedFor(candidates),
                                                program, privateLibraries(), std::move(bundleFiles),
                                                std::move(onChange));
    if (!watch->watching())
        log("Warning: cannot watch the settings files and the agent's program (" +
            watch->error().describe() + "); changes reach this agent when it next starts");
    return watch;
}

// How long a program that does not run yet (a copy in progress) is given before the restart is
// tried again.
constexpr auto kRestartRetry = platform::MainQueue::Seconds(30);
// How long the new program may take to say its version.
constexpr auto kProgramProbeLimit = platform::MainQueue::Seconds(10);

// Why `program` cannot take over: it is asked for its version first, so that a half-written
// copy, a truncated file or a missing library leaves this agent running. Empty when it runs.
std::string whyProgramCannotRun(platform::ProcessLauncher& processes,
                                const std::filesystem::path& program) {
    auto ran = processes.run({program, {"--version"}}, "", kProgramProbeLimit);
    if (!ran) return ran.error().describe();
    if (ran->timedOut) return program.string() + " did not say its version in time";
    if (ran->exitStatus != 0)
        return program.string() + (ran->exitStatus < 0
                                       ? " was killed by a signal"
                                       : " ended with status " + std::to_string(ran->exitStatus));
    return {};
}

// How far a restarted agent's first update is spread: AppDelegate::kRestartSpreadSeconds, or
// what QUILLARY_RESTART_SPREAD_SECONDS says (0 to that, for tests and small sites).
double restartSpreadSeconds() {
    const char* value = std::getenv("QUILLARY_RESTART_SPREAD_SECONDS");
    if (value == nullptr || *value == '\0') return AppDelegate::kRestartSpreadSeconds;
    char* end = nullptr;
    const double seconds = std::strtod(value, &end);
    if (*end != '\0' || !(seconds >= 0)) return AppDelegate::kRestartSpreadSeconds;
    return std::min(seconds, AppDelegate::kRestartSpreadSeconds);
}

// Whether this process was started by an agent that restarted; the mark goes, so that nothing
// the agent starts inherits it.
bool takeRestartMark() {
    const bool restarted = std::getenv(kRestartedVariable) != nullptr;
    ::unsetenv(kRestartedVariable);
    return restarted;
}
}  // namespace

namespace {

// When the agent ends on its own accord: a restart or a quit, asked for or caused by a change of
// its files, carried out once no update runs; a restart waits until the new program runs.
class AgentStops {
  public:
    AgentStops(AppDelegate& app, Backend& backend, platform::ProcessLauncher& processes,
               const platform::Bundle& bundle, std::string program)
        : app_(app),
          backend_(backend),
          processes_(processes),
          bundle_(bundle),
          program_(std::move(program)) {}

    // Asks for a restart (else a quit) for `reason`; a quit outranks a restart that waits.
    void stopWhenIdle(bool restart, const std::string& reason) {
        if (stopped_) return;
        if (!pending_ || !restart) pending_ = PendingStop{restart, reason};
        // Nobody may be there to dismiss an automatic update's failure alert.
        if (app_.isUpdateInProgress() && !app_.closeAutomaticUpdateAlert(reason))
            log(std::string(restart ? "Restarting" : "Quitting") +
                " once the update under way has ended: " + reason);
        stopIfIdle();
    }

    // Ends the loop for the pending stop once no update runs; queued behind the deployment-log
    // send of an update that has just ended, which must still go out.
    void stopIfIdle() {
        if (!pending_ || stopped_ || app_.isUpdateInProgress()) return;
        std::error_code error;
        if (pending_->restart && !std::filesystem::exists(program_, error)) {
            // Nothing to start afresh: the package was removed, so the agent ends.
            pending_ = PendingStop{
                false, "the agent's program " + program_ + " is gone (the package was removed)"};
        }
        if (pending_->restart) {
            // An agent that cannot run its successor keeps running and tries again.
            if (const auto why = whyProgramCannotRun(processes_, program_); !why.empty()) {
                log("Warning: cannot restart yet (" + pending_->reason + "): " + why +
                    "; this agent keeps running and tries again in " +
                    std::to_string(static_cast<int>(kRestartRetry.count())) + " seconds");
                const std::string reason = pending_->reason;
                pending_.reset();
                // What is there now is the new baseline: a further change restarts at once.
                watch();
                backend_.queue.postAfter(kRestartRetry,
                                         [this, reason] { stopWhenIdle(true, reason); });
                return;
            }
        }
        stopped_ = true;
        log((pending_->restart ? "Restarting: " : "Quitting: ") + pending_->reason);
        backend_.queue.post([this] { backend_.services.terminate(); });
    }

    // Watches the agent's files, from what is there now; a change restarts it.
    void watch() {
        watch_.reset();
        watch_ = watchForRestart(bundle_, program_, [this](const std::string& reason) {
            backend_.queue.post([this, reason] { stopWhenIdle(true, reason); });
        });
    }
    void unwatch() { watch_.reset(); }

    // Whether the loop ended for a restart.
    bool restarting() const { return pending_ && pending_->restart && stopped_; }

  private:
    AppDelegate& app_;
    Backend& backend_;
    platform::ProcessLauncher& processes_;
    const platform::Bundle& bundle_;
    const std::string program_;
    std::optional<PendingStop> pending_;
    bool stopped_ = false;
    std::unique_ptr<RestartWatch> watch_;
};

// `--update-now`, `--restart` and `--quit` from a script: each request arrives on the listener's
// thread and is carried out on the main queue. An update request is answered once the main queue
// has started the update or refused it, so the client learns which.
admin::UpdateRequestListener::RequestHandler requestsFor(Backend& backend,
                                                         const std::atomic<bool>& closing,
                                                         AppDelegate& app, AgentStops& stops) {
    return [&backend, &closing, &app, &stops](admin::AgentRequest request) -> std::string {
        if (request != admin::AgentRequest::update) {
            const bool restart = request == admin::AgentRequest::restart;
            backend.queue.post([&stops, restart] {
                stops.stopWhenIdle(restart,
                                   restart ? "asked to by --restart" : "asked to by --quit");
            });
            return {};
        }
        return askForUpdate(backend.queue, closing, [&app]() -> std::string {
            if (app.currentUpdate() && app.currentUpdate()->isShowingAlert())
                return "the failure alert of the last update is still open; this update is not "
                       "started";
            if (app.isUpdateInProgress())
                return "an update is still waiting for the signature server; this update is not "
                       "started";
            app.updateSignatures(UpdateTrigger::trigger);
            return {};
        });
    };
}

}  // namespace

int runAgent(AgentContext& context, Backend& backend, bool once) {
    platform::LinuxAccessibility accessibility;
    platform::LinuxSystemInfo system;
    platform::PosixProcessLauncher processes;
    platform::XdgAutostartItem loginItem(context.bundle.name(), {executablePath()});
    platform::Platform platform{context.bundle, context.defaults, backend.queue,
                                accessibility,  backend.services, backend.ui,
                                system,         processes,        loginItem};
    // Both read the settings without logging how they were found: the start-up entries say
    // that in their place, and the script object may be started before them.
    BundleScriptObjectProvider scripts(context.bundle, processes,
                                       BundleScriptObjectProvider::kDefaultTimeout,
                                       BundleScriptObjectProvider::chooseBySettings(
                                           []() -> const Config& { return peekSharedConfig(); }));
    // The sandbox store the agent makes answers the address it asks for as its account.
    scripts.sandboxAccount = [] { return peekSharedConfig().get<ConfigKey::UserEmailAddress>(); };
    int status = 0;
    bool finished = false;
    std::atomic<bool> closing = false;  // the loop has stopped: requests are no longer taken
    const bool restarted = takeRestartMark();
    // The first update asks the mail client for its version and account before the server:
    // its script object starts while the agent starts. A restarted agent's first update waits.
    if (!restarted) scripts.startAhead();
    // As it was named at start: once an upgrade has replaced it, /proc/self/exe names the old
    // file, deleted.
    const std::string program = executablePath();
    try {
        AppDelegate app(platform, scripts);
        // Agents restarted by one push or upgrade do not all ask the server in the same moment.
        if (restarted) app.firstUpdateDelay = restartSpreadSeconds() * app.random();
        AgentStops stops(app, backend, processes, context.bundle, program);
        app.onUpdateFinished = [&](const UpdateResult& result) {
            // An update that never reached the mail client leaves no program waiting.
            scripts.dropAhead();
            if (result.outcome == UpdateOutcome::refused) return;
            admin::recordUpdateStatus(result);
            if (!once) {
                const auto retry = app.nextRetry();
                admin::recordAgentState(retry ? "waitingForRetry" : "idle", retry);
            }
            stops.stopIfIdle();
            if (!once || finished) return;
            finished = true;
            status = result.exitStatus();
            backend.queue.post([&backend] { backend.services.terminate(); });
        };
        // Destroyed before the agent it reaches.
        const admin::UpdateRequestListener requests(admin::updateRequestSocketPath(),
                                                    requestsFor(backend, closing, app, stops));
        if (!requests.listening())
            log("Warning: cannot listen for update requests (" + requests.error().describe() +
                "); --update-now cannot reach this agent");
        // A --once agent ends with its update anyway.
        if (!once) stops.watch();
        // Failed updates are tried again, and the network coming up or a resume runs one soon.
        app.retriesFailedUpdates = !once;
        app.onAlertChanged = [once](bool shown) {
            if (!once) admin::recordAgentState(shown ? "alert" : "idle");
        };
        std::unique_ptr<platform::ConnectivityWatch> connectivity;
        if (!once) {
            connectivity = std::make_unique<platform::ConnectivityWatch>(
                [&backend, &app](const std::string& why) {
                    backend.queue.post([&app, why] { app.connectivityRegained(why); });
                });
            if (!connectivity->watching())
                log("Warning: " + connectivity->error().describe() +
                    "; a failed update is tried again on its own schedule only");
        }
        app.applicationDidFinishLaunching();
        backend.run();
        closing = true;
        stops.unwatch();
        connectivity.reset();
        // Ended (by a signal) before the update had: that update did not succeed.
        if (once && !finished) status = exitStatus(UpdateOutcome::failure);
        // A signal that came while the restart waited ends the agent for good.
        if (stops.restarting() && !platform::terminationRequested()) status = kExitRestart;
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

namespace quillary::desktop {

std::optional<int> waitForSettingsFile(const platform::Bundle& bundle) {
    std::vector<std::filesystem::path> candidates;
    for (const auto& candidate :
         settingsFileCandidates(ConfigSources::fromPlatform(bundle.name(), nullptr)))
        candidates.push_back(candidate.path);
    platform::installTerminationHandlers();
    platform::FileWatch watch(candidates);
    for (const auto& file : candidates) {
        std::error_code error;
        // A file there, readable or not, is the administrator's: the agent starts as usual.
        if (std::filesystem::exists(file, error) || error) return std::nullopt;
    }
    if (!watch.ok()) {
        log("Warning: no settings file exists yet and the settings folders cannot be watched (" +
            watch.error().describe() + "); starting without settings");
        return std::nullopt;
    }
    log("Warning: no settings file exists yet; the agent waits for one before it starts "
        "(--autostart)");
    admin::recordAgentState("waitingForSettings");
    // Only the three files' appearance counts; the wait ends at once on a termination request.
    while (auto change = watch.waitForChange(platform::terminationWaitFd())) {
        if (change->exists) return std::nullopt;
    }
    if (!platform::terminationRequested()) return std::nullopt;
    log("Exiting");
    return 0;
}

int reexecute(const std::vector<std::string>& programs, char** argv) {
    ::setenv(kRestartedVariable, "1", 1);
    std::string failures;
    for (const auto& program : programs) {
        ::execv(program.c_str(), argv);
        failures += (failures.empty() ? "" : "; ") + program + ": " + std::strerror(errno);
    }
    if (programs.empty()) failures = "the agent's program is not known";
    // The program was checked before the old agent ended, so this is a race with an upgrade:
    // the old image still runs, and its watch restarts it again once the files settle.
    log("Warning: cannot restart into the new program (" + failures +
        "); starting the program that ran before");
    ::execv("/proc/self/exe", argv);
    failures += std::string("; /proc/self/exe: ") + std::strerror(errno);
    log("Fatal error: cannot restart: " + failures);
    std::fprintf(stderr, "quillary-agent: cannot restart: %s\n", failures.c_str());
    return kExitFatal;
}

}  // namespace quillary::desktop
