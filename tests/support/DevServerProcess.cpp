/*
 * Runs the server binary as a child process and learns its port from what it prints. The
 * constructor blocks until that line appears in the output file or eventually() gives up; a
 * time-out is a non-fatal failure, so the object is still constructed.
 */
#include "tests/support/DevServerProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "tests/support/TestSupport.h"

namespace quillary::testing {

DevServerProcess::DevServerProcess(const std::filesystem::path& binary,
                                   const std::filesystem::path& data,
                                   const std::filesystem::path& reports,
                                   const std::filesystem::path& folder) {
    std::filesystem::create_directories(reports);
    const auto out = folder / "devserver.out";
    const auto err = folder / "devserver.err";
    std::vector<std::string> arguments{"--port", "0", "--reports", reports.string()};
    if (!data.empty()) arguments.insert(arguments.end(), {"--data", data.string()});
    // ChildProcess truncates both output files, so a port line from an earlier run in `folder` is
    // not picked up.
    process_ = std::make_unique<ChildProcess>(binary, arguments,
                                              std::map<std::string, std::string>{}, out, err);
    constexpr std::string_view kListening = "listening on 127.0.0.1:";
    EXPECT_TRUE(eventually([&] {
        const std::string text = readFile(out);
        const auto at = text.find(kListening);
        // Waits for the line feed too: a partly written "5432" of "54321" would otherwise pass as
        // the port.
        if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
        port_ = std::atoi(text.c_str() + at + kListening.size());
        return port_ > 0;
    })) << readFile(err);
}

}  // namespace quillary::testing
