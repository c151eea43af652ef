#include "platform/linux/XdgAutostartItem.h"

#include <cstdlib>
#include <system_error>

#include "platform/Files.h"
#include "platform/Paths.h"

namespace quillary::platform {

namespace {
// Exec arguments: quoted, with the characters the desktop entry format reserves escaped; a
// percent sign is doubled so no field code is expanded.
std::string quoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        // The file's string unescaping runs before the Exec quoting: a literal backslash takes
        // four, a reserved character two plus itself.
        if (c == '\\') {
            quoted += "\\\\\\\\";
            continue;
        }
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '%') quoted += '%';
        if (c == '\n' || c == '\r') continue;
        quoted += c;
    }
    return quoted + "\"";
}

std::string singleLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}
}  // namespace

XdgAutostartItem::XdgAutostartItem(std::string name, std::vector<std::string> command)
    : name_(std::move(name)), command_(std::move(command)) {}

std::filesystem::path XdgAutostartItem::entryPath() {
    std::filesystem::path config;
    if (const char* home = std::getenv("XDG_CONFIG_HOME"); home != nullptr && home[0] == '/')
        config = home;
    else
        config = homeDirectory() / ".config";
    return config / "autostart" / "quillary-agent.desktop";
}

std::string XdgAutostartItem::entryText() const {
    std::string exec;
    for (const auto& argument : command_) {
        if (!exec.empty()) exec += ' ';
        exec += quoteArgument(argument);
    }
    return "[Desktop Entry]\nType=Application\nName=" + singleLine(name_) + "\nExec=" + exec +
           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

bool XdgAutostartItem::isInstalled() {
    std::error_code error;
    return std::filesystem::is_regular_file(entryPath(), error);
}

Result<void> XdgAutostartItem::install() {
    const auto file = entryPath();
    if (auto folder = createPrivateDirectories(file.parent_path()); !folder) return folder;
    return writeFileAtomically(file, entryText());
}

Result<void> XdgAutostartItem::remove() {
    std::error_code error;
    std::filesystem::remove(entryPath(), error);
    if (error)
        return std::unexpected(
            Error{error.value(), entryPath().string(), "cannot remove: " + error.message()});
    return {};
}

}  // namespace quillary::platform
