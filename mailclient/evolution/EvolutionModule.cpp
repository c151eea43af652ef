// The Evolution store as a module beside the core: evolution-data-server and GLib are mapped only
// by a script object that keeps Evolution's signatures, and by a dry run that previews it, never
// by the running agent.
#include <filesystem>
#include <memory>

#include "mailclient/MailClientChoice.h"
#include "mailclient/evolution/EvolutionStore.h"
#include "mailclient/evolution/PreviewStore.h"

extern "C" __attribute__((visibility("default"))) void quillary_evolution_make_store(
    const std::filesystem::path* configFolder, quillary::mailclient::MailClientStore::Notes* notes,
    quillary::mailclient::MailClientRow::Store* store) {
    *store = std::make_unique<quillary::mailclient::evolution::EvolutionStore>(*configFolder,
                                                                               std::move(*notes));
}

// What `--dry-run` shows of Evolution (mailclient/evolution/EvolutionPreview.h).
extern "C" __attribute__((visibility("default"))) void quillary_evolution_preview(
    const std::filesystem::path* configFolder, const std::filesystem::path* scratch,
    const std::string* address,
    const quillary::mailclient::evolution::EvolutionPreview::Step* update,
    const quillary::mailclient::evolution::EvolutionPreview::Step* configure,
    quillary::mailclient::evolution::EvolutionPreview* preview) {
    *preview = quillary::mailclient::evolution::previewEvolution(*configFolder, *scratch, *address,
                                                                 *update, *configure);
}
