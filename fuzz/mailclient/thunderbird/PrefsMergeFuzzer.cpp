// Arbitrary bytes as the three preference files Thunderbird merges at its start: the
// installation's defaults, prefs.js and user.js (split at the first two NUL bytes). Whatever
// the merge keeps for a name is a value some statement gave it, every name set is kept, and an
// empty file changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "mailclient/thunderbird/Prefs.h"

using namespace quillary::mailclient::thunderbird;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> texts;
    for (int i = 0; i < 2; ++i) {
        const std::size_t cut = rest.find('\0');
        if (cut == std::string_view::npos) break;
        texts.push_back(rest.substr(0, cut));
        rest.remove_prefix(cut + 1);
    }
    texts.push_back(rest);

    const PrefMap merged = mergePrefs(texts);
    std::set<std::string, std::less<>> names;
    for (const std::string_view text : texts) {
        for (const PrefStatement& statement : parsePrefs(text)) {
            if (statement.begin >= statement.end || statement.end > text.size()) std::abort();
            names.insert(statement.name);
        }
    }
    for (const auto& [name, value] : merged) {
        if (!names.contains(name)) std::abort();
        bool given = false;
        for (const std::string_view text : texts)
            for (const PrefStatement& statement : parsePrefs(text))
                given = given || (statement.name == name && statement.value == value);
        if (!given) std::abort();
    }
    if (merged.size() != names.size()) std::abort();

    std::vector<std::string_view> padded{""};
    padded.insert(padded.end(), texts.begin(), texts.end());
    padded.push_back("");
    if (mergePrefs(padded) != merged) std::abort();
    if (texts.size() == 1) {
        PrefMap one;
        addPrefs(one, texts[0]);
        if (one != merged) std::abort();
    }
    return 0;
}
