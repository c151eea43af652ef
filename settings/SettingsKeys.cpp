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
// neighbours each count one.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

const SettingsKey* findSettingsKey(std::string_view name) {
    for (const auto& key : kSettingsKeys)
        if (key.name == name) return &key;
    return nullptr;
}

std::optional<std::string> nearestSettingsKey(std::string_view name) {
    const std::string wanted = platform::asciiLowerCase(name);
    std::optional<std::string> best;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    for (const auto& key : settingsKeys()) {
        const std::string candidate = platform::asciiLowerCase(key.name);
        const std::size_t distance = editDistance(wanted, candidate);
        const std::size_t limit = std::clamp<std::size_t>(key.name.size() / 4, 1, 3);
        const bool contained = wanted.size() >= 4 && (candidate.find(wanted) != std::string::npos ||
                                                      wanted.find(candidate) != std::string::npos);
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
