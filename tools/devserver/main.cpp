// quillary-devserver: a development signature server on the loopback interface.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "settings/Config.h"
#include "tools/devserver/Assignments.h"
#include "tools/devserver/DevServer.h"

namespace {

// Write end of the stop pipe. It is global because a signal handler receives no context of its
// own.
int stopWrite = -1;

// Does nothing but write one byte, since write is among the few calls allowed in a signal handler.
// The byte makes the read end readable, which ends DevServer::run().
extern "C" void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto ignored = ::write(stopWrite, &byte, 1);
}

// The installed samples: <executable>/../share/quillary-devserver/examples, in an install and in
// the build tree alike.
std::filesystem::path defaultData() {
    std::error_code error;
    // Resolved from the running executable, so the result does not depend on the current folder.
    // For /opt/q/bin/quillary-devserver it is /opt/q/share/quillary-devserver/examples; if the
    // link cannot be read, a relative "examples" is used.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "examples";
    return (executable.parent_path() / ".." / "share" / "quillary-devserver" / "examples")
        .lexically_normal();
}

void usage(std::ostream& out) {
    out << "usage: quillary-devserver [--port N] [--data DIR] [--reports DIR]\n"
           "  --port N       loopback port to listen on (default 5757; 0 picks a free one)\n"
           "  --data DIR     assignment data, one folder per address (default: "
        << defaultData().string()
        << ")\n"
           "  --reports DIR  where received deployment logs are stored (default: ./reports)\n";
}

}  // namespace

// Exits with 2 for bad arguments and with 1 when the pipe, the data check or listening fails.
int main(int argc, char** argv) {
    quillary::devserver::DevServer::Options options;
    options.data = defaultData();
    options.reports = "reports";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An option given last without its value matches no branch below and ends in the usage
        // text.
        const bool hasValue = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            usage(std::cout);
            return 0;
        } else if (argument == "--port" && hasValue) {
            const auto port = quillary::config_text::parseInteger(argv[++i]);
            // The range is checked before the narrowing cast, which would turn 65536 into 0 and so
            // silently ask for any free port. argv[i] in the message is already the value, because
            // i was advanced above.
            if (!port || *port < 0 || *port > 65535) {
                std::cerr << "quillary-devserver: bad port '" << argv[i] << "'\n";
                return 2;
            }
            options.port = static_cast<std::uint16_t>(*port);
        } else if (argument == "--data" && hasValue) {
            options.data = argv[++i];
        } else if (argument == "--reports" && hasValue) {
            options.reports = argv[++i];
        } else {
            usage(std::cerr);
            return 2;
        }
    }

    int pipeFds[2];
    // Non-blocking, so that the handler can never hang on a full pipe; a single unread byte is
    // enough to stop the server.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    // Must be set before the handlers are installed, or an early signal would write to descriptor
    // -1 and be lost.
    stopWrite = pipeFds[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // Bad data stop the server here, rather than pass for "nothing assigned" later.
    const auto problems = quillary::devserver::Assignments(options.data).check();
    // All problems are printed before giving up, so that they can be mended in one pass.
    for (const auto& problem : problems)
        std::cerr << "quillary-devserver: error: " << problem.describe() << "\n";
    if (!problems.empty()) return 1;

    quillary::devserver::DevServer server(options);
    if (!server.listen()) return 1;
    // Printed once the socket is listening, with the port really bound. The flush matters when
    // standard output is a pipe, where the line would otherwise stay in the buffer while a waiting
    // parent process sees nothing.
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    server.run(pipeFds[0]);
    std::cerr << "devserver: stopped\n";
    return 0;
}
