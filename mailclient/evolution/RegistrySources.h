#pragma once

#include <memory>

#include "mailclient/evolution/EvolutionSources.h"

typedef struct _ESourceRegistry ESourceRegistry;

namespace quillary::mailclient::evolution {

/// Evolution's sources through evolution-data-server's registry on the session bus: every
/// change reaches a running Evolution at once, and the registry writes the source files.
class RegistrySources final : public EvolutionSources {
  public:
    /// Connects to the registry, which the bus starts when it is not running. Fails when the
    /// bus or the registry cannot be reached.
    static platform::Result<std::unique_ptr<RegistrySources>> connect();
    ~RegistrySources() override;

    platform::Result<std::vector<MailIdentity>> identities() override;
    platform::Result<std::string> defaultAddress() override;
    platform::Result<std::vector<std::string>> signatureUids() override;
    platform::Result<std::optional<std::string>> signature(std::string_view uid) override;
    platform::Result<void> writeSignature(std::string_view uid, std::string_view name,
                                          std::string_view content) override;
    platform::Result<void> removeSignature(std::string_view uid) override;
    platform::Result<void> pointIdentity(std::string_view identityUid,
                                         std::string_view signatureUid) override;

  private:
    explicit RegistrySources(ESourceRegistry* registry) : registry_(registry) {}
    ESourceRegistry* registry_;
};

}  // namespace quillary::mailclient::evolution
