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

}  // namespace qb::finish
