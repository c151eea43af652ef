#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Error.h"

namespace quillary::thunderbird {

/// An INI file as Thunderbird reads and writes them (profiles.ini, application.ini): "[Section]"
/// lines, "key=value" lines, ";" and "#" comment lines. White space around keys and values is
/// dropped; a repeated section continues the first one and a repeated key keeps its last value.
class IniFile {
  public:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;  // in first-seen order
    };

    /// Reads INI text (a leading UTF-8 byte-order mark and CR LF line ends are accepted). Never
    /// fails: lines that are neither a section, an entry nor a comment are skipped.
    static IniFile parse(std::string_view text);

    /// Reads the INI file `file`. Fails when it cannot be read.
    static platform::Result<IniFile> read(const std::filesystem::path& file);

    /// The sections in the order they first appear.
    const std::vector<Section>& sections() const { return sections_; }

    /// The value of `key` in `section`; nothing when either is missing.
    std::optional<std::string_view> value(std::string_view section, std::string_view key) const;

  private:
    std::vector<Section> sections_;
};

/// The version in the [App] section of an installed Thunderbird's application.ini; empty when
/// the file is missing, unreadable or names none.
std::string applicationVersion(const std::filesystem::path& applicationIni);

}  // namespace quillary::thunderbird
