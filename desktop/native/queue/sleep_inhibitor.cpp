#include "desktop/native/queue/sleep_inhibitor.h"

#include <unistd.h>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "desktop/native/finish/desktop_bus.h"
#include "desktop/native/finish/power_availability.h"

namespace qb::queue {

namespace {

// logind answers at once; a bus that hangs must not hold up the queue.
constexpr int call_timeout_ms = 5000;

void warn(const std::string& why) {
    // Without the lock, a suspend or power-off asked for later would fail too.
    finish::note_logind_failure(why);
    finish::report_missing_service(
        finish::DesktopService::KeepAwake,
        "could not keep the computer awake during the queue: no logind sleep inhibitor on the D-Bus system bus (" +
            why + ")");
}

}  // namespace

SleepInhibitor SleepInhibitor::take(const std::string& why) {
    // A connection of our own, closed again below: the lock lives in the
    // descriptor, not in the connection.
    auto opened = finish::open_bus(G_BUS_TYPE_SYSTEM);
    if (!opened) {
        warn(opened.error());
        return SleepInhibitor(-1);
    }
    GDBusConnection* bus = opened->get();
    GError* error = nullptr;
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", "QuillBarrow", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &fds, nullptr, &error);
    int fd = -1;
    if (reply == nullptr) {
        warn(error != nullptr ? error->message : "no answer");
        if (error != nullptr) g_error_free(error);
    } else {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        if (fds != nullptr && index >= 0 && index < g_unix_fd_list_get_length(fds)) {
            fd = g_unix_fd_list_get(fds, index, &error);
            if (fd < 0) {
                warn(error != nullptr ? error->message : "no descriptor");
                if (error != nullptr) g_error_free(error);
                error = nullptr;
            }
        } else {
            warn("logind sent no descriptor");
        }
        g_variant_unref(reply);
    }
    if (fds != nullptr) g_object_unref(fds);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    return SleepInhibitor(fd);
}

void SleepInhibitor::release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace qb::queue
