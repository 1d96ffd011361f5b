#pragma once
// The open list of a drop-down (a page's <select>) in the window, drawn as a
// GTK menu of the window's own instead of WebKit's list. WebKit's list sets
// an option group's heading as Pango markup without escaping it, so a
// heading with an "&" or a "<" in it ("Playback & tracks") is refused by
// Pango: GTK warns at every opening and the heading is drawn with the text
// of the row before it. Here every heading and option is set as plain text.

#include <webkit2/webkit2.h>

namespace qb::shell {

// For WebKitWebView's "show-option-menu": shows the menu at `rectangle` (the
// drop-down's box in the view) and answers TRUE, the menu being handled. A
// choice is handed back to the page; the page closing the drop-down closes
// the menu, and the menu closing closes the drop-down.
gboolean show_option_menu(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent* event, GdkRectangle* rectangle,
                          gpointer);

}  // namespace qb::shell
