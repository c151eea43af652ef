/*
 * Tells how the user's session can reach Evolution's sources, by looking at the environment and at
 * the running processes. available checks for a bus without connecting to one. registryRunsFor
 * walks /proc, picks this user's registry processes by their command line and derives the
 * configuration folder of each from its environment. The folders are compared in a common form,
 * since two paths may name the same place. Doubt about a registry that was found counts as a
 * match.
 */
#include "mailclient/evolution/SessionBus.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "mailclient/evolution/EvolutionFolders.h"

namespace quillary::mailclient::evolution {

namespace {

constexpr std::string_view kRegistryProgram = "evolution-source-registry";

// Plain reads: a process that ends while its file is read fails the read (ESRCH), which must
// count as a process that is not there, not throw as a stream would.
std::optional<std::string> readProcFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ::close(fd);
            if (got < 0) return std::nullopt;
            return bytes;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

// The value of `name` in a NUL-separated environment block; empty when it is not there.
std::string variable(std::string_view block, std::string_view name) {
    while (!block.empty()) {
        const auto end = block.find('\0');
        const std::string_view entry = block.substr(0, end);
        // The size test comes first, so the index stays inside the entry, and the equals sign must
        // follow the name directly. For HOME, the entry HOME=/home/u gives /home/u, while
        // HOMEPAGE=x is passed over.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 1);
    }
    return {};
}

// Resolves links and dots as far as the path exists, so a linked folder equals its target. If that
// fails, the path is at least tidied as text.
std::filesystem::path comparable(const std::filesystem::path& folder) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(folder, error);
    return error ? folder.lexically_normal() : canonical;
}

// The configuration folder of the process whose environment block is `environment`.
std::filesystem::path folderOf(std::string_view environment) {
    return configFolderFor(variable(environment, "HOME"), variable(environment, "XDG_CONFIG_HOME"));
}

}  // namespace

bool SessionBus::available() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    std::error_code error;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

bool SessionBus::registryRunsFor(const std::filesystem::path& configFolder) {
    const auto ours = comparable(configFolder);
    const uid_t self = ::getuid();
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string pid = entry->path().filename().string();
        // Entries of /proc that are not plain numbers, such as self or meminfo, are not processes
        // to look at.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat owner {};
        if (::stat(entry->path().c_str(), &owner) != 0 || owner.st_uid != self) continue;
        auto commandLine = readProcFile(entry->path() / "cmdline");
        if (!commandLine) continue;
        // Arguments are separated by NUL bytes, so the text before the first is the program. Its
        // folder is ignored, since it depends on the installation.
        const std::string program = commandLine->substr(0, commandLine->find('\0'));
        if (std::filesystem::path(program).filename() != kRegistryProgram) continue;
        auto environment = readProcFile(entry->path() / "environ");
        // An unreadable environment leaves the folder unknown. Answering true is the cautious
        // choice, because a false answer would let files be written under a running registry.
        if (!environment || comparable(folderOf(*environment)) == ours) return true;
    }
    return false;
}

}  // namespace quillary::mailclient::evolution
