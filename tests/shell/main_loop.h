#pragma once
// Work handed to the GLib main loop of a window test.

#include <glib.h>

#include <functional>
#include <memory>

namespace qb::shell {

// Runs `work` once on the main loop, from any thread. At G_PRIORITY_LOW it
// runs only after every idle callback already queued (a GTK widget's, say).
inline void on_main_loop(std::function<void()> work, int priority = G_PRIORITY_DEFAULT_IDLE) {
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace qb::shell
