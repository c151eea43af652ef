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

/// One signature source of Evolution.
struct SignatureSource {
    std::string uid;
    std::string displayName;
};

/// Evolution's sources as the store changes them: through the data server's registry when the
/// session has one, else as the files a registry reads when it starts. Each call is one whole
/// change or read and fails, saying why, without a partial change where it can. One object
/// serves a store for its whole life.
class EvolutionSources {
  public:
    virtual ~EvolutionSources() = default;

    /// Takes in what other programs changed since the last call. Never fails.
    virtual void refresh() {}
    /// Whether any source `uid` exists (also one that cannot be read). Fails when the sources
    /// cannot be read.
    virtual platform::Result<bool> hasSource(std::string_view uid) = 0;

    /// Every mail identity, in a stable order. Fails when the sources cannot be read.
    virtual platform::Result<std::vector<MailIdentity>> identities() = 0;
    /// The address of the default mail identity; empty when there is none.
    virtual platform::Result<std::string> defaultAddress() = 0;
    /// Every signature source, ordered by display name and then identifier.
    virtual platform::Result<std::vector<SignatureSource>> signatures() = 0;
    /// The content of signature source `uid`; nothing when there is no such source, empty
    /// text when it has no content yet.
    virtual platform::Result<std::optional<std::string>> signature(std::string_view uid) = 0;
    /// Creates signature source `uid` shown as `displayName` for HTML content, or renames it,
    /// and replaces its content with `content` (a content file that is a link is replaced, not
    /// written through).
    virtual platform::Result<void> writeSignature(std::string_view uid,
                                                  std::string_view displayName,
                                                  std::string_view content) = 0;
    /// Removes signature source `uid` and its content file; a missing one is no failure.
    virtual platform::Result<void> removeSignature(std::string_view uid) = 0;
    /// Points identity `identityUid` at signature `signatureUid` ("none" for none).
    virtual platform::Result<void> pointIdentity(std::string_view identityUid,
                                                 std::string_view signatureUid) = 0;
    /// Puts what the calls so far wrote on the disk, where the store writes it itself. Fails
    /// when the disk refuses.
    virtual platform::Result<void> flush() { return {}; }
};

}  // namespace quillary::mailclient::evolution
