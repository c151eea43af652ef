#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PropertyList.h"

namespace quillary {

namespace platform {
class UserDefaults;
}

/// The names of the additional signatures the agent created, as the user defaults keep them
/// under "additionalSignatures": a list with one entry per name. A name that an XML property
/// list carries unchanged is a string; any other (a control character, a carriage return,
/// U+FFFE, U+FFFF, bytes that are not UTF-8) is a data entry holding the name's bytes, so the
/// file stays readable by every reader of the format and gives back the same names.
class StoredSignatureNames {
  public:
    /// The user-defaults key.
    static constexpr std::string_view kKey = "additionalSignatures";

    /// The names stored now, in list order; nothing when the key is missing or does not hold a
    /// list of strings and data entries. Never fails.
    static std::optional<std::vector<std::string>> read(platform::UserDefaults& defaults);

    /// Replaces the stored list by `names` in one write; false when the defaults could not be
    /// written (they say why).
    static bool store(platform::UserDefaults& defaults, const std::vector<std::string>& names);

    /// The list entry for one name: a string, or data of its bytes when XML cannot carry it.
    static platform::PlistValue entryFor(std::string_view name);

    /// The name one list entry holds; nothing for an entry that is neither string nor data.
    static std::optional<std::string> nameOf(const platform::PlistValue& entry);
};

}  // namespace quillary
