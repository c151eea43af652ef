// quillary-agent: keeps the mail client's signatures in step with the signature server.

#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop/AgentRunner.h"
#include "platform/Bundle.h"
#include "platform/SingleInstanceLock.h"

#ifdef QUILLARY_HAVE_QT
#include "desktop/qt/QtShellEntry.h"
#endif

namespace {

constexpr int kExitUsage = 64;

void printUsage(std::FILE* out) {
    std::fputs(
        "Usage: quillary-agent [--headless] [--once] [--help] [--version]\n"
        "\n"
        "Keeps the mail client's signatures in step with the signature server.\n"
        "\n"
        "  --headless  run without a window system: the menu lives in memory and alerts\n"
        "              are written to standard error\n"
        "  --once      run the first update, then exit: 0 success, 1 failure,\n"
        "              2 nothing assigned to the address, 3 unusable configuration,\n"
        "              4 another agent is already running for this user\n"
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

#ifdef QUILLARY_HAVE_QT
bool displayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// The Qt shell's entry point from its module; null (with the reason on standard error) when the
// module cannot be loaded.
QuillaryQtShellMain loadQtShell() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    const auto module =
        (executable.parent_path() / QUILLARY_QT_SHELL_RELATIVE_PATH).lexically_normal();
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "quillary-agent: cannot load the desktop shell: %s\n", ::dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<QuillaryQtShellMain>(::dlsym(handle, "quillary_qt_shell_main"));
    if (entry == nullptr)
        std::fprintf(stderr, "quillary-agent: the desktop shell has no entry point: %s\n",
                     ::dlerror());
    return entry;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // A child that stops reading a pipe must not end the agent: writes report EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
    Options options;
    if (!parse(argc, argv, options)) {
        printUsage(stderr);
        return kExitUsage;
    }
    if (options.help) {
        printUsage(stdout);
        return 0;
    }
    if (options.version) {
        quillary::platform::Bundle bundle(quillary::platform::Bundle::locateMain());
        std::string name = bundle.name().empty() ? "Quillary Agent" : bundle.name();
        std::string version =
            bundle.shortVersion().empty() ? QUILLARY_VERSION : bundle.shortVersion();
        std::printf("%s %s (%s)\n", name.c_str(), version.c_str(),
                    bundle.version().empty() ? QUILLARY_VERSION : bundle.version().c_str());
        return 0;
    }
    // One agent per user; the lock lives as long as this process.
    const quillary::platform::SingleInstanceLock instance;
    if (auto status = quillary::desktop::refuseSecondAgent(instance, options.once)) return *status;

    if (!options.headless) {
#ifdef QUILLARY_HAVE_QT
        if (!displayAvailable()) {
            std::fputs("quillary-agent: no display available; running headless\n", stderr);
        } else if (auto shell = loadQtShell()) {
            return shell(argc, argv, options.once ? 1 : 0);
        } else {
            std::fputs("quillary-agent: running headless\n", stderr);
        }
#else
        std::fputs("quillary-agent: no desktop shell in this build; running headless\n", stderr);
#endif
    }
    quillary::desktop::AgentContext context;
    return quillary::desktop::runHeadless(context, options.once);
}
