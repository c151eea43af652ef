#pragma once

#include <filesystem>

#include "mailclient/evolution/EvolutionSources.h"

namespace quillary::mailclient::evolution {

/// Evolution's sources as files, for a session without a bus: `<UID>.source` key files in
/// `sources/` and signature contents in `signatures/<UID>` of Evolution's configuration folder.
/// The registry reads them when it next starts; it must not be running meanwhile, since it
/// owns the files while it runs.
class SourceFolder final : public EvolutionSources {
  public:
    /// The files under `configFolder` (see configFolder()).
    explicit SourceFolder(std::filesystem::path configFolder);

    platform::Result<std::vector<MailIdentity>> identities() override;
    /// The identity named by the data server's default-mail-identity setting, else the one of
    /// the default-mail-account, else the first by name.
    platform::Result<std::string> defaultAddress() override;
    platform::Result<std::vector<std::string>> signatureUids() override;
    platform::Result<std::optional<std::string>> signature(std::string_view uid) override;
    platform::Result<void> writeSignature(std::string_view uid, std::string_view name,
                                          std::string_view content) override;
    platform::Result<void> removeSignature(std::string_view uid) override;
    platform::Result<void> pointIdentity(std::string_view identityUid,
                                         std::string_view signatureUid) override;

    /// The source file of `uid`.
    std::filesystem::path sourceFile(std::string_view uid) const;
    /// The content file of signature `uid`.
    std::filesystem::path contentFile(std::string_view uid) const;

  private:
    struct Entry;
    // Every source file that holds `group`, with its identifier, ordered by display name.
    platform::Result<std::vector<Entry>> sourcesWith(std::string_view group) const;

    std::filesystem::path folder_;
};

}  // namespace quillary::mailclient::evolution
