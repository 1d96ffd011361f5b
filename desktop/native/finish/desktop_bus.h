#pragma once
// A connection of our own to the session or the system bus, opened for one
// request and closed after it. The addresses come from the usual
// environment (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS), read anew
// each time, so a test can point them at private buses.

#include <expected>
#include <memory>
#include <string>

#include <gio/gio.h>

namespace qb::finish {

struct BusUnref {
    void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
};
using BusConnection = std::unique_ptr<GDBusConnection, BusUnref>;

// Fails with the bus library's text.
std::expected<BusConnection, std::string> open_bus(GBusType type);

// The text of a bus error, freeing it; "unknown error" for none.
std::string take_error_text(GError* error);

// The desktop services reached over D-Bus. One that isn't there is told once
// per run: a queue updates its taskbar progress hundreds of times, and a
// line for each would bury the rest of the log.
enum class DesktopService { Taskbar, KeepAwake, Notifications };

// Logs `text` at WARN the first time a failure of `service` is reported in
// this run; later reports of it log nothing. True when it logged.
bool report_missing_service(DesktopService service, const std::string& text);

}  // namespace qb::finish
