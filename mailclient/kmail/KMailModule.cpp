// The KMail store as a module beside the core: GLib is mapped only by a script object that keeps
// KMail's signatures, never by the agent.
#include <filesystem>
#include <memory>

#include "mailclient/MailClientChoice.h"
#include "mailclient/kmail/KMailStore.h"

extern "C" __attribute__((visibility("default"))) void quillary_kmail_make_store(
    const std::filesystem::path* configFolder, const std::filesystem::path* versionCache,
    quillary::mailclient::MailClientStore::Notes* notes,
    quillary::mailclient::MailClientRow::Store* store) {
    *store = std::make_unique<quillary::mailclient::kmail::KMailStore>(*configFolder, *versionCache,
                                                                       std::move(*notes));
}
