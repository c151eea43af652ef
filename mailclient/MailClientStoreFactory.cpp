/*
 * Picks the store a script object works on from environment variables, which it reads afresh on
 * each call. A reported problem ends makeMailClientStore before a client is chosen; otherwise the
 * client's word is matched against the rows and the matching row makes the store. scriptObjectName
 * reads the same word by the same rule, so failure lines carry the name of the client whose store
 * is in use. The remaining functions work out the path of the mail store file and obtain a store
 * from a shared library.
 */
#include "mailclient/MailClientStoreFactory.h"

#include <cstdlib>
#include <string_view>

#include "mailclient/BridgeContract.h"
#include "mailclient/MailClientRow.h"
#include "mailclient/ScriptObjectWire.h"
#include "platform/Bundle.h"
#include "platform/Module.h"
#include "platform/Paths.h"

namespace quillary::mailclient {

namespace {

// An unset variable reads as an empty one, so callers need to test only for empty. The view points
// into the process's environment and holds only until that variable is changed.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

platform::Result<std::filesystem::path> mailStorePath(
    const std::filesystem::path& executableFolder) {
    // An explicit path is returned as it stands, before a bundle name is needed.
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
    if (auto problem = environment(kProblemVariable.data()); !problem.empty())
        return std::unexpected(platform::Error{0, "", std::string(problem)});
    std::string_view client = environment(kClientVariable.data());
    const auto rows = mailClientRows();
    if (client.empty()) client = rows.front()->word;
    std::string known;
    for (const MailClientRow* row : rows) {
        // The word must match exactly here, whereas findMailClientRow ignores case. A match
        // returns at once, so `notes` is moved from at most once.
        if (client == row->word) return row->makeStore(executableFolder, std::move(notes));
        known += (known.empty() ? "" : ", ") + std::string(row->word);
    }
    return std::unexpected(platform::Error{0, "",
                                           "unknown mail client \"" + std::string(client) +
                                               "\" in QUILLARY_MAILCLIENT (known: " + known + ")"});
}

platform::Result<std::unique_ptr<MailClientStore>> storeFromModule(
    std::string_view module, std::string_view entry, std::string_view client,
    const std::filesystem::path& folder, MailClientStore::Notes notes) {
    using Entry =
        void (*)(const std::filesystem::path*, MailClientStore::Notes*, MailClientRow::Store*);
    const std::string file = "lib" + std::string(module) + ".so";
    auto found = platform::moduleEntry(reinterpret_cast<const void*>(&mailClientRows), file.c_str(),
                                       std::string(entry).c_str());
    if (!found)
        return std::unexpected(platform::Error{
            0, "", "cannot load the " + std::string(client) + " store: " + found.error().message});
    // The entry returns nothing and writes its outcome through the pointer, so the result starts
    // as a failure and remains one unless the entry replaces it. The pointers it gets are to this
    // call's own variables and must not be kept.
    MailClientRow::Store store = std::unexpected(platform::Error{});
    reinterpret_cast<Entry> (*found)(&folder, &notes, &store);
    return store;
}

std::string_view scriptObjectName() {
    std::string_view client = environment(kClientVariable.data());
    const auto rows = mailClientRows();
    if (client.empty()) client = rows.front()->word;
    for (const MailClientRow* row : rows)
        if (client == row->word) return row->texts.scriptObjectName;
    return scriptwire::kScriptObjectName;
}

}  // namespace quillary::mailclient
