#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillary::mailclient::thunderbird {

/// A preference value: a boolean, an integer (32-bit, as Thunderbird keeps them) or a string.
using PrefValue = std::variant<bool, std::int32_t, std::string>;

/// Preferences by name; where one name is set twice, the later setting wins.
using PrefMap = std::map<std::string, PrefValue, std::less<>>;

/// One `user_pref(…)`, `pref(…)` or `sticky_pref(…)` statement of a preference file (also an
/// autoconfig file's `lockPref(…)` and `defaultPref(…)`), with the byte range it covers (from its
/// keyword to its semicolon).
struct PrefStatement {
    std::string name;
    PrefValue value;
    bool user = false;    // user_pref, the only kind Thunderbird writes to prefs.js
    bool locked = false;  // pref(…, locked) or lockPref(…): the user cannot change it
    std::size_t begin = 0;
    std::size_t end = 0;
};

/// The statements of preference-file text in file order. Comments (//, #, /* */) are skipped;
/// strings may use either quote and the escapes \" \' \\ \n \r \t \xHH \uHHHH (surrogate pairs
/// joined). Never fails: a statement Thunderbird would reject is skipped up to its semicolon.
std::vector<PrefStatement> parsePrefs(std::string_view text);

/// Adds the statements of `text` to `prefs`, later ones replacing earlier ones of their kind; a
/// `user_pref` value wins over a `pref()` value of the same name in either order, as in
/// Thunderbird. For one text; mergePrefs() merges several. Never fails.
void addPrefs(PrefMap& prefs, std::string_view text);

/// The preferences of `texts` read in order, as Thunderbird merges them: the last `user_pref` of
/// a name wins, else the last default (`pref()`, `sticky_pref()`). Never fails.
PrefMap mergePrefs(const std::vector<std::string_view>& texts);

/// Whether a statement written after `text` would be read: `text` does not end inside a
/// comment, a string or an unfinished statement. Never fails.
bool endsBetweenStatements(std::string_view text);

/// One `user_pref("name", value);` line with its line feed, strings escaped so that Thunderbird
/// reads back exactly `value`. Never fails.
std::string formatPref(std::string_view name, const PrefValue& value);

/// `text` with each change made: a preference set by one `user_pref` statement gets the new value
/// in that statement's place; one set by several has them all taken out (each with its line when
/// nothing else is on it) and one line appended, as has one not set yet; a change without a
/// value resets the preference (its statements go). A preference whose statements all hold its
/// new value already stays as it is, and so does every other byte of `text`. Never fails.
std::string editPrefs(std::string_view text,
                      const std::map<std::string, std::optional<PrefValue>, std::less<>>& changes);

}  // namespace quillary::mailclient::thunderbird
