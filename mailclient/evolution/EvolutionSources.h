#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quillary::mailclient::evolution {

/// One mail identity of Evolution: the sender an account writes as, with its one signature.
struct MailIdentity {
    std::string uid;
    std::string address;
    std::string signatureUid;  // "none" or empty for no signature
};

/// Evolution's sources as the store changes them: through the data server's registry when the
/// session has one, else as the files a registry reads when it starts. Each call is one whole
/// change or read and fails, saying why, without a partial change where it can.
class EvolutionSources {
  public:
    virtual ~EvolutionSources() = default;

    /// Every mail identity, in a stable order. Fails when the sources cannot be read.
    virtual platform::Result<std::vector<MailIdentity>> identities() = 0;
    /// The address of the default mail identity; empty when there is none.
    virtual platform::Result<std::string> defaultAddress() = 0;
    /// The identifiers of every signature source.
    virtual platform::Result<std::vector<std::string>> signatureUids() = 0;
    /// The content of signature source `uid`; nothing when there is no such source, empty
    /// text when it has no content yet.
    virtual platform::Result<std::optional<std::string>> signature(std::string_view uid) = 0;
    /// Creates signature source `uid` named `name` for HTML content, or renames it, and
    /// replaces its content with `content`.
    virtual platform::Result<void> writeSignature(std::string_view uid, std::string_view name,
                                                  std::string_view content) = 0;
    /// Removes signature source `uid` and its content file; a missing one is no failure.
    virtual platform::Result<void> removeSignature(std::string_view uid) = 0;
    /// Points identity `identityUid` at signature `signatureUid` ("none" for none).
    virtual platform::Result<void> pointIdentity(std::string_view identityUid,
                                                 std::string_view signatureUid) = 0;
};

}  // namespace quillary::mailclient::evolution
