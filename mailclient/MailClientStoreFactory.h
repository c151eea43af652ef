#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "mailclient/MailClientStore.h"
#include "platform/Error.h"

namespace quillary::mailclient {

/// Where the sandbox mail store is: $QUILLARY_MAILSTORE when set and not empty, else
/// $HOME/Library/Application Support/Corvane/<CFBundleName>/MailStore.sqlite, the bundle name read
/// from `executableFolder`/Info.plist or else from $QUILLARY_BUNDLE/Info.plist. Fails when
/// neither names the bundle.
platform::Result<std::filesystem::path> mailStorePath(
    const std::filesystem::path& executableFolder);

/// The store the script object works on, chosen by its environment: $QUILLARY_MAILCLIENT names
/// it ("sandbox", also when unset or empty; "thunderbird", the profile named by
/// $QUILLARY_THUNDERBIRD_PROFILE, else the one the user's Thunderbird starts with; or
/// "evolution", the user's Evolution by its configuration folder). `notes` takes the lines the
/// store has for the log. Opens nothing yet. Fails with the text of $QUILLARY_MAILCLIENT_PROBLEM
/// when that is set, on an unknown name, or when the store cannot be found.
platform::Result<std::unique_ptr<MailClientStore>> makeMailClientStore(
    const std::filesystem::path& executableFolder, MailClientStore::Notes notes);

/// The store of a mail client whose store lives in a module of its own (so that only the script
/// object maps the libraries it links): loads lib`module`.so beside the core and asks its entry
/// `entry` for the store on `folder`; `client` names it in the failure. Fails when the module
/// cannot be loaded or the store cannot be made.
platform::Result<std::unique_ptr<MailClientStore>> storeFromModule(
    std::string_view module, std::string_view entry, std::string_view client,
    const std::filesystem::path& folder, MailClientStore::Notes notes);

/// What begins the script object's failure lines: the name of the mail client its environment
/// names ("Thunderbird"), or the program's own name for the sandbox and an unknown client.
/// Never fails.
std::string_view scriptObjectName();

}  // namespace quillary::mailclient
