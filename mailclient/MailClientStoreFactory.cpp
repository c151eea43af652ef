#include "mailclient/MailClientStoreFactory.h"

#include <cstdlib>
#include <string_view>

#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "mailclient/sandbox/SandboxMailStore.h"
#include "mailclient/BridgeContract.h"
#include "mailclient/thunderbird/ProfilesIni.h"
#include "mailclient/thunderbird/ThunderbirdStore.h"

namespace quillary::scriptobject {

namespace {

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

platform::Result<std::filesystem::path> mailStorePath(
    const std::filesystem::path& executableFolder) {
    if (auto store = environment(mailclient::kMailStoreVariable.data()); !store.empty())
        return std::filesystem::path(store);
    std::string name = platform::Bundle(executableFolder).name();
    if (name.empty()) {
        if (auto bundle = environment("QUILLARY_BUNDLE"); !bundle.empty())
            name = platform::Bundle(bundle).name();
    }
    if (name.empty())
        return std::unexpected(
            platform::Error{0, "",
                            "cannot tell where the mail store is: no CFBundleName in the bundle's "
                            "Info.plist and QUILLARY_MAILSTORE is not set"});
    return platform::applicationSupportDirectory() / "Corvane" / name / "MailStore.sqlite";
}

namespace {

using Made = platform::Result<std::unique_ptr<MailClientStore>>;

Made makeSandboxStore(const std::filesystem::path& executableFolder, MailClientStore::Notes) {
    auto file = mailStorePath(executableFolder);
    if (!file) return std::unexpected(file.error());
    return std::make_unique<SandboxMailStore>(std::move(*file));
}

Made makeThunderbirdStore(const std::filesystem::path&, MailClientStore::Notes notes) {
    auto profile = thunderbird::findProfile(platform::homeDirectory() / ".thunderbird",
                                            environment(mailclient::kProfileVariable.data()));
    if (!profile) return std::unexpected(profile.error());
    return std::make_unique<thunderbird::ThunderbirdStore>(
        std::move(*profile), thunderbird::installedApplicationIni(), std::move(notes));
}

// One line per mail client: its name in QUILLARY_MAILCLIENT and how its store is made. The
// first is the one an unset or empty name means.
struct StoreKind {
    std::string_view name;
    Made (*make)(const std::filesystem::path& executableFolder, MailClientStore::Notes notes);
};
constexpr StoreKind kStores[] = {
    {"sandbox", makeSandboxStore},
    {"thunderbird", makeThunderbirdStore},
};

}  // namespace

platform::Result<std::unique_ptr<MailClientStore>> makeMailClientStore(
    const std::filesystem::path& executableFolder, MailClientStore::Notes notes) {
    std::string_view client = environment(mailclient::kClientVariable.data());
    if (client.empty()) client = kStores[0].name;
    std::string known;
    for (const StoreKind& kind : kStores) {
        if (client == kind.name) return kind.make(executableFolder, std::move(notes));
        known += (known.empty() ? "" : ", ") + std::string(kind.name);
    }
    return std::unexpected(platform::Error{0, "",
                                           "unknown mail client \"" + std::string(client) +
                                               "\" in QUILLARY_MAILCLIENT (known: " + known + ")"});
}

}  // namespace quillary::scriptobject
