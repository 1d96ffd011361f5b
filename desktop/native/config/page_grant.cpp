/*
 * Builds the table of platform operations the page may call and decides each call against it. The
 * prefix of the name picks the path: names without it are judged by the origin of the content
 * alone, names with it are looked up in the denied table and then in the granted one. A looked-up
 * entry admits a caller by its content's origin and by wildcard patterns on its labels. Whatever
 * no entry admits is refused.
 */
#include "desktop/native/config/page_grant.h"

#include <array>

namespace qb::config {

namespace {

// The default sets of the shell's core families, granted whole.
constexpr std::array core_defaults = {
    // application information
    // clang-format off
    "app.name", "app.version", "app.identifier", "app.bundle_type", "app.shell_version",
    "app.supports_multiple_windows", "app.register_listener", "app.remove_listener",
    // events
    "event.listen", "event.unlisten", "event.emit", "event.emit_to",
    // images
    "image.from_rgba", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    // menus
    "menu.new", "menu.create_default", "menu.append", "menu.prepend", "menu.insert", "menu.remove",
    "menu.remove_at", "menu.items", "menu.get", "menu.text", "menu.set_text", "menu.is_enabled",
    "menu.set_enabled", "menu.is_checked", "menu.set_checked", "menu.set_accelerator", "menu.set_icon",
    "menu.popup", "menu.set_as_app_menu", "menu.set_as_window_menu", "menu.set_as_help_menu",
    "menu.set_as_windows_menu",
    // paths
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname",
    "path.basename", "path.extname", "path.is_absolute",
    // resource handles
    "resources.close",
    // tray
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
    "tray.set_icon_with_as_template", "tray.set_menu", "tray.set_title", "tray.set_tooltip",
    "tray.set_visible", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path",
    // web view
    "webview.list", "webview.position", "webview.size", "webview.toggle_devtools",
    // window: queries of its state and the maximise toggle
    "window.list", "window.inner_position", "window.outer_position", "window.inner_size",
    "window.outer_size", "window.scale_factor", "window.current_monitor", "window.primary_monitor",
    "window.available_monitors", "window.monitor_from_point", "window.cursor_position", "window.title",
    "window.theme", "window.activity_name", "window.scene_identifier", "window.is_focused",
    "window.is_visible", "window.is_enabled", "window.is_decorated", "window.is_resizable",
    "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_maximized",
    "window.is_minimized", "window.is_fullscreen", "window.is_always_on_top", "window.toggle_maximize",
};
// clang-format on

// Granted one by one, outside the default sets.
// clang-format off
constexpr std::array granted_singly = {
    "window.destroy",          "dialog.open",      "dialog.save",
    "opener.reveal_item_in_dir", "process.restart", "updater.check",
    "updater.download_and_install",
};
// clang-format on

}  // namespace

// Fills only the granted table; the denied one stays empty. Each entry keeps the default
// own_content_only and has no web view patterns, so a call passes through the label of its window.
PageGrant build_page_grant() {
    PageGrant grant;
    auto add = [&grant](std::string_view operation) {
        // The lists hold names without the prefix, while decide_call looks up the full one:
        // "dialog.open" is stored as "shell:dialog.open".
        std::string name = std::string(platform_operation_prefix) + std::string(operation);
        grant.granted[name].push_back(GrantEntry{.operation = name, .window_labels = {"main"}});
    };
    for (const char* operation : core_defaults) add(operation);
    for (const char* operation : granted_singly) add(operation);
    return grant;
}

// Walks both texts once and, on a mismatch, lets the last "*" swallow one more character. With
// "a*c" against "abcbc", the star first stands for nothing, then "b", then "bc", and finally
// "bcb", after which "c" meets the end of the label. The whole label must match, not just a part
// of it.
bool label_matches(std::string_view pattern, std::string_view label) {
    // Iterative wildcard match with one backtrack point for the last "*".
    std::size_t p = 0, l = 0;
    // star is the position of the last "*" in the pattern, npos until one is met; resume is where
    // in the label the text after that star was last tried.
    std::size_t star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
            ++p;
            ++l;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star starts out matching nothing; the label position stays where it is.
            star = p++;
            resume = l;
        } else if (star != std::string_view::npos) {
            // Going back to the last star alone is enough, since an earlier one taking more
            // characters could not open a match that the later one can't reach.
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // With the label used up, remaining stars match nothing, so "main*" accepts "main"; any other
    // leftover in the pattern, as in "main?", fails.
    return p == pattern.size();
}

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

// The origin check comes first and no label can outweigh it. After that one matching pattern from
// either list is enough, and an entry with both lists empty admits nobody.
bool entry_admits(const GrantEntry& entry, const CallSource& source) {
    if (entry.own_content_only && !source.own_content) return false;
    for (const std::string& pattern : entry.webview_labels) {
        if (label_matches(pattern, source.webview_label)) return true;
    }
    for (const std::string& pattern : entry.window_labels) {
        if (label_matches(pattern, source.window_label)) return true;
    }
    return false;
}

// The operation name is looked up exactly; wildcards work only in the labels. Several entries
// under one name are alternatives.
bool any_admits(const std::map<std::string, std::vector<GrantEntry>, std::less<>>& table, std::string_view name,
                const CallSource& source) {
    auto it = table.find(name);
    if (it == table.end()) return false;
    for (const GrantEntry& entry : it->second) {
        if (entry_admits(entry, source)) return true;
    }
    return false;
}

}  // namespace

std::expected<CallRoute, std::string> decide_call(const PageGrant& grant, std::string_view name,
                                                  const CallSource& source) {
    // The test is on the prefix alone, so a prefixed name that no table lists is refused below
    // even for our own page, and never reaches the dispatcher as a program command.
    if (!name.starts_with(platform_operation_prefix)) {
        // The program declares no permissions for its own commands: our own
        // page may call any of them (the dispatcher knows which exist);
        // foreign content finds no entry and is refused.
        if (source.own_content) return CallRoute::ProgramCommand;
        return std::unexpected(not_allowed_text(name));
    }
    // Checked before the grants so that a denial wins when both tables admit the caller.
    if (any_admits(grant.denied, name, source)) return std::unexpected(not_allowed_text(name));
    if (any_admits(grant.granted, name, source)) return CallRoute::PlatformOperation;
    return std::unexpected(not_allowed_text(name));
}

}  // namespace qb::config
