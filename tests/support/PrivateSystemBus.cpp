/*
 * Runs a dbus-daemon on a Unix socket in the test's folder and sends PrepareForSleep signals over
 * it, either from the connection that owns logind's name or from a nameless dbus-send process. The
 * constructor writes the configuration, starts the daemon and takes the address from the daemon's
 * standard output. Both senders depend on that address and return false while it is empty. The
 * owning connection is opened on the first sendAsLogind and kept for later ones until stop().
 */
#include "tests/support/PrivateSystemBus.h"

#include <gio/gio.h>
#include <signal.h>

namespace quillary::testing {

using namespace std::chrono_literals;

namespace {
// The defaults of a system bus's policy, with logind's name left to whoever asks first.
constexpr const char* kConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow own="org.freedesktop.login1"/>
  </policy>
</busconfig>
)";
}  // namespace

// Closes the connection before dropping the reference, so the bus releases the name at that point.
// The pointer is null when connecting failed.
struct PrivateSystemBus::Logind {
    GDBusConnection* connection = nullptr;
    ~Logind() {
        if (connection == nullptr) return;
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};

PrivateSystemBus::PrivateSystemBus(const std::filesystem::path& folder) : folder_(folder) {
    const auto socket = folder / "system_bus_socket";
    std::string config = kConfig;
    // 8 is the length of "@SOCKET@".
    config.replace(config.find("@SOCKET@"), 8, socket.string());
    writeFile(folder / "system.conf", config);
    daemon_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--config-file=" + (folder / "system.conf").string(), "--nofork",
                                 "--print-address=1"},
        std::map<std::string, std::string>{}, folder / "address", folder / "daemon.err");
    // The line feed shows that the whole address has been written, not just a part of it. On a
    // time-out address_ stays empty.
    if (!eventually([&] { return readFile(folder / "address").find('\n') != std::string::npos; }))
        return;
    address_ = readFile(folder / "address");
    address_.pop_back();
}

PrivateSystemBus::~PrivateSystemBus() { stop(); }

bool PrivateSystemBus::sendAsLogind(bool sleeping) {
    if (address_.empty()) return false;
    // logind_ is set only once the name is owned, so a failed attempt closes its connection and
    // the next call starts again.
    if (!logind_) {
        auto logind = std::make_unique<Logind>();
        logind->connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (logind->connection == nullptr) return false;
        // Without queueing, a name that already has an owner gives a reply other than 1 at once.
        GVariant* owned = g_dbus_connection_call_sync(
            logind->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.login1", 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned == nullptr) return false;
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
        if (reply != 1 /* primary owner */) return false;
        logind_ = std::move(logind);
    }
    // Emitting only queues the message; the flush waits until it has been written to the socket.
    return g_dbus_connection_emit_signal(logind_->connection, nullptr, "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForSleep",
                                         g_variant_new("(b)", sleeping), nullptr) &&
           g_dbus_connection_flush_sync(logind_->connection, nullptr, nullptr);
}

bool PrivateSystemBus::sendAsAnybody(bool sleeping) const {
    if (address_.empty()) return false;
    // Shared by all instances, so each send gets its own output file: send1.out, then send2.out.
    static int count = 0;
    const auto out = folder_ / ("send" + std::to_string(++count) + ".out");
    ChildProcess send("/usr/bin/dbus-send",
                      {"--system", "--type=signal", "/org/freedesktop/login1",
                       "org.freedesktop.login1.Manager.PrepareForSleep",
                       sleeping ? "boolean:true" : "boolean:false"},
                      {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}, out, out);
    // A time-out gives an empty optional, which does not equal 0 and so counts as a failure.
    return send.wait(10s) == 0;
}

// The destructor calls this again after an explicit stop; the null daemon_ then ends it early.
void PrivateSystemBus::stop() {
    logind_.reset();
    if (!daemon_) return;
    daemon_->signal(SIGTERM);
    daemon_->wait(5s);
    daemon_.reset();
}

}  // namespace quillary::testing
