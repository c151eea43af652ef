#pragma once

#include <memory>

#include "mailclient/evolution/EvolutionSources.h"

typedef struct _ESourceRegistry ESourceRegistry;
typedef struct _GMainContext GMainContext;

namespace quillary::mailclient::evolution {

/// Evolution's sources through evolution-data-server's registry on the session bus: every
/// change reaches a running Evolution at once, and the registry writes the source files. One
/// connection serves every call; the registry's signals keep its list of sources current.
class RegistrySources final : public EvolutionSources {
  public:
    /// Connects to the registry, which the bus starts when it is not running. Fails when the
    /// bus or the registry cannot be reached.
    static platform::Result<std::unique_ptr<RegistrySources>> connect();
    ~RegistrySources() override;

    /// Handles the registry's pending signals, as a main loop would between two calls.
    void refresh() override;
    platform::Result<bool> hasSource(std::string_view uid) override;

    platform::Result<std::vector<MailIdentity>> identities() override;
    platform::Result<std::string> defaultAddress() override;
    platform::Result<std::vector<SignatureSource>> signatures() override;
    platform::Result<std::optional<std::string>> signature(std::string_view uid) override;
    platform::Result<void> writeSignature(std::string_view uid, std::string_view displayName,
                                          std::string_view content) override;
    platform::Result<void> removeSignature(std::string_view uid) override;
    platform::Result<void> pointIdentity(std::string_view identityUid,
                                         std::string_view signatureUid) override;

  private:
    RegistrySources(ESourceRegistry* registry, GMainContext* context)
        : registry_(registry), context_(context) {}
    ESourceRegistry* registry_;
    GMainContext* context_;  // where the registry delivers its signals
};

}  // namespace quillary::mailclient::evolution
