// quillary-agent: keeps the mail client's signatures in step with the signature server.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "admin/AdminCommands.h"
#include "admin/UpdateStatus.h"
#include "desktop/AgentRunner.h"
#include "platform/Bundle.h"
#include "platform/SingleInstanceLock.h"

#ifdef QUILLARY_HAVE_QT
#include "desktop/qt/QtShellEntry.h"
#endif

namespace {

// main() returns this when parse() rejects the command line. The help text lists the same number,
// so the two have to change together.
constexpr int kExitUsage = 64;

void printUsage(std::FILE* out) {
    std::fputs(
        "Usage: quillary-agent [--headless] [--once] [--autostart]\n"
        "       quillary-agent --check-config [--strict] [--json]\n"
        "       quillary-agent --dry-run [--json]\n"
        "       quillary-agent --status [--json] [--max-age DURATION] [--user NAME]\n"
        "       quillary-agent --update-now | --restart | --quit [--user NAME]\n"
        "       quillary-agent --help | --version\n"
        "\n"
        "Keeps the mail client's signatures in step with the signature server.\n"
        "\n"
        "Options:\n"
        "  --headless      run without a window system: the menu lives in memory and\n"
        "                  alerts are written to standard error\n"
        "  --once          run the first update, then exit with its status\n"
        "  --autostart     as the login's autostart entry starts it: while no settings\n"
        "                  file exists, log one warning and wait for one, then start\n"
        "  --check-config  show the settings files looked for, every setting with its\n"
        "                  value and where it comes from, unknown keys and values that\n"
        "                  fall back to their default; writes nothing, contacts nothing\n"
        "  --strict        with --check-config: fail (status 5) on unknown keys, ignored\n"
        "                  values or warnings\n"
        "  --dry-run       run the update up to the mail client and print what it would\n"
        "                  do; writes nothing, reports nothing (implies --once)\n"
        "  --status        show how this user's last update went, in one line\n"
        "  --max-age DURATION\n"
        "                  with --status: fail (status 7) when the last update\n"
        "                  succeeded longer ago than DURATION: digits and s, m, h or\n"
        "                  d (90m, 2h, 1d)\n"
        "  --user NAME     with --status: that user's status (HOME from the password\n"
        "                  database); the status file is the user's own (0600), so only\n"
        "                  root or the user can read it; with --update-now, --restart or\n"
        "                  --quit: ask that user's agent (as root)\n"
        "  --update-now    ask the agent running for this user to update now, as its\n"
        "                  timer would; refused while another update still waits\n"
        "  --restart       ask the agent running for this user to start afresh (it\n"
        "                  does so itself when its settings file or program changes)\n"
        "  --quit          ask the agent running for this user to end; both wait until\n"
        "                  no update runs\n"
        "  --json          with --check-config, --dry-run or --status: one JSON document\n"
        "                  instead of text\n"
        "  --help          show this text\n"
        "  --version       show the version\n"
        "\n"
        "Exit status:\n"
        "  0   success (--once, --dry-run); an update could run (--check-config); the\n"
        "      last update succeeded (--status); the agent took the request\n"
        "      (--update-now, --restart, --quit)\n"
        "  1   the update failed (--once, --dry-run, --status); the agent was terminated\n"
        "      while it waited for the server's answer (--once; no deployment log is\n"
        "      sent then); the status file cannot be read (--status); the agent refused the "
        "request (an\n"
        "      update still waits) or did not take it, or one runs but does not listen\n"
        "      (--update-now, --restart, --quit); an update would fail to reach the\n"
        "      mail client, such as a Thunderbird profile that cannot be found\n"
        "      (--check-config)\n"
        "  2   nothing is assigned to the address (--once, --dry-run, --status)\n"
        "  3   unusable configuration, such as no server address (--once, --dry-run,\n"
        "      --check-config, --status)\n"
        "  4   another agent is already running for this user (--once); no agent runs\n"
        "      for this user (--update-now, --restart, --quit)\n"
        "  5   the settings hold unknown keys, ignored values or warnings, though an\n"
        "      update could run (--check-config --strict)\n"
        "  6   no update has run yet for the user (--status)\n"
        "  7   the last update succeeded, but longer ago than --max-age (--status)\n"
        "  64  wrong command line; --user names no user (--status)\n"
        "  70  start-up stopped with a fatal error\n"
        "\n"
        "Environment:\n"
        "  HOME                      the user's home; the user's Library is $HOME/Library\n"
        "  QUILLARY_MACHINE_LIBRARY  the machine-wide Library (default /etc)\n"
        "  QUILLARY_BUNDLE           the bundle (default <executable>/../lib/quillary-agent\n"
        "                            when it holds an Info.plist, as in an install, else\n"
        "                            <executable>/../share/quillary-agent, the build tree)\n"
        "  QUILLARY_MAILSTORE        the sandbox mail store of the Linux script object\n"
        "  XDG_CONFIG_HOME           the user's autostart folder is $XDG_CONFIG_HOME/autostart\n"
        "  XDG_CONFIG_DIRS           where the system-wide autostart entry is looked for\n"
        "\n"
        "Files:\n"
        "  settings, the first that exists:\n"
        "    <machine Library>/Corvane/Quillary Agent/Corvane Quillary Agent.plist\n"
        "    <machine Library>/Corvane/Quillary Agent/Corvane Quillary Agent.txt\n"
        "    $HOME/Library/Application Support/Corvane/Quillary Agent/"
        "Corvane Quillary Agent.txt\n"
        "  user defaults: $HOME/Library/Preferences/com.corvane.quillary.agent.plist\n"
        "  log: $HOME/Library/Logs/Corvane Quillary Agent.log (the one before: .log.1)\n"
        "  last update: $HOME/Library/Logs/Corvane Quillary Agent.status.json\n"
        "  one agent per user: $HOME/Library/Application Support/Corvane/"
        "Corvane Quillary Agent.lock\n"
        "  update requests: the same folder's Corvane Quillary Agent.socket\n"
        "  login item: $XDG_CONFIG_HOME/autostart/quillary-agent.desktop; for every user:\n"
        "    /etc/xdg/autostart/quillary-agent.desktop\n"
        "\n"
        "See quillary-agent(1) and docs/settings.md.\n",
        out);
}

// What parse() read from the command line; every switch starts off. For the two options that carry
// a value, an empty maxAge and an empty user stand for "not given", and the checks at the end of
// parse() rely on that.
struct Options {
    bool headless = false;
    bool once = false;
    bool help = false;
    bool version = false;
    bool checkConfig = false;
    bool status = false;
    bool updateNow = false;
    bool restart = false;
    bool quit = false;
    bool autostart = false;
    bool dryRun = false;
    bool json = false;
    bool strict = false;
    std::optional<std::chrono::seconds> maxAge;
    std::string user;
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
        } else if (argument == "--check-config") {
            options.checkConfig = true;
        } else if (argument == "--status") {
            options.status = true;
        } else if (argument == "--dry-run") {
            options.dryRun = true;
        } else if (argument == "--update-now") {
            options.updateNow = true;
        } else if (argument == "--restart") {
            options.restart = true;
        } else if (argument == "--quit") {
            options.quit = true;
        } else if (argument == "--autostart") {
            options.autostart = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--strict") {
            options.strict = true;
        } else if (argument == "--max-age" || argument == "--user") {
            if (i + 1 == argc) {
                std::fprintf(stderr, "quillary-agent: %s needs a value\n", argv[i]);
                return false;
            }
            const std::string_view value = argv[++i];
            if (argument == "--user") {
                options.user = value;
            } else if (!(options.maxAge = quillary::admin::parseMaxAge(value))) {
                std::fprintf(stderr,
                             "quillary-agent: --max-age takes digits and s, m, h or d (90m, 2h, "
                             "1d), not %s\n",
                             argv[i]);
                return false;
            }
        } else {
            std::fprintf(stderr, "quillary-agent: unknown option %s\n", argv[i]);
            return false;
        }
    }
    const int commands = int(options.checkConfig) + int(options.status) + int(options.updateNow) +
                         int(options.dryRun) + int(options.restart) + int(options.quit);
    if (commands > 1) {
        std::fputs(
            "quillary-agent: give one of --check-config, --dry-run, --status, --update-now, "
            "--restart and --quit\n",
            stderr);
        return false;
    }
    if (options.json && !options.checkConfig && !options.status && !options.dryRun) {
        std::fputs("quillary-agent: --json goes with --check-config, --dry-run or --status\n",
                   stderr);
        return false;
    }
    if (options.maxAge && !options.status) {
        std::fputs("quillary-agent: --max-age goes with --status\n", stderr);
        return false;
    }
    if (!options.user.empty() && !options.status && !options.updateNow && !options.restart &&
        !options.quit) {
        std::fputs("quillary-agent: --user goes with --status, --update-now, --restart or --quit\n",
                   stderr);
        return false;
    }
    if (options.strict && !options.checkConfig) {
        std::fputs("quillary-agent: --strict goes with --check-config\n", stderr);
        return false;
    }
    // A dry run is one headless update anyway.
    if (commands > 0 && !options.dryRun &&
        (options.headless || options.once || options.autostart)) {
        std::fputs("quillary-agent: the administrator's commands run no agent\n", stderr);
        return false;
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
    // The module is found relative to the executable's own folder, so the working directory plays
    // no part. lexically_normal() folds any ".." in the text of the path without looking at the
    // disk.
    const auto module =
        (executable.parent_path() / QUILLARY_QT_SHELL_RELATIVE_PATH).lexically_normal();
    // RTLD_NOW resolves the module's undefined functions during loading, so a missing one makes
    // dlopen fail here, where the caller can still run headless, instead of ending the process at
    // a later call. The handle is not closed, because the returned function lives inside the
    // module.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "quillary-agent: cannot load the desktop shell: %s\n", ::dlerror());
        return nullptr;
    }
    // dlsym looks up the exact exported name, so the module has to export this function unmangled,
    // with C linkage.
    auto entry = reinterpret_cast<QuillaryQtShellMain>(::dlsym(handle, "quillary_qt_shell_main"));
    if (entry == nullptr)
        std::fprintf(stderr, "quillary-agent: the desktop shell has no entry point: %s\n",
                     ::dlerror());
    return entry;
}
#endif

}  // namespace

namespace {

// The agent itself, under the single-instance lock `instance` that main holds for the whole run.
int runAgentProcess(int argc, char** argv, const Options& options,
                    const quillary::platform::SingleInstanceLock& instance) {
    if (auto status = quillary::desktop::refuseSecondAgent(instance, options.once)) return *status;
    if (options.autostart) {
        const quillary::platform::Bundle bundle(quillary::platform::Bundle::locateMain());
        if (auto status = quillary::desktop::waitForSettingsFile(bundle)) return *status;
    }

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
        (void)argc;
        (void)argv;
        std::fputs("quillary-agent: no desktop shell in this build; running headless\n", stderr);
#endif
    }
    quillary::desktop::AgentContext context;
    return quillary::desktop::runHeadless(context, options.once);
}

// The programs a restart may execute, first choice first: the path the agent was started as
// (argv[0], found through PATH as the shell found it, made absolute), so that an upgrade that
// points a link elsewhere is followed; then the file that runs, as /proc/self/exe names it now,
// before an upgrade can replace it.
std::vector<std::string> startedPrograms(const char* argv0) {
    std::vector<std::string> programs;
    std::error_code error;
    // The error_code overload leaves the path empty on failure instead of throwing. On Linux the
    // link's text gains " (deleted)" once the file is unlinked, which is why it has to be read
    // this early.
    const auto running = std::filesystem::read_symlink("/proc/self/exe", error);
    // argv[0] may be missing, and building a std::string from a null pointer is undefined.
    const std::string name = argv0 == nullptr ? "" : argv0;
    std::filesystem::path invoked;
    // A name with a slash is not searched for in PATH, just as in a shell. Making it absolute now
    // ties it to the present working directory, so a later change of directory cannot alter its
    // meaning.
    if (name.find('/') != std::string::npos) {
        invoked = std::filesystem::absolute(name, error);
    } else if (const char* path = std::getenv("PATH"); path != nullptr && !name.empty()) {
        std::string_view folders = path;
        // Takes one folder per round and stops at the first hit. With "/usr/local/bin:/usr/bin"
        // the colon is at 14, so a miss removes 15 characters and leaves "/usr/bin"; there no
        // colon is found, the whole rest is the folder, and removing all of it ends the loop.
        while (invoked.empty() && !folders.empty()) {
            const auto colon = folders.find(':');
            const std::filesystem::path candidate =
                std::filesystem::path(std::string(folders.substr(0, colon))) / name;
            // An empty or relative PATH entry gives a candidate that is not absolute and is passed
            // over, since its meaning would depend on the working directory.
            if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0)
                invoked = candidate;
            folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
        }
    }
    // Only a path that names the program that runs.
    if (!invoked.empty() && !running.empty() &&
        std::filesystem::equivalent(invoked, running, error))
        programs.push_back(invoked.lexically_normal().string());
    // Added second, as the fallback if the invoked path can no longer be executed; both entries
    // may be the same path. The invoked one keeps its links, because only its text was normalised.
    // When /proc/self/exe could not be read, neither is added and the list is empty.
    if (!running.empty()) programs.push_back(running.string());
    return programs;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> programs = startedPrograms(argc > 0 ? argv[0] : nullptr);
    // A child that stops reading a pipe must not end the agent: writes report EPIPE instead.
    ::signal(SIGPIPE, SIG_IGN);
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs("Try 'quillary-agent --help' for more information.\n", stderr);
        return kExitUsage;
    }
    if (options.help) {
        printUsage(stdout);
        return 0;
    }
    using quillary::admin::AgentRequest;
    if (options.checkConfig)
        return quillary::admin::runCheckConfig(options.json, options.strict, stdout);
    if (options.status)
        return quillary::admin::runStatus({options.json, options.maxAge, options.user}, stdout,
                                          stderr);
    if (options.updateNow)
        return quillary::admin::runAgentRequest(AgentRequest::update, options.user, stdout, stderr);
    if (options.restart)
        return quillary::admin::runAgentRequest(AgentRequest::restart, options.user, stdout,
                                                stderr);
    if (options.quit)
        return quillary::admin::runAgentRequest(AgentRequest::quit, options.user, stdout, stderr);
    if (options.dryRun) return quillary::desktop::runDryRun(options.json, stdout);
    if (options.version) {
        // The one version string, as the man page and the package carry it.
        quillary::platform::Bundle bundle(quillary::platform::Bundle::locateMain());
        const std::string name = bundle.name().empty() ? "Quillary Agent" : bundle.name();
        std::printf("%s %s\n", name.c_str(), quillary::admin::agentVersion().c_str());
        return 0;
    }
    // One agent per user; the lock lives as long as this run, and passes to a restarted program.
    quillary::platform::SingleInstanceLock instance;
    const int status = runAgentProcess(argc, argv, options, instance);
    if (status != quillary::desktop::kExitRestart) return status;
    instance.keepAcrossExec();
    std::fflush(nullptr);
    return quillary::desktop::reexecute(programs, argv);
}
