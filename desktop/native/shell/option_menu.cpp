#include "desktop/native/shell/option_menu.h"

#include <string>

#include <gtk/gtk.h>

namespace qb::shell {

namespace {

// One open drop-down: WebKit's record of it and the menu standing for it.
struct Shown {
    WebKitOptionMenu* menu = nullptr;
    GtkWidget* popup = nullptr;
    gulong page_close = 0;
    // The drop-down has been closed on the page's side.
    bool closed = false;
    // What has been typed to find a row, and when its last key came.
    std::string typed;
    guint32 typed_at = 0;
};

constexpr const char* heading_class = "qb-option-heading";
constexpr const char* index_key = "qb-option-index";

// A heading is a row that can't be chosen, drawn in the menu's own text
// colour and in bold rather than greyed out as GTK draws a row it can't
// choose.
void style_headings_once(GtkWidget* widget) {
    static bool styled = false;
    if (styled) return;
    styled = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "menuitem.qb-option-heading:disabled, menuitem.qb-option-heading:disabled label "
                                    "{ color: @theme_fg_color; font-weight: bold; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(widget), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

void close_on_page(Shown& shown) {
    if (shown.closed) return;
    shown.closed = true;
    g_signal_handler_disconnect(shown.menu, shown.page_close);
    webkit_option_menu_close(shown.menu);
}

// Run once the menu has gone (after a choice has been handed over, which
// GTK does after the menu's "deactivate"). Closing takes the drop-down's
// selected item as chosen: the one a choice activated, else the one it had,
// so a menu left without a choice changes nothing. (Moving along the rows
// is never told to WebKit for that reason.)
gboolean finish(gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    close_on_page(*shown);
    gtk_widget_destroy(shown->popup);
    g_object_unref(shown->menu);
    delete shown;
    return G_SOURCE_REMOVE;
}

void on_deactivate(GtkMenuShell*, gpointer data) { g_idle_add(finish, data); }

guint index_of(GtkWidget* item) { return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), index_key)); }

void on_activate(GtkMenuItem* item, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    if (!shown->closed) webkit_option_menu_activate_item(shown->menu, index_of(GTK_WIDGET(item)));
}

// The page closed the drop-down (it was removed, say): the menu goes too.
void on_page_close(WebKitOptionMenu*, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    shown->closed = true;
    g_signal_handler_disconnect(shown->menu, shown->page_close);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(shown->popup));
}

// Whether a row's text begins with `prefix`, case aside.
bool begins_with(GtkWidget* item, const std::string& prefix) {
    const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (label == nullptr) return false;
    gchar* folded_label = g_utf8_casefold(label, -1);
    gchar* folded_prefix = g_utf8_casefold(prefix.c_str(), -1);
    const bool found = g_str_has_prefix(folded_label, folded_prefix);
    g_free(folded_label);
    g_free(folded_prefix);
    return found;
}

// Whether `text` is one character typed over and over ("eee").
bool one_letter_repeated(const std::string& text) {
    const gchar* first_end = g_utf8_next_char(text.c_str());
    const std::size_t first = static_cast<std::size_t>(first_end - text.c_str());
    for (std::size_t at = first; at < text.size(); at += first) {
        if (text.compare(at, first, text, 0, first) != 0) return false;
    }
    return true;
}

// Typing finds a row, as the web view's own list lets it: the letters typed
// less than a second apart make a prefix, and the first row that can be
// chosen whose text begins with it is highlighted, looking from the
// highlighted row on. The same letter typed again moves on to the next row
// it begins. Other keys (arrows, Enter, Escape) work as in any menu.
gboolean on_key_press(GtkWidget* popup, GdkEventKey* key, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    if ((key->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0) return FALSE;
    const gunichar letter = gdk_keyval_to_unicode(key->keyval);
    if (letter == 0 || g_unichar_iscntrl(letter)) return FALSE;
    if (key->time - shown->typed_at > 1000) shown->typed.clear();
    // A space begins no search: on its own it is the menu's own key.
    if (letter == ' ' && shown->typed.empty()) return FALSE;
    shown->typed_at = key->time;
    gchar utf8[6];
    shown->typed.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(letter, utf8)));

    // One letter (typed once or again) looks from the row after the
    // highlighted one; a longer prefix may still be the highlighted row.
    const bool one_letter = one_letter_repeated(shown->typed);
    const std::string prefix =
        one_letter ? shown->typed.substr(
                         0, static_cast<std::size_t>(g_utf8_next_char(shown->typed.c_str()) - shown->typed.c_str()))
                   : shown->typed;
    GList* rows = gtk_container_get_children(GTK_CONTAINER(popup));
    GtkWidget* current = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(popup));
    GList* start = current != nullptr ? g_list_find(rows, current) : nullptr;
    if (start == nullptr) {
        start = rows;
    } else if (one_letter) {
        start = start->next != nullptr ? start->next : rows;
    }
    GtkWidget* found = nullptr;
    for (GList* row = start; row != nullptr && found == nullptr; row = row->next) {
        auto* item = GTK_WIDGET(row->data);
        if (gtk_widget_get_sensitive(item) && begins_with(item, prefix)) found = item;
    }
    for (GList* row = rows; row != start && found == nullptr; row = row->next) {
        auto* item = GTK_WIDGET(row->data);
        if (gtk_widget_get_sensitive(item) && begins_with(item, prefix)) found = item;
    }
    g_list_free(rows);
    if (found != nullptr) gtk_menu_shell_select_item(GTK_MENU_SHELL(popup), found);
    return TRUE;
}

GtkWidget* heading(const char* text) {
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    gtk_widget_set_sensitive(item, FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(item), heading_class);
    return item;
}

}  // namespace

gboolean show_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent* event, GdkRectangle* rectangle,
                          gpointer) {
    GtkWidget* widget = GTK_WIDGET(view);
    style_headings_once(widget);
    auto* shown = new Shown{.menu = WEBKIT_OPTION_MENU(g_object_ref(menu))};
    shown->popup = gtk_menu_new();
    g_object_ref_sink(shown->popup);
    GtkWidget* selected = nullptr;
    const guint count = webkit_option_menu_get_n_items(menu);
    for (guint index = 0; index < count; ++index) {
        WebKitOptionMenuItem* option = webkit_option_menu_get_item(menu, index);
        const gchar* label = webkit_option_menu_item_get_label(option);
        if (label == nullptr) label = "";
        if (webkit_option_menu_item_is_group_label(option)) {
            gtk_menu_shell_append(GTK_MENU_SHELL(shown->popup), heading(label));
            continue;
        }
        // Set as text: nothing in a name is taken for markup or a mnemonic.
        GtkWidget* item = gtk_menu_item_new_with_label(label);
        if (webkit_option_menu_item_is_group_child(option)) {
            gtk_widget_set_margin_start(gtk_bin_get_child(GTK_BIN(item)), 12);
        }
        if (const gchar* tip = webkit_option_menu_item_get_tooltip(option); tip != nullptr && *tip != '\0') {
            gtk_widget_set_tooltip_text(item, tip);
        }
        gtk_widget_set_sensitive(item, webkit_option_menu_item_is_enabled(option));
        g_object_set_data(G_OBJECT(item), index_key, GUINT_TO_POINTER(index));
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), shown);
        if (webkit_option_menu_item_is_selected(option)) selected = item;
        gtk_menu_shell_append(GTK_MENU_SHELL(shown->popup), item);
    }
    gtk_widget_show_all(shown->popup);
    g_signal_connect(shown->popup, "deactivate", G_CALLBACK(on_deactivate), shown);
    g_signal_connect(shown->popup, "key-press-event", G_CALLBACK(on_key_press), shown);
    shown->page_close = g_signal_connect(menu, "close", G_CALLBACK(on_page_close), shown);
    gtk_menu_attach_to_widget(GTK_MENU(shown->popup), widget, nullptr);

    // Under the drop-down, at least as wide as it; GTK moves it where the
    // screen has room.
    GdkRectangle area = *rectangle;
    if (!gtk_widget_get_has_window(widget)) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(widget, &allocation);
        area.x += allocation.x;
        area.y += allocation.y;
    }
    gtk_widget_set_size_request(shown->popup, area.width, -1);
    // GTK takes the pointer and keyboard for the menu as of the event that
    // opened it. Opened from the keyboard, WebKit gives none: the one GTK is
    // handling stands in, or else one made for the pointer now.
    GdkEvent* own = nullptr;
    if (event == nullptr) event = own = gtk_get_current_event();
    if (event == nullptr) {
        own = gdk_event_new(GDK_BUTTON_RELEASE);
        own->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        own->button.time = GDK_CURRENT_TIME;
        gdk_event_set_device(own, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
        event = own;
    }
    gtk_menu_popup_at_rect(GTK_MENU(shown->popup), gtk_widget_get_window(widget), &area, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, event);
    if (own != nullptr) gdk_event_free(own);
    if (!gtk_widget_get_visible(shown->popup)) {
        // GTK could not show it (no pointer or keyboard to take): the
        // drop-down closes again rather than staying open with no list.
        g_idle_add(finish, shown);
        return TRUE;
    }
    if (selected != nullptr) gtk_menu_shell_select_item(GTK_MENU_SHELL(shown->popup), selected);
    return TRUE;
}

}  // namespace qb::shell
