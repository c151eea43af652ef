/*
 * Connects Thunderbird to the agent's general mail client code through kRow, a table of texts and
 * functions. locate turns the profile setting into a profile and an application.ini, or into a
 * problem, and stores them in the MailClientChoice that environment, choiceEntry, report and
 * preview then read. makeStore gets no such choice: it reads the variables that environment fills
 * in and locates the profile anew. The functions keep no state between calls, so what they share
 * passes through the choice or those variables.
 */
#include "mailclient/thunderbird/ThunderbirdRow.h"

#include <cerrno>
#include <cstdlib>

#include "mailclient/BridgeContract.h"
#include "mailclient/ClientReport.h"
#include "mailclient/MailClientChoice.h"
#include "mailclient/thunderbird/PrefLocks.h"
#include "mailclient/thunderbird/ThunderbirdInstallation.h"
#include "mailclient/thunderbird/ThunderbirdPreview.h"
#include "mailclient/thunderbird/ThunderbirdStore.h"
#include "platform/Paths.h"

namespace quillary::mailclient::thunderbird {

namespace {

using Json = nlohmann::ordered_json;

// An unset variable and an empty one both give an empty view. The name is copied because getenv
// needs a terminated string; the view returned points into the environment, so it must be used or
// copied before that variable is changed.
std::string_view environmentOf(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? value : "";
}

// Lists the file of each known packaging whether or not it exists, unlike report, which skips the
// missing ones.
std::vector<std::filesystem::path> looksIn(const std::filesystem::path& home) {
    std::vector<std::filesystem::path> places;
    for (const ThunderbirdInstallation& installation : thunderbirdInstallations(home))
        places.push_back(installation.home / "profiles.ini");
    return places;
}

// A profile named in the setting counts as found without a look at the disk; whether it can be
// used is for locate to find out.
bool found(std::string_view profile, const std::filesystem::path& home) {
    return !profile.empty() || thunderbirdProfilesFound(home);
}

// On failure the two paths in the choice stay as they were and problem says why. The code is
// compared together with its domain, as the same number can mean something else in another one;
// only ENOTUNIQ, a choice the user has to make, sets undecided.
void locate(MailClientChoice& choice, std::string_view profile, const std::filesystem::path& home) {
    if (auto located = locateThunderbird(home, profile)) {
        choice.profile = std::move(located->profile);
        choice.applicationIni = std::move(located->applicationIni);
    } else {
        choice.problem = located.error().describe();
        choice.undecided = located.error().is(platform::ErrorDomain::posix, ENOTUNIQ);
    }
}

// emplace keeps an entry that is already in the map, so a variable set by the caller before this
// is not replaced.
void environment(const MailClientChoice& choice, std::map<std::string, std::string>& variables) {
    variables.emplace(kProfileVariable, choice.profile.string());
    variables.emplace(kApplicationIniVariable, choice.applicationIni.string());
}

MailClientRow::Store makeStore(const std::filesystem::path&, MailClientStore::Notes notes) {
    // The agent's profile is checked again: it may have gone since the agent looked.
    auto located = locateThunderbird(platform::homeDirectory(), environmentOf(kProfileVariable));
    // With the profile variable unset or empty, the lookup above falls back to the profile the
    // user's Thunderbird starts with; an error from it is handed on instead of a store.
    if (!located) return std::unexpected(located.error());
    // The installation named in the variable wins over the one just located, so the store takes
    // its version and the administrators' locks from that one. An empty variable leaves the
    // located one.
    if (auto named = environmentOf(kApplicationIniVariable); !named.empty())
        located->applicationIni = named;
    return std::make_unique<ThunderbirdStore>(std::move(located->profile),
                                              std::move(located->applicationIni), std::move(notes));
}

std::string choiceEntry(const MailClientChoice& choice, const std::filesystem::path&) {
    // An undecided choice has a problem text as well, so it must be tested first; otherwise it
    // would be given as an error instead of a warning.
    if (choice.undecided)
        return "Warning: cannot tell which Thunderbird profile to use: " + choice.problem;
    if (!choice.problem.empty())
        return "Error: cannot find the Thunderbird profile: " + choice.problem;
    return "Using the Thunderbird profile " + choice.profile.string();
}

void report(const MailClientChoice& choice, std::string_view, ClientReport& report) {
    // Empty both when there is no application.ini and when the file names no version; the line
    // then says "version unknown" and the JSON has null.
    const std::string version =
        choice.applicationIni.empty() ? std::string() : applicationVersion(choice.applicationIni);
    if (!choice.problem.empty()) {
        report.line = "Thunderbird, no profile: " + choice.problem;
    } else {
        report.line = "Thunderbird, profile " + choice.profile.string() + " (" +
                      (version.empty() ? "version unknown" : version) + " from " +
                      choice.applicationIni.string() + ")";
    }
    const auto pathOrNull = [](const std::filesystem::path& path) {
        return path.empty() ? Json(nullptr) : Json(path.string());
    };
    // Every profiles.ini found, and the administrators' locks on signature preferences.
    for (const auto& installation : thunderbirdInstallations(choice.home)) {
        // A line ends in "(snap)" for an installed snap and in "(snap, program not installed)"
        // when only its profiles are there. The error_code overload keeps a path that cannot be
        // examined from throwing; it is skipped like a missing one.
        const auto file = installation.home / "profiles.ini";
        std::error_code error;
        if (!std::filesystem::exists(file, error)) continue;
        report.details.push_back("profiles.ini: " + file.string() + " (" +
                                 std::string(installation.packaging) +
                                 (installation.installed() ? "" : ", program not installed") + ")");
    }
    // The locks are looked up from the program's folder, which is only known through
    // application.ini.
    if (!choice.applicationIni.empty())
        for (const auto& lock : signatureLocks(choice.applicationIni.parent_path()))
            report.details.push_back("locked by an administrator: " + lockText(lock));
    report.json = {{"profile", pathOrNull(choice.profile)},
                   {"applicationIni", pathOrNull(choice.applicationIni)},
                   {"version", version.empty() ? Json(nullptr) : Json(version)}};
}

// Takes the paths as they are without looking at choice.problem, so it needs a choice that locate
// has filled in.
ClientPreview preview(const MailClientChoice& choice, const std::filesystem::path& scratch,
                      const PreviewSteps& steps) {
    return ThunderbirdPreview::make(choice.profile, choice.applicationIni, scratch, steps).shown();
}

}  // namespace

// A const at namespace scope is private to its source file unless declared extern first, so the
// header's declaration must stay included for other files to link to this row. The designated
// initializers have to follow the order of the members in MailClientRow. The texts spell out the
// folder where ThunderbirdStore keeps the signature files, so renaming it there means changing
// them here.
const MailClientRow kRow = {
    .word = "thunderbird",
    // The button sets the defaults in the profile: there is no automation of windows to warn
    // about. Thunderbird shows a signature file as a page of its own would not, without a base:
    // a relative URL there never loads.
    .texts = {.name = "Thunderbird",
              .scriptObjectName = "Thunderbird",
              .unchangedText = "Your Thunderbird signatures are configured not to be changed.",
              .updatedText =
                  "Your Thunderbird signatures have been updated. Please start Thunderbird, open "
                  "Account Settings, select your account, choose \u201C"
                  "Attach the signature from a file instead\u201D and pick the new signature "
                  "from the folder \u201C"
                  "Corvane Quillary Agent/Signatures\u201D in your Thunderbird profile; under "
                  "Composition & Addressing, choose whether replies and forwards include it.",
              .automationText =
                  "You can also click \u201C"
                  "Configure default signatures\u201D below to set the new default signatures in "
                  "Thunderbird automatically.\n\nNote:\n"
                  "- Thunderbird gives replies and forwards the signature for new messages.\n"
                  "- While Thunderbird is running, the new default signatures take effect when it "
                  "next starts.",
              .additionalSignaturesNote =
                  "Thunderbird has no signature picker: the additional signatures are files in "
                  "the folder \u201C"
                  "Corvane Quillary Agent/Signatures\u201D of the Thunderbird profile, which "
                  "Thunderbird never offers; an identity gets one only when it is chosen as its "
                  "signature file in Account Settings",
              .relativeUrlsFail = true},
    .lookedFor = "Thunderbird profiles.ini",
    .looksIn = looksIn,
    .found = found,
    .locate = locate,
    .environment = environment,
    .makeStore = makeStore,
    .choiceEntry = choiceEntry,
    .report = report,
    .preview = preview,
};

}  // namespace quillary::mailclient::thunderbird
