#include "mailclient/MailClientStoreFactory.h"

#include <cstdlib>
#include <string_view>

#include "mailclient/BridgeContract.h"
#include "mailclient/MailClientChoice.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"

namespace quillary::mailclient {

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

platform::Result<std::unique_ptr<MailClientStore>> makeMailClientStore(
    const std::filesystem::path& executableFolder, MailClientStore::Notes notes) {
    // The agent found no store for the client it chose: nothing else is to be used instead.
    if (auto problem = environment(mailclient::kProblemVariable.data()); !problem.empty())
        return std::unexpected(platform::Error{0, "", std::string(problem)});
    std::string_view client = environment(mailclient::kClientVariable.data());
    const auto clients = mailclient::mailClients();
    if (client.empty()) client = clients.front().name;
    std::string known;
    for (const mailclient::MailClientKind& kind : clients) {
        if (client == kind.name) return kind.makeStore(executableFolder, std::move(notes));
        known += (known.empty() ? "" : ", ") + std::string(kind.name);
    }
    return std::unexpected(platform::Error{0, "",
                                           "unknown mail client \"" + std::string(client) +
                                               "\" in QUILLARY_MAILCLIENT (known: " + known + ")"});
}

}  // namespace quillary::mailclient
