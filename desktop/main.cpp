// quillary-agent: keeps the mail client's signatures in step with the signature server.

#include <cstdio>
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

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitFatal = 70;

void printUsage(std::FILE* out) {
    std::fputs(
        "Usage: quillary-agent [--headless] [--help] [--version]\n"
        "\n"
        "Keeps the mail client's signatures in step with the signature server.\n"
        "\n"
        "  --headless  run without a window system: the menu lives in memory and alerts\n"
        "              are written to standard error\n"
        "  --help      show this text\n"
        "  --version   show the version\n"
        "\n"
        "Environment: HOME, QUILLARY_MACHINE_LIBRARY, QUILLARY_BUNDLE, QUILLARY_MAILSTORE.\n",
        out);
}

struct Options {
    bool headless = false;
    bool help = false;
    bool version = false;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--headless") {
            options.headless = true;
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

int runHeadless(const quillary::platform::Bundle& bundle) {
    using namespace quillary;
    platform::UserDefaults defaults(platform::UserDefaults::standardPath(bundle),
                                    [](const std::string& warning) { log(warning); });
    setSharedConfigSources(ConfigSources::fromPlatform(bundle.name(), &defaults));

    platform::EventLoop loop;
    loop.handleTerminationSignals();
    desktop::HeadlessDesktop desktop([&loop] { loop.quit(); });
    platform::LinuxAccessibility accessibility;
    platform::LinuxSystemInfo system;
    platform::PosixProcessLauncher processes;
    platform::XdgAutostartItem loginItem(bundle.name(), {"quillary-agent"});
    platform::Platform platform{bundle, defaults, loop, accessibility, desktop, desktop, system,
                                processes, loginItem};
    BundleScriptObjectProvider scripts(bundle, processes);
    try {
        AppDelegate app(platform, scripts);
        app.applicationDidFinishLaunching();
        loop.run();
        app.applicationWillTerminate();
    } catch (const FatalStartupError& error) {
        log(std::string("Fatal error: ") + error.what());
        std::fprintf(stderr, "quillary-agent: fatal error: %s\n", error.what());
        return kExitFatal;
    }
    return 0;
}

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
    quillary::platform::Bundle bundle(quillary::platform::Bundle::locateMain());
    if (options.version) {
        std::string name = bundle.name().empty() ? "Quillary Agent" : bundle.name();
        std::string version = bundle.shortVersion().empty() ? QUILLARY_VERSION : bundle.shortVersion();
        std::printf("%s %s (%s)\n", name.c_str(), version.c_str(),
                    bundle.version().empty() ? QUILLARY_VERSION : bundle.version().c_str());
        return 0;
    }
    if (!options.headless)
        std::fputs("quillary-agent: no desktop shell in this build; running headless\n", stderr);
    return runHeadless(bundle);
}
