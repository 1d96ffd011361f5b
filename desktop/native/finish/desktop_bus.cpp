/*
 * Opens unshared D-Bus connections, turns GLib errors into plain strings and keeps failure logging
 * to one line per service. open_bus hands each failure to take_error_text, which frees the GError,
 * so its caller owns nothing but the returned connection.
 */
#include "desktop/native/finish/desktop_bus.h"

#include <array>
#include <atomic>

#include "core/log/diagnostics_log.h"

namespace qb::finish {

namespace {

// One flag per DesktopService, set by its first reported failure.
std::array<std::atomic<bool>, 3> reported{};

}  // namespace

bool report_missing_service(DesktopService service, const std::string& text) {
    // exchange sets the flag and reads its old value in one step, so of two threads reporting
    // together only one logs.
    if (reported.at(static_cast<std::size_t>(service)).exchange(true)) return false;
    log::log_line(log::Level::Warn, text + " (not logged again in this run)");
    return true;
}

std::string take_error_text(GError* error) {
    if (error == nullptr) return "unknown error";
    // Drops the "GDBus.Error:" prefix GLib puts before a remote error's message.
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    std::string text = error->message != nullptr ? error->message : "unknown error";
    g_error_free(error);
    return text;
}

std::expected<BusConnection, std::string> open_bus(GBusType type) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (address == nullptr) return std::unexpected(take_error_text(error));
    // Unlike g_bus_get_sync, this gives a connection that isn't shared within the process.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) return std::unexpected(take_error_text(error));
    return BusConnection(bus);
}

}  // namespace qb::finish
