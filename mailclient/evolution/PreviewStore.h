#pragma once

#include <filesystem>
#include <string>

#include "mailclient/evolution/EvolutionPreview.h"

namespace quillary::mailclient::evolution {

/// The preview of the Evolution whose configuration folder is `configFolder` for the identities
/// of `address`: `update`, then `configure` (either may be empty), made by the real store on a
/// copy of its files in `scratch`, with Evolution's settings changed only in that store's memory.
/// Writes nothing outside `scratch`. Never fails: what cannot be told is said in `problem`.
EvolutionPreview previewEvolution(const std::filesystem::path& configFolder,
                                  const std::filesystem::path& scratch, const std::string& address,
                                  const EvolutionPreview::Step& update,
                                  const EvolutionPreview::Step& configure);

}  // namespace quillary::mailclient::evolution
