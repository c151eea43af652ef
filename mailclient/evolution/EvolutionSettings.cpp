/*
 * Reads and changes single keys of Evolution's settings through GSettings. Each call opens its own
 * settings object by way of open(), which yields null for a missing schema or key, so callers get
 * an empty answer or an error where GLib would end the process. Nothing is held between calls. The
 * two writers wait for the change to reach the backend, and changesLast() tells whether that
 * backend keeps it at all.
 */
#include "mailclient/evolution/EvolutionSettings.h"

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include <memory>

namespace quillary::mailclient::evolution {

namespace {

// unique_ptr does not call its deleter for null, so an empty Settings needs no check here.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

// g_settings_new aborts the process on a missing schema, so look it up first.
Settings open(std::string_view schema, std::string_view key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return nullptr;
    // TRUE also searches the parent sources. The names are copied into strings because GLib needs
    // a terminating zero, which a string_view does not promise.
    GSettingsSchema* found =
        g_settings_schema_source_lookup(source, std::string(schema).c_str(), TRUE);
    if (found == nullptr) return nullptr;
    const bool hasKey = g_settings_schema_has_key(found, std::string(key).c_str());
    // Asking for a key the schema lacks is fatal in GLib, hence the check. The null arguments
    // choose the default backend and the schema's own path, so the schema must have a fixed path.
    Settings settings(hasKey ? g_settings_new_full(found, nullptr, nullptr) : nullptr);
    // The settings object holds its own reference to the schema, so the one from the lookup is
    // released whether or not an object was made.
    g_settings_schema_unref(found);
    return settings;
}

}  // namespace

// Gives the value in effect, the user's own or else the default. The key must be of boolean type.
std::optional<bool> EvolutionSettings::flag(std::string_view schema, std::string_view key) {
    auto settings = open(schema, key);
    if (!settings) return std::nullopt;
    return g_settings_get_boolean(settings.get(), std::string(key).c_str()) != FALSE;
}

std::optional<bool> EvolutionSettings::defaultFlag(std::string_view schema, std::string_view key) {
    auto settings = open(schema, key);
    if (!settings) return std::nullopt;
    // Passes over the user's value but honours a default set by an administrator, so it tells what
    // a reset would lead to.
    GVariant* value = g_settings_get_default_value(settings.get(), std::string(key).c_str());
    if (value == nullptr) return std::nullopt;
    const bool flag = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    return flag;
}

// Tells a choice from a default even when both are equal: a user's true over a default of true
// still counts as set.
bool EvolutionSettings::isSet(std::string_view schema, std::string_view key) {
    auto settings = open(schema, key);
    if (!settings) return false;
    GVariant* own = g_settings_get_user_value(settings.get(), std::string(key).c_str());
    if (own == nullptr) return false;
    g_variant_unref(own);
    return true;
}

bool EvolutionSettings::writable(std::string_view schema, std::string_view key) {
    auto settings = open(schema, key);
    return settings && g_settings_is_writable(settings.get(), std::string(key).c_str());
}

std::optional<std::string> EvolutionSettings::text(std::string_view schema, std::string_view key) {
    auto settings = open(schema, key);
    if (!settings) return std::nullopt;
    GVariant* value = g_settings_get_value(settings.get(), std::string(key).c_str());
    std::optional<std::string> out;
    // Another type leaves `out` empty, as the string getter may not be used on it. The text is
    // copied before the unref, because it belongs to the variant.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return out;
}

platform::Result<void> EvolutionSettings::setFlag(std::string_view schema, std::string_view key,
                                                  bool value) {
    const std::string where = std::string(schema) + " " + std::string(key);
    auto settings = open(schema, key);
    if (!settings)
        return std::unexpected(platform::Error{0, where, "Evolution's settings are not installed"});
    if (!g_settings_set_boolean(settings.get(), std::string(key).c_str(), value ? TRUE : FALSE))
        return std::unexpected(platform::Error{0, where, "the setting cannot be changed"});
    // GSettings writes asynchronously; without this wait a short-lived process could end before
    // the change is stored.
    g_settings_sync();
    return {};
}

platform::Result<void> EvolutionSettings::reset(std::string_view schema, std::string_view key) {
    const std::string where = std::string(schema) + " " + std::string(key);
    auto settings = open(schema, key);
    if (!settings)
        return std::unexpected(platform::Error{0, where, "Evolution's settings are not installed"});
    // g_settings_reset reports no failure, so a locked key has to be noticed beforehand.
    if (!g_settings_is_writable(settings.get(), std::string(key).c_str()))
        return std::unexpected(platform::Error{0, where, "the setting cannot be changed"});
    g_settings_reset(settings.get(), std::string(key).c_str());
    g_settings_sync();
    return {};
}

bool EvolutionSettings::changesLast(bool sessionBus) {
    GSettingsBackend* backend = g_settings_backend_get_default();
    const std::string name = G_OBJECT_TYPE_NAME(backend);
    g_object_unref(backend);
    // These two backends store nothing beyond the process. dconf reads without a bus but needs the
    // session bus to write, so there the answer is the caller's `sessionBus`.
    if (name == "GMemorySettingsBackend" || name == "GNullSettingsBackend") return false;
    if (name == "DConfSettingsBackend") return sessionBus;
    return true;
}

}  // namespace quillary::mailclient::evolution
