/*
 * Turns a path into a file URI and tries two ways to show it: a D-Bus call to the file manager,
 * then the default handler for the folder. show_items reports a failure of the first way only as
 * false, which leads to the second; a failure of the second reaches the caller as text.
 */
#include "desktop/native/shell/reveal.h"

#include <filesystem>
#include <system_error>

#include <gio/gio.h>

namespace qb::shell {

namespace {

// Takes ownership of the error and frees it, so the caller must not use it afterwards.
std::string error_text(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

bool show_items(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    // Waits up to 5000 ms on the calling thread. NO_AUTO_START keeps the bus from launching a
    // service for the call; with none running it fails and the folder is opened instead.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

std::expected<RevealedBy, std::string> reveal_in_file_manager(const std::string& path) {
    std::error_code ec;
    std::filesystem::path target = std::filesystem::absolute(path, ec);
    // exists follows symbolic links, so a link whose target is gone is refused here too.
    if (ec || path.empty() || !std::filesystem::exists(target, ec))
        return std::unexpected("There is nothing at " + path + " to show.");
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, &error);
    if (uri == nullptr) return std::unexpected("Could not show " + path + ": " + error_text(error));
    std::string item = uri;
    g_free(uri);
    if (show_items(item)) return RevealedBy::FileManager;

    std::filesystem::path folder = std::filesystem::is_directory(target, ec) ? target : target.parent_path();
    gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (folder_uri == nullptr) return std::unexpected("Could not show " + path + ": " + error_text(error));
    gboolean opened = g_app_info_launch_default_for_uri(folder_uri, nullptr, &error);
    g_free(folder_uri);
    if (!opened) return std::unexpected("Could not open the folder of " + path + ": " + error_text(error));
    return RevealedBy::FolderOpened;
}

}  // namespace qb::shell
