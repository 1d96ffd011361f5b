#include "desktop/native/finish/desktop_notification.h"

#include <expected>
#include <string_view>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "core/log/diagnostics_log.h"
#include "desktop/native/finish/desktop_bus.h"
#include "desktop/native/finish/finish_test_log.h"

namespace qb::finish {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
constexpr int call_timeout_ms = 10000;

// Whether the server renders markup in the body; false when it can't say.
bool server_reads_body_markup(GDBusConnection* bus) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, service, object_path, service, "GetCapabilities", nullptr,
                                    G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    if (reply == nullptr) return false;
    bool markup = false;
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    const gchar* capability = nullptr;
    while (g_variant_iter_next(capabilities, "&s", &capability)) {
        if (std::string_view(capability) == "body-markup") markup = true;
    }
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
    return markup;
}

std::expected<void, std::string> show(const std::string& title, const std::string& body) {
    auto bus = open_bus(G_BUS_TYPE_SESSION);
    if (!bus) return std::unexpected(bus.error());
    std::string shown_body = body;
    if (server_reads_body_markup(bus->get())) {
        gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
        shown_body = escaped;
        g_free(escaped);
    }
    GError* error = nullptr;
    GVariant* parameters =
        g_variant_new("(susss@as@a{sv}i)", notification_app_name, 0U, "", title.c_str(), shown_body.c_str(),
                      g_variant_new_strv(nullptr, 0), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
    GVariant* reply =
        g_dbus_connection_call_sync(bus->get(), service, object_path, service, "Notify", parameters,
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    if (reply == nullptr) return std::unexpected(take_error_text(error));
    g_variant_unref(reply);
    return {};
}

// GVariant strings must be valid UTF-8; anything else is replaced.
std::string valid_utf8(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string result = valid;
    g_free(valid);
    return result;
}

}  // namespace

void notify_desktop(const std::string& title, const std::string& body) {
    if (test_finish_hook({{"kind", "notification"}, {"title", title}, {"body", body}})) return;
    auto shown = show(valid_utf8(title), valid_utf8(body));
    if (!shown) {
        report_missing_service(DesktopService::notifications,
                               "queue notification not shown: no freedesktop notification service on the D-Bus "
                               "session bus (" +
                                   shown.error() + ")");
    }
}

}  // namespace qb::finish
