/*
 * Locates Evolution's configuration folder and looks through its source files for a mail identity.
 * configFolder() only fetches the environment variable and leaves the choice to configFolderFor(),
 * whose result depends on its arguments alone. hasMailIdentities() stops at the first match, and a
 * file it cannot read counts as holding none.
 */
#include "mailclient/evolution/EvolutionFolders.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/Files.h"

namespace quillary::evolution {

namespace {

std::string_view trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    // Some character outside the set exists here, so the second search cannot fail; "[Mail
    // Identity]\r" from a CRLF file loses its \r.
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// Read as every reader of the agent reads: never blocking on a FIFO, never throwing.
bool holdsMailIdentity(const std::filesystem::path& file) {
    auto text = platform::readWholeFile(file);
    if (!text) return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (trimmed(rest.substr(0, end)) == "[Mail Identity]") return true;
        // The last line may lack a newline; it has been compared by now.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

std::filesystem::path configFolderFor(const std::filesystem::path& home,
                                      std::string_view xdgConfigHome) {
    // GLib's rule, which Evolution follows: a relative XDG_CONFIG_HOME is ignored.
    if (std::filesystem::path(xdgConfigHome).is_absolute())
        return std::filesystem::path(xdgConfigHome) / "evolution";
    return home / ".config" / "evolution";
}

std::filesystem::path configFolder(const std::filesystem::path& home) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    return configFolderFor(home, xdg != nullptr ? xdg : "");
}

bool hasMailIdentities(const std::filesystem::path& configFolder) {
    std::error_code error;
    // A folder that cannot be opened gives the end iterator and a failed step sets error, so
    // either ends the loop without an exception.
    for (std::filesystem::directory_iterator entry(configFolder / "sources", error), end;
         !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() == ".source" && holdsMailIdentity(entry->path())) return true;
    }
    return false;
}

}  // namespace quillary::evolution
