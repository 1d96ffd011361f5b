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

// Text for a part the server isn't known to read as markup. Some servers
// parse it anyway and then draw nothing at all for a raw "&" or "<", while
// escapes would show as "&amp;" on the others: look-alike characters read
// the same on both.
std::string with_markup_lookalikes(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': shown += "\xEF\xBC\x86"; break;  // FULLWIDTH AMPERSAND
        case '<': shown += "\xEF\xBC\x9C"; break;  // FULLWIDTH LESS-THAN SIGN
        case '>': shown += "\xEF\xBC\x9E"; break;  // FULLWIDTH GREATER-THAN SIGN
        default: shown += c;
        }
    }
    return shown;
}

std::string markup_escaped(const std::string& text) {
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string shown = escaped;
    g_free(escaped);
    return shown;
}

std::expected<void, std::string> show(const std::string& title, const std::string& body) {
    auto bus = open_bus(G_BUS_TYPE_SESSION);
    if (!bus) return std::unexpected(bus.error());
    // The summary is plain text by the protocol, which not every server keeps to.
    const std::string shown_title = with_markup_lookalikes(title);
    const std::string shown_body =
        server_reads_body_markup(bus->get()) ? markup_escaped(body) : with_markup_lookalikes(body);
    GError* error = nullptr;
    GVariant* parameters =
        g_variant_new("(susss@as@a{sv}i)", notification_app_name, 0U, "", shown_title.c_str(), shown_body.c_str(),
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
        report_missing_service(DesktopService::Notifications,
                               "queue notification not shown: no freedesktop notification service on the D-Bus "
                               "session bus (" +
                                   shown.error() + ")");
    }
}

}  // namespace qb::finish
