// The Evolution store as a module beside the core: evolution-data-server and GLib are mapped only
// by a script object that keeps Evolution's signatures, never by the agent.
#include <filesystem>
#include <memory>

#include "mailclient/MailClientChoice.h"
#include "mailclient/evolution/EvolutionStore.h"

extern "C" __attribute__((visibility("default"))) void quillary_evolution_make_store(
    const std::filesystem::path* configFolder, quillary::mailclient::MailClientStore::Notes* notes,
    quillary::mailclient::MailClientRow::Store* store) {
    *store = std::make_unique<quillary::mailclient::evolution::EvolutionStore>(*configFolder,
                                                                               std::move(*notes));
}
