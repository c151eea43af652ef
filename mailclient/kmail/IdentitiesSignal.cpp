#include "mailclient/kmail/IdentitiesSignal.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace quillary::mailclient::kmail {

namespace {

constexpr const char* kInterface = "org.kde.pim.IdentityManager";
constexpr const char* kMember = "identitiesChanged";
constexpr const char* kPath = "/QuillaryAgent";
// A receiver skips a signal whose argument is its own "<bus name>/<path>": this is no such name.
constexpr const char* kSender = "quillary-agent";

std::string sessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
    return "unix:path=" + socket;
}

platform::Error failed(GError* error, const std::string& what) {
    platform::Error failure{0, "", what + ": " + (error != nullptr ? error->message : "")};
    if (error != nullptr) g_error_free(error);
    return failure;
}

}  // namespace

platform::Result<Announced> announceIdentitiesChanged() {
    const std::string address = sessionBusAddress();
    if (address.empty()) return Announced::noBus;
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr)
        return std::unexpected(failed(error, "cannot reach the session bus to tell KMail"));
    const bool sent = g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, kMember,
                                                    g_variant_new("(s)", kSender), &error) &&
                      g_dbus_connection_flush_sync(bus, nullptr, &error);
    platform::Result<Announced> result = Announced::sent;
    if (!sent) result = std::unexpected(failed(error, "cannot tell KMail of the change"));
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return result;
}

}  // namespace quillary::mailclient::kmail
