// quillary-agent: keeps the mail client's signatures in step with the signature server.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <cstring>
#include <string>
#include <string_view>

#include "agent/AppDelegate.h"
#include "desktop/headless/HeadlessDesktop.h"
#include "outlook/BundleScriptObjectProvider.h"
#include "platform/Bundle.h"
#include "platform/Platform.h"
#include "platform/linux/EventLoop.h"
#include "platform/linux/LinuxAccessibility.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/PosixProcessLauncher.h"
#include "platform/linux/XdgAutostartItem.h"
#include "settings/Config.h"
#include "settings/Log.h"

#ifdef QUILLARY_HAVE_QT
#include <QApplication>

#include "desktop/qt/QtDesktop.h"
#endif

namespace {

using namespace quillary;

constexpr int kExitUsage = 64;
constexpr int kExitFatal = 70;

void printUsage(std::FILE* out) {
    std::fputs(
        "Usage: quillary-agent [--headless] [--once] [--help] [--version]\n"
        "\n"
        "Keeps the mail client's signatures in step with the signature server.\n"
        "\n"
        "  --headless  run without a window system: the menu lives in memory and alerts\n"
        "              are written to standard error\n"
        "  --once      run the first update, then exit: 0 success, 1 failure,\n"
        "              2 nothing assigned to the address, 3 unusable configuration\n"
        "  --help      show this text\n"
        "  --version   show the version\n"
        "\n"
        "Environment: HOME, QUILLARY_MACHINE_LIBRARY, QUILLARY_BUNDLE, QUILLARY_MAILSTORE.\n",
        out);
}

struct Options {
    bool headless = false;
    bool once = false;
    bool help = false;
    bool version = false;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--once") {
            options.once = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            std::fprintf(stderr, "quillary-agent: unknown option %s\n", argv[i]);
            return false;
        }
    }
    return true;
}

int exitCode(UpdateOutcome outcome) {
    switch (outcome) {
        case UpdateOutcome::success:
            return 0;
        case UpdateOutcome::nothingAssigned:
            return 2;
        case UpdateOutcome::unusableConfiguration:
            return 3;
        case UpdateOutcome::failure:
        case UpdateOutcome::refused:
            break;
    }
    return 1;
}

// What a desktop backend hands the agent: its main queue, its user interface and services, and
// its loop.
struct Backend {
    platform::MainQueue& queue;
    platform::DesktopUi& ui;
    platform::DesktopServices& services;
    std::function<void()> run;
};

std::string executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("quillary-agent") : path.string();
}

int runAgent(const platform::Bundle& bundle, platform::UserDefaults& defaults, Backend& backend,
             bool once) {
    platform::LinuxAccessibility accessibility;
    platform::LinuxSystemInfo system;
    platform::PosixProcessLauncher processes;
    platform::XdgAutostartItem loginItem(bundle.name(), {executablePath()});
    platform::Platform platform{bundle,  defaults, backend.queue, accessibility, backend.services,
                                backend.ui, system, processes, loginItem};
    BundleScriptObjectProvider scripts(bundle, processes);
    int status = 0;
    bool finished = false;
    try {
        AppDelegate app(platform, scripts);
        if (once) {
            app.onUpdateFinished = [&](UpdateOutcome outcome) {
                if (outcome == UpdateOutcome::refused || finished) return;
                finished = true;
                status = exitCode(outcome);
                // Queued behind the deployment-log send, which must still go out.
                backend.queue.post([&backend] { backend.services.terminate(); });
            };
        }
        app.applicationDidFinishLaunching();
        backend.run();
        app.applicationWillTerminate();
    } catch (const FatalStartupError& error) {
        log(std::string("Fatal error: ") + error.what());
        std::fprintf(stderr, "quillary-agent: fatal error: %s\n", error.what());
        return kExitFatal;
    }
    return status;
}

int runHeadless(const platform::Bundle& bundle, platform::UserDefaults& defaults, bool once) {
    platform::EventLoop loop;
    loop.handleTerminationSignals();
    desktop::HeadlessDesktop desktop([&loop] { loop.quit(); });
    Backend backend{loop, desktop, desktop, [&loop] { loop.run(); }};
    return runAgent(bundle, defaults, backend, once);
}

#ifdef QUILLARY_HAVE_QT
int runQt(int argc, char** argv, const platform::Bundle& bundle, platform::UserDefaults& defaults,
          bool once) {
    QApplication application(argc, argv);
    desktop::QtDesktop desktop(bundle);
    desktop.handleTerminationSignals();
    Backend backend{desktop.mainQueue(), desktop.ui(), desktop.services(), [&desktop] { desktop.run(); }};
    return runAgent(bundle, defaults, backend, once);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        printUsage(stderr);
        return kExitUsage;
    }
    if (options.help) {
        printUsage(stdout);
        return 0;
    }
    platform::Bundle bundle(platform::Bundle::locateMain());
    if (options.version) {
        std::string name = bundle.name().empty() ? "Quillary Agent" : bundle.name();
        std::string version = bundle.shortVersion().empty() ? QUILLARY_VERSION : bundle.shortVersion();
        std::printf("%s %s (%s)\n", name.c_str(), version.c_str(),
                    bundle.version().empty() ? QUILLARY_VERSION : bundle.version().c_str());
        return 0;
    }
    platform::UserDefaults defaults(platform::UserDefaults::standardPath(bundle),
                                    [](const std::string& warning) { log(warning); });
    setSharedConfigSources(ConfigSources::fromPlatform(bundle.name(), &defaults));
    if (!options.headless) {
#ifdef QUILLARY_HAVE_QT
        if (desktop::qtDisplayAvailable()) return runQt(argc, argv, bundle, defaults, options.once);
        std::fputs("quillary-agent: no display available; running headless\n", stderr);
#else
        std::fputs("quillary-agent: no desktop shell in this build; running headless\n", stderr);
#endif
    }
    return runHeadless(bundle, defaults, options.once);
}
