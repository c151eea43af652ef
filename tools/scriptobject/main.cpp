// The Linux script object: answers one selector of the mail client bridge on the sandbox mail
// store and exits. Usage: OutlookScriptObj SELECTOR, the arguments framed on standard input.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "outlook/ScriptObjectWire.h"
#include "tools/scriptobject/ScriptObjectCommands.h"

namespace {

bool readAll(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "OutlookScriptObj: %s\n", message.c_str());
    return 1;
}

std::filesystem::path executableFolder(const char* argv0) {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) self = std::filesystem::absolute(argv0, error);
    return self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: OutlookScriptObj SELECTOR < framed-arguments\n");
        return 2;
    }
    std::string input;
    if (!readAll(STDIN_FILENO, input)) return fail("cannot read the arguments");
    auto arguments = quillary::scriptwire::decodeArguments(input);
    if (!arguments) return fail("the arguments on standard input are not framed correctly");
    auto store = quillary::scriptobject::mailStorePath(executableFolder(argv[0]));
    if (!store) return fail(store.error());
    auto result = quillary::scriptobject::runSelector(*store, argv[1], *arguments);
    if (!result) return fail(result.error());
    if (!writeAll(STDOUT_FILENO, *result)) return fail("cannot write the answer");
    return 0;
}
