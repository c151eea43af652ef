#include "platform/linux/XdgAutostartItem.h"

#include <cstdlib>
#include <system_error>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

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
        // $HOME is written as \\$HOME: string unescaping turns that into \$HOME, and the Exec
        // unquoting then gives back $HOME.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '%') quoted += '%';
        // A line break is dropped, since it would end the Exec line and the rest of the argument
        // would be read as further lines of the entry.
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
    // A relative XDG_CONFIG_HOME is passed over in the same way as an unset or empty one.
    if (const char* home = std::getenv("XDG_CONFIG_HOME"); home != nullptr && home[0] == '/')
        config = home;
    else
        config = homeDirectory() / ".config";
    return config / "autostart" / "quillary-agent.desktop";
}

std::optional<std::filesystem::path> XdgAutostartItem::systemEntryPath() {
    for (const auto& dir : systemConfigDirectories()) {
        const auto entry = dir / "autostart" / entryPath().filename();
        std::error_code error;
        if (std::filesystem::is_regular_file(entry, error)) {
            auto text = readWholeFile(entry);
            // The first folder holding the entry decides, even when it hides it.
            if (text && isHiddenEntry(*text)) return std::nullopt;
            return entry;
        }
    }
    return std::nullopt;
}

bool XdgAutostartItem::isHiddenEntry(std::string_view text) {
    bool inMainGroup = false;
    for (;;) {
        const auto newline = text.find('\n');
        const std::string_view line = trimWhitespace(text.substr(0, newline));
        if (line.starts_with('['))
            inMainGroup = line == "[Desktop Entry]";
        else if (inMainGroup && line.starts_with("Hidden")) {
            // Six is the length of the key. HiddenX=true leaves X=true, which does not begin with
            // an equals sign, so it does not match.
            auto rest = trimWhitespace(line.substr(6));
            if (rest.starts_with('=') && trimWhitespace(rest.substr(1)) == "true") return true;
        }
        if (newline == std::string_view::npos) return false;
        text.remove_prefix(newline + 1);
    }
}

std::string XdgAutostartItem::entryText(bool hidden) const {
    std::string exec;
    for (const auto& argument : command_) {
        if (!exec.empty()) exec += ' ';
        exec += quoteArgument(argument);
    }
    return "[Desktop Entry]\nType=Application\nName=" + singleLine(name_) + "\nExec=" + exec +
           "\nTerminal=false\n" +
           (hidden ? "X-GNOME-Autostart-enabled=false\nHidden=true\n"
                   : "X-GNOME-Autostart-enabled=true\n");
}

bool XdgAutostartItem::isInstalled() {
    std::error_code error;
    if (std::filesystem::is_regular_file(entryPath(), error)) {
        auto text = readWholeFile(entryPath());
        return !text || !isHiddenEntry(*text);
    }
    return systemEntryPath().has_value();
}

Result<void> XdgAutostartItem::install() {
    // The system's entry starts the agent once the user's override is gone.
    if (systemEntryPath()) return removeUserEntry();
    return writeUserEntry(entryText());
}

Result<void> XdgAutostartItem::remove() {
    if (systemEntryPath()) return writeUserEntry(entryText(true));
    return removeUserEntry();
}

Result<void> XdgAutostartItem::writeUserEntry(const std::string& text) {
    const auto file = entryPath();
    if (auto folder = createPrivateDirectories(file.parent_path()); !folder) return folder;
    return writeFileAtomically(file, text);
}

Result<void> XdgAutostartItem::removeUserEntry() {
    // A file that is already gone is no error here, so removing twice succeeds.
    std::error_code error;
    std::filesystem::remove(entryPath(), error);
    if (error)
        return std::unexpected(
            Error{error.value(), entryPath().string(), "cannot remove: " + error.message()});
    return {};
}

}  // namespace quillary::platform
