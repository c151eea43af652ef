#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.h"

namespace quillary::mailclient {

/// What the script object's twelve selectors do, whatever keeps the mail client's signatures:
/// the sandbox store or a real mail client's profile. Each call is one whole, durable change or
/// read; a failure leaves what was there before and says why. One store object serves every call
/// of a served script object (one bridge's life), so each call must see what other processes
/// changed since the last one.
class MailClientStore {
  public:
    /// Where a store reports what the agent's log should show beside a result ("Warning: "
    /// entries and notes, one line each, without the time stamp).
    using Notes = std::function<void(std::string_view line)>;

    /// A signature the store holds: its name and the digest of its content
    /// (mailclient::signatureDigest).
    struct StoredDigest {
        std::string name;
        std::string digest;
    };

    virtual ~MailClientStore() = default;

    /// `getVersion`: the mail client's version; empty when it cannot be told.
    virtual platform::Result<std::string> version() = 0;
    /// `getDefaultAccount`: the default account's e-mail address; empty when there is none.
    virtual platform::Result<std::string> defaultAccount() = 0;
    /// `getSignature:`: the content of signature `name`; nothing when there is none.
    virtual platform::Result<std::optional<std::string>> signature(std::string_view name) = 0;
    /// `createSignature:content:`: creates signature `name` or replaces its content; writes
    /// nothing when it already holds exactly `content`.
    virtual platform::Result<void> createSignature(std::string_view name,
                                                   std::string_view content) = 0;
    /// `deleteSignature:`: removes signature `name`; a missing one is no failure.
    virtual platform::Result<void> deleteSignature(std::string_view name) = 0;
    /// `deleteSignatures`: removes every signature the store manages.
    virtual platform::Result<void> deleteSignatures() = 0;
    /// The six `apply…For:` selectors: sets the defaults of every identity whose address is
    /// `account` (the address the signatures were fetched for), and of no other. For each of the
    /// two, an absent value leaves it as it is, an empty one means none, any other names the
    /// signature. No identity with that address: changes nothing, notes a "Warning: " naming the
    /// address, and succeeds.
    virtual platform::Result<void> applyDefaults(std::string_view account,
                                                 std::optional<std::string_view> newMessage,
                                                 std::optional<std::string_view> reply) = 0;
    /// `signatureDigests` (the agent's own request): the digest of every signature the store
    /// holds, computed from what is stored at the moment of the call, in byte order of the
    /// names. This default knows none,
    /// so the agent sends every content; a store that can read its signatures cheaply overrides
    /// it.
    virtual platform::Result<std::vector<StoredDigest>> signatureDigests() {
        return std::vector<StoredDigest>();
    }

    /// One signature of a kCreateSignatures batch.
    struct Creation {
        std::string_view name;
        std::string_view content;
    };

    /// kCreateSignatures (the agent's own request): creates each signature of `batch` as
    /// createSignature does, and gives one result per signature, in order. A store that can
    /// overrides it to make the whole batch one change (one lock, one transaction, one flush);
    /// this default makes one createSignature call each.
    virtual std::vector<platform::Result<void>> createSignatures(std::span<const Creation> batch) {
        std::vector<platform::Result<void>> results;
        results.reserve(batch.size());
        for (const Creation& creation : batch)
            results.push_back(createSignature(creation.name, creation.content));
        return results;
    }

  protected:
    /// A batch made as one change that is open already: `write` makes each signature, `finish`
    /// ends the change, and a change that cannot be finished fails every signature with its
    /// reason. Never fails itself.
    static std::vector<platform::Result<void>> createInOneChange(
        std::span<const Creation> batch,
        const std::function<platform::Result<void>(const Creation&)>& write,
        const std::function<platform::Result<void>()>& finish) {
        std::vector<platform::Result<void>> results;
        results.reserve(batch.size());
        for (const Creation& creation : batch) results.push_back(write(creation));
        if (auto finished = finish(); !finished) return failedBatch(batch, finished.error());
        return results;
    }

    /// Every signature of `batch` failed for `why`. Never fails.
    static std::vector<platform::Result<void>> failedBatch(std::span<const Creation> batch,
                                                           const platform::Error& why) {
        return std::vector<platform::Result<void>>(batch.size(), std::unexpected(why));
    }
};

}  // namespace quillary::mailclient
