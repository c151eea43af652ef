/*
 * Finds settings keys in the header's constant table, guesses which key a misspelt name meant, and
 * gives type names and file paths for the settings. The guess compares lower-cased spellings by
 * edit distance and by containment, and returns the table's own spelling. The only state kept
 * between calls is the length of the longest key name, computed on first use.
 */
#include "settings/SettingsKeys.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "settings/Config.h"

namespace quillary {

namespace {
using enum SettingKind;

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours each count one. Three rows, so a call allocates once.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // While row i is filled, previous holds row i-1 and before row i-2, which only the swap case
    // reads.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // "prot" against "port" costs 1 here, where two substitutions would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // Rotates the rows: the one just filled becomes previous, and the oldest becomes current,
        // to be overwritten.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    // The last swap left the final row in previous. With an empty a the loop never ran, and the
    // first row gives b.size().
    return previous[b.size()];
}

std::size_t longestKeyName() {
    std::size_t longest = 0;
    for (const auto& key : settingsKeys()) longest = std::max(longest, key.name.size());
    return longest;
}

}  // namespace

const SettingsKey* findSettingsKey(std::string_view name) {
    for (const auto& key : kSettingsKeys)
        if (key.name == name) return &key;
    return nullptr;
}

std::optional<std::string> nearestSettingsKey(std::string_view name) {
    // Nobody meant a key twice as long as any there is: no search through megabytes of it.
    static const std::size_t kLongest = longestKeyName();
    // The longest name has 39 characters, so 78 are still compared and 79 are not.
    if (name.size() > 2 * kLongest) return std::nullopt;
    const std::string wanted = platform::asciiLowerCase(name);
    std::optional<std::string> best;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    for (const auto& key : settingsKeys()) {
        const std::string candidate = platform::asciiLowerCase(key.name);
        const std::size_t distance = editDistance(wanted, candidate);
        // Longer names allow more slips: 8 characters (LDAPUser) allow 2, 19 (SignatureServerPort)
        // would give 4 and are held to 3.
        const std::size_t limit = std::clamp<std::size_t>(key.name.size() / 4, 1, 3);
        // "port" is 15 edits from "signatureserverport" but contained in it, so it still finds
        // that key. Below four characters only the distance counts.
        const bool contained = wanted.size() >= 4 && (candidate.find(wanted) != std::string::npos ||
                                                      wanted.find(candidate) != std::string::npos);
        // Strictly smaller, so on a tie the earlier row of the table wins.
        if ((distance <= limit || contained) && distance < bestDistance) {
            best = std::string(key.name);
            bestDistance = distance;
        }
    }
    return best;
}

std::string_view textFileType(SettingKind kind) {
    switch (kind) {
        case boolean:
            return "integer, 0 is false";
        case port:
            return "integer";
        case interval:
            return "interval";
        case text:
        case address:
            break;
    }
    return "text";
}

std::string_view propertyListType(SettingKind kind) {
    switch (kind) {
        case boolean:
            return "boolean";
        case port:
            return "integer";
        case interval:
        case text:
        case address:
            break;
    }
    return "string";
}

std::array<SettingsFileCandidate, 3> settingsFileCandidates(const ConfigSources& sources) {
    const std::string base(Config::kBaseName);
    // Joined as text: an empty bundle name still gives the folder "Corvane//".
    const std::string machineFolder =
        sources.machineLibrary.string() + "/Corvane/" + sources.bundleName + "/";
    return {
        {{machineFolder + base + ".plist", true},
         {machineFolder + base + ".txt", false},
         {sources.applicationSupport / "Corvane" / sources.bundleName / (base + ".txt"), false}}};
}

}  // namespace quillary
