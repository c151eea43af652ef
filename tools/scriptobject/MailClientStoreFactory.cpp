/*
 * Picks the mail client store to work on from environment variables and builds it behind the
 * common MailClientStore interface. The sandbox store is the default and gets its file from
 * mailStorePath(); the Thunderbird and Evolution stores are located from the home directory.
 * Settings that cannot be resolved come back as errors, without falling back to another client.
 */
#include "tools/scriptobject/MailClientStoreFactory.h"

#include <cstdlib>
#include <string_view>

#include "mailclient/evolution/EvolutionFolders.h"
#include "mailclient/evolution/EvolutionStore.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "tools/scriptobject/SandboxMailStore.h"
#include "tools/scriptobject/thunderbird/MailClientChoice.h"
#include "tools/scriptobject/thunderbird/ProfilesIni.h"
#include "tools/scriptobject/thunderbird/ThunderbirdStore.h"

namespace quillary::scriptobject {

namespace {

// An unset variable and an empty one look the same to the callers. The view points into the
// environment itself, so it must not outlive a change of that variable.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

// An explicit QUILLARY_MAILSTORE wins and is used as given, without looking at any bundle.
platform::Result<std::filesystem::path> mailStorePath(
    const std::filesystem::path& executableFolder) {
    if (auto store = environment("QUILLARY_MAILSTORE"); !store.empty())
        return std::filesystem::path(store);
    std::string name = platform::Bundle(executableFolder).name();
    // QUILLARY_BUNDLE is consulted only when the executable's own folder yields no bundle name.
    if (name.empty()) {
        if (auto bundle = environment("QUILLARY_BUNDLE"); !bundle.empty())
            name = platform::Bundle(bundle).name();
    }
    if (name.empty())
        return std::unexpected(
            platform::Error{0, "",
                            "cannot tell where the mail store is: no CFBundleName in the bundle's "
                            "Info.plist and QUILLARY_MAILSTORE is not set"});
    // The bundle name is a folder of the path, so bundles with different names get separate
    // stores.
    return platform::applicationSupportDirectory() / "Corvane" / name / "MailStore.sqlite";
}

platform::Result<std::unique_ptr<MailClientStore>> makeMailClientStore(
    const std::filesystem::path& executableFolder, MailClientStore::Notes notes) {
    using thunderbird::MailClientChoice;
    // getenv needs NUL-terminated text, so the constant behind data() has to end in a NUL.
    const std::string_view client = environment(MailClientChoice::kClientVariable.data());
    if (client.empty() || client == "sandbox") {
        auto file = mailStorePath(executableFolder);
        if (!file) return std::unexpected(file.error());
        return std::make_unique<SandboxMailStore>(std::move(*file));
    }
    if (client == "thunderbird") {
        // The profile variable may be unset; findProfile then receives an empty name.
        auto profile =
            thunderbird::findProfile(platform::homeDirectory() / ".thunderbird",
                                     environment(MailClientChoice::kProfileVariable.data()));
        if (!profile) return std::unexpected(profile.error());
        return std::make_unique<thunderbird::ThunderbirdStore>(
            std::move(*profile), thunderbird::installedApplicationIni(), std::move(notes));
    }
    if (client == "evolution")
        return std::make_unique<evolution::EvolutionStore>(
            evolution::configFolder(platform::homeDirectory()), std::move(notes));
    // A mistyped client name is an error: falling back to the sandbox would send changes to a
    // store nobody looks at.
    return std::unexpected(
        platform::Error{0, "",
                        "unknown mail client \"" + std::string(client) +
                            "\" in QUILLARY_MAILCLIENT (known: sandbox, thunderbird, evolution)"});
}

}  // namespace quillary::scriptobject
