#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace quillary::mailclient::evolution {

/// The GSettings keys of Evolution and its data server that the store reads and changes. A
/// schema that is not installed reads as nothing and refuses changes.
class EvolutionSettings {
  public:
    static constexpr std::string_view kMailSchema = "org.gnome.evolution.mail";
    static constexpr std::string_view kSourcesSchema = "org.gnome.Evolution.DefaultSources";
    /// true: Evolution adds no signature to replies and forwards.
    static constexpr std::string_view kSignatureInNewOnly = "composer-signature-in-new-only";
    static constexpr std::string_view kComposerMode = "composer-mode";

    /// The boolean `key` of `schema`; nothing when the schema or key is missing.
    static std::optional<bool> flag(std::string_view schema, std::string_view key);
    /// The default of the boolean `key` (an administrator's override included); nothing when
    /// the schema or key is missing.
    static std::optional<bool> defaultFlag(std::string_view schema, std::string_view key);
    /// Whether the user has a value of their own for `key` (else the default applies, which an
    /// administrator may set); false when the schema or key is missing.
    static bool isSet(std::string_view schema, std::string_view key);
    /// Whether the user may change `key` (an administrator's dconf lock makes it read-only);
    /// false when the schema or key is missing.
    static bool writable(std::string_view schema, std::string_view key);
    /// The text (or enumeration nick) of `key`; nothing when the schema or key is missing.
    static std::optional<std::string> text(std::string_view schema, std::string_view key);
    /// Sets the boolean `key` and waits until the backend has it. Fails when the schema or key
    /// is missing or the key is not writable.
    static platform::Result<void> setFlag(std::string_view schema, std::string_view key,
                                          bool value);
    /// Removes the user's own value of `key`, so that the default applies again, and waits until
    /// the backend has it. Fails when the schema or key is missing or the key is not writable.
    static platform::Result<void> reset(std::string_view schema, std::string_view key);
    /// Whether a change made now outlives this process: not with the memory backend, and not
    /// with dconf, whose writes go through the session bus, when there is no bus.
    static bool changesLast(bool sessionBus);
};

}  // namespace quillary::mailclient::evolution
