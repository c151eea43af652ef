// The KMail store as a module beside the core: GLib is mapped only by a script object that keeps
// KMail's signatures, never by the agent.
#include <filesystem>
#include <memory>

#include "mailclient/MailClientRow.h"
#include "mailclient/kmail/KMailStore.h"
#include "mailclient/kmail/KMailVersion.h"
#include "platform/Paths.h"

extern "C" __attribute__((visibility("default"))) void quillary_kmail_make_store(
    const std::filesystem::path* configFolder, quillary::mailclient::MailClientStore::Notes* notes,
    quillary::mailclient::MailClientRow::Store* store) {
    namespace kmail = quillary::mailclient::kmail;
    *store = std::make_unique<kmail::KMailStore>(
        *configFolder, kmail::versionCacheFile(quillary::platform::homeDirectory()),
        std::move(*notes));
}
