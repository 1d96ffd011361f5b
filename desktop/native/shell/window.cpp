/*
 * Runs one GTK window holding a WebKit view. AppWindow::open builds the widgets, connects the
 * handlers and starts the load; run then blocks in the GTK main loop until on_destroy ends it.
 * Handlers share the heap-allocated Impl through a raw pointer, and its null window and view mean
 * closed. Requests from other threads go through g_main_context_invoke and look at open_window
 * once they run on the GTK thread. Dialogs and script calls are answered later, through a callback
 * kept in a heap job.
 */
#include "desktop/native/shell/window.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/native/shell/events.h"
#include "desktop/native/shell/file_dialogs.h"
#include "desktop/native/shell/option_menu.h"
#include "desktop/native/shell/uri_list.h"
#include "desktop/native/shell/window_services.h"

namespace qb::shell {

// GTK handlers keep raw pointers to this struct, so it has to stay at one address: it lives behind
// a unique_ptr, and moving that pointer into AppWindow does not move the struct. window and view
// are cleared together in on_destroy.
struct AppWindow::Impl {
    WindowOptions options;
    // Set in open once the AppWindow exists, before the page starts loading, because the close and
    // load handlers dereference it without a check.
    AppWindow* owner = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<guint> signal_sources;
    // Where the files dragged over the window from outside are.
    int drag_x = 0;
    int drag_y = 0;
};

namespace {

using Impl = AppWindow::Impl;

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    bool cancel = impl->options.on_close_request && impl->options.on_close_request(*impl->owner);
    return cancel ? TRUE : FALSE;
}

// Runs however the window was destroyed, except from the destructor, which disconnects it first.
// Clearing the pointers keeps later calls on AppWindow from touching freed widgets; leaving the
// main loop makes run return.
void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    gtk_main_quit();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_FINISHED && impl->options.on_page_loaded) impl->options.on_page_loaded(*impl->owner);
}

gboolean on_quit_signal(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->window != nullptr) gtk_widget_destroy(impl->window);
    // Keeps the source alive, so that a second signal is still caught and the destructor still has
    // a valid id to remove.
    return G_SOURCE_CONTINUE;
}

// Drags of files from outside the app (a file manager): the page learns of
// them as "shell:drag-drop" events with the paths, and the web view does not
// open the dropped file itself. Drags inside the page are left to it.
bool is_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
        bool uri_list = name != nullptr && std::strcmp(name, "text/uri-list") == 0;
        g_free(name);
        if (uri_list) return true;
    }
    return false;
}

void send_drag_event(const nlohmann::json& payload) { (void)emit_json_event("shell:drag-drop", payload); }

nlohmann::json position_of(const Impl& impl) { return {{"x", impl.drag_x}, {"y", impl.drag_y}}; }

// TRUE ends the signal before WebKit's own handler sees it, and FALSE passes a drag that is not
// ours on to WebKit. The position, relative to the view, is kept in Impl because position_of reads
// it from there for the events.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!is_file_drag(context)) return FALSE;
    auto* impl = static_cast<Impl*>(data);
    impl->drag_x = x;
    impl->drag_y = y;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    send_drag_event({{"type", "over"}, {"position", position_of(*impl)}});
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    if (!is_file_drag(context)) return;
    // This signal has no return value to claim it with, so the emission is stopped by name to keep
    // WebKit's handler from running.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    send_drag_event({{"type", "leave"}});
}

// A drop brings no data yet: the URI list is asked for here and arrives in on_drag_data_received,
// which also finishes the drag. The position is stored now for the event sent there.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!is_file_drag(context)) return FALSE;
    auto* impl = static_cast<Impl*>(data);
    impl->drag_x = x;
    impl->drag_y = y;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    if (!is_file_drag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto* impl = static_cast<Impl*>(data);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    gint length = gtk_selection_data_get_length(selection);
    std::vector<std::string> paths;
    if (bytes != nullptr && length > 0) {
        paths = paths_from_uri_list(
            std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
    }
    // The drag must be finished even when no path was found, then as failed. FALSE tells the
    // source not to delete its files.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    send_drag_event({{"type", "drop"}, {"paths", paths}, {"position", position_of(*impl)}});
}

// The page's theme drawn by GTK too: a drop-down's open list and the file
// dialogs are GTK's own widgets, and in a dark page they must be dark. The
// page reports its data-theme ("system" without one) as it changes.
constexpr const char* theme_message_handler = "qbTheme";
// The name qbTheme in the script has to match theme_message_handler. At document start the root
// element may not exist yet, so watching then waits for DOMContentLoaded. The first post comes at
// once, without waiting for a change. Values other than dark and light, a missing attribute
// included, are sent as "system".
constexpr const char* theme_report_script = R"JS((function () {
  const post = () => {
    const root = document.documentElement;
    const theme = root ? root.getAttribute("data-theme") : null;
    window.webkit.messageHandlers.qbTheme.postMessage(theme === "dark" || theme === "light" ? theme : "system");
  };
  const watch = () => {
    post();
    new MutationObserver(post).observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
  };
  if (document.documentElement) watch();
  else document.addEventListener("DOMContentLoaded", watch, { once: true });
})();)JS";

// GTK's dark variant of its theme while the page is dark. Set only when the
// answer changes: the page reports its theme more than once as it starts.
void use_dark_widgets(bool dark) {
    // Empty until the first successful set, and an empty optional equals neither true nor false,
    // so the first report is applied whatever it says.
    static std::optional<bool> in_use;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr || in_use == dark) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    in_use = dark;
}

// Whether GTK preferred its dark variant before the page changed it, for a
// page that follows the system.
bool system_prefers_dark() {
    // Read once and kept. The first call has to come before use_dark_widgets changes the setting,
    // or the app's own choice would be taken for the system's.
    static const bool prefers = [] {
        gboolean value = FALSE;
        if (GtkSettings* settings = gtk_settings_get_default()) {
            g_object_get(settings, "gtk-application-prefer-dark-theme", &value, nullptr);
        }
        return value == TRUE;
    }();
    return prefers;
}

void on_theme_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* theme = jsc_value_to_string(value);
    // Asked for before the comparison, not inside it. If the first report were "dark", the ||
    // would skip this call; a later "system" would then read the TRUE that use_dark_widgets had
    // set, and the widgets would stay dark on a light system.
    const bool system_dark = system_prefers_dark();
    use_dark_widgets(std::strcmp(theme, "dark") == 0 || (std::strcmp(theme, "system") == 0 && system_dark));
    g_free(theme);
}

// The window open now, read on the GTK thread only: a dialog asked for
// after it closed is refused.
Impl* open_window = nullptr;

// One dialog from request to answer. It is owned by show_dialog until the dialog is set up, then
// by the dialog as object data. done is called once: by show_dialog on refusal, by
// on_dialog_response, or by end_dialog_job; an empty done means answered.
struct DialogJob {
    DialogRequest request;
    DialogDone done;
};

// The folder the last dialog was answered in, so the next opens there; this
// run only, read and written on the GTK thread.
std::string last_dialog_folder;

// The file chooser sizes itself by its font (forty lines high, taller than a
// small screen) when it maps, placed over its window at that size: it is
// brought back to fit the screen it is on, and into it. It may size itself
// again after that, once its folder has loaded: a size above the fit is
// brought back the same way, while a move of the user's is left alone.
enum class Refit { Always, WhenGrown };

// Measures the dialog, its parent and the monitor's work area, lets fit_dialog_box work out the
// box, then applies the differences. size replaces the measured size when the caller has a newer
// one. If 1200 high is shown and the fit is 1000, the dialog is resized, and moved if the position
// differs too; with equal sizes WhenGrown returns before any move.
void fit_dialog(GtkWidget* dialog, Refit when, std::optional<std::pair<int, int>> size = std::nullopt) {
    GdkWindow* surface = gtk_widget_get_window(dialog);
    if (surface == nullptr) return;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    ScreenBox shown;
    gtk_window_get_position(GTK_WINDOW(dialog), &shown.x, &shown.y);
    gtk_window_get_size(GTK_WINDOW(dialog), &shown.width, &shown.height);
    if (size) std::tie(shown.width, shown.height) = *size;
    std::optional<ScreenBox> over;
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    if (parent != nullptr && gtk_widget_get_realized(GTK_WIDGET(parent))) {
        ScreenBox box;
        gtk_window_get_position(parent, &box.x, &box.y);
        gtk_window_get_size(parent, &box.width, &box.height);
        over = box;
    }
    const ScreenBox fit = fit_dialog_box(shown, over, {area.x, area.y, area.width, area.height});
    // The resize below can bring another configure-event. When that one reports a size the fit
    // leaves as it is, this return ends the chain.
    if (when == Refit::WhenGrown && fit.width == shown.width && fit.height == shown.height) return;
    if (fit.width != shown.width || fit.height != shown.height) {
        gtk_window_resize(GTK_WINDOW(dialog), fit.width, fit.height);
    }
    if (fit.x != shown.x || fit.y != shown.y) gtk_window_move(GTK_WINDOW(dialog), fit.x, fit.y);
}

void fit_mapped_dialog(GtkWidget* dialog, gpointer) { fit_dialog(dialog, Refit::Always); }

// Called before the window takes the new size in: the event has it.
gboolean refit_grown_dialog(GtkWidget* dialog, GdkEventConfigure* event, gpointer) {
    fit_dialog(dialog, Refit::WhenGrown, std::pair{event->width, event->height});
    return FALSE;
}

// Enter on a folder's path typed in a folder chooser goes into that folder
// (the chooser would otherwise answer with it at once); Open still chooses.
bool enter_typed_folder(GtkDialog* dialog, GtkFileChooser* chooser) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (focus == nullptr || !GTK_IS_ENTRY(focus)) return false;
    const char* text = gtk_entry_get_text(GTK_ENTRY(focus));
    if (text == nullptr || *text == '\0') return false;
    gchar* typed = gtk_file_chooser_get_filename(chooser);
    if (typed == nullptr) return false;
    bool entered = false;
    gchar* current = gtk_file_chooser_get_current_folder(chooser);
    // A path equal to the current folder is not entered again, so accepting it chooses it. In
    // /home/a, typing /home/a/b moves to b; the cleared entry then lets the next accept through.
    if (g_file_test(typed, G_FILE_TEST_IS_DIR) && (current == nullptr || std::strcmp(typed, current) != 0)) {
        // Cleared first: the chooser may replace the entry as it changes folder.
        gtk_entry_set_text(GTK_ENTRY(focus), "");
        gtk_file_chooser_set_current_folder(chooser, typed);
        entered = true;
    }
    g_free(current);
    g_free(typed);
    return entered;
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* job = static_cast<DialogJob*>(data);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Returning here leaves the dialog open and the job unanswered, so a later response still
    // finds both.
    if (response == GTK_RESPONSE_ACCEPT && job->request.directory && enter_typed_folder(dialog, chooser)) return;
    std::vector<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* file = files; file != nullptr; file = file->next)
            chosen.emplace_back(static_cast<char*>(file->data));
        g_slist_free_full(files, g_free);
    }
    if (std::string folder = dialog_folder_to_remember(job->request, chosen); !folder.empty()) {
        last_dialog_folder = std::move(folder);
    }
    // Taken out first: destroying the dialog leads to end_dialog_job, which frees job. The emptied
    // done there shows the answer was given, and the local one can still be called after the
    // dialog is gone.
    DialogDone done = std::exchange(job->done, nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    done(std::move(chosen));
}

// A dialog destroyed unanswered (its window closed under it) is cancelled.
void end_dialog_job(gpointer data) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    if (job->done) job->done(std::vector<std::string>{});
}

// Runs once on the GTK thread for each dialog asked for, and returns without waiting for the user:
// the answer comes through the dialog's response or its destruction. A closed window is an error
// to the caller, while a cancel is an empty list.
gboolean show_dialog(gpointer data) {
    std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
    if (open_window == nullptr || open_window->window == nullptr) {
        job->done(std::unexpected("the window is closed"));
        return G_SOURCE_REMOVE;
    }
    const DialogRequest& request = job->request;
    GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = request.save ? "Save" : request.directory ? "Choose a folder" : "Choose files";
    const char* accept = request.save ? "_Save" : request.directory ? "_Choose" : "_Open";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, GTK_WINDOW(open_window->window), action, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Open in a real folder, never on the empty "Recent" list.
    const char* videos = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    const std::string start =
        dialog_start_folder(request, last_dialog_folder, videos != nullptr ? videos : "", g_get_home_dir());
    if (!start.empty()) gtk_file_chooser_set_current_folder(chooser, start.c_str());
    if (request.save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.default_path.empty()) {
            gchar* name = g_path_get_basename(request.default_path.c_str());
            gtk_file_chooser_set_current_name(chooser, name);
            g_free(name);
        }
    }
    for (const auto& wanted : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, wanted.name.c_str());
        for (const auto& extension : wanted.extensions) {
            // Patterns are matched with case, so flac is added as both *.flac and *.FLAC.
            gchar* lower = g_ascii_strdown(extension.c_str(), -1);
            gchar* upper = g_ascii_strup(extension.c_str(), -1);
            gtk_file_filter_add_pattern(filter, (std::string("*.") + lower).c_str());
            gtk_file_filter_add_pattern(filter, (std::string("*.") + upper).c_str());
            g_free(lower);
            g_free(upper);
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
    g_signal_connect_after(dialog, "map", G_CALLBACK(fit_mapped_dialog), nullptr);
    g_signal_connect(dialog, "configure-event", G_CALLBACK(refit_grown_dialog), nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job.get());
    // Ownership passes to the dialog, and end_dialog_job runs when it is finalized. The response
    // handler above keeps a plain pointer to the same job, valid as long as the dialog lives.
    g_object_set_data_full(G_OBJECT(dialog), "qb-dialog-job", job.release(), end_dialog_job);
    gtk_widget_show(dialog);
    return G_SOURCE_REMOVE;
}

struct EvaluateRequest {
    std::function<void(std::expected<std::string, std::string>)> done;
};

// Takes the request back from evaluate and calls done once, with text or an error. Strings,
// numbers and booleans come as plain text and the rest as JSON, so the string "5" and the number 5
// both give 5, while an array of 1 and 2 gives [1,2].
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvaluateRequest> request(static_cast<EvaluateRequest*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        std::string text = error != nullptr ? error->message : "the script failed";
        if (error != nullptr) g_error_free(error);
        request->done(std::unexpected(text));
        return;
    }
    std::string text;
    if (jsc_value_is_string(value) || jsc_value_is_number(value) || jsc_value_is_boolean(value)) {
        char* s = jsc_value_to_string(value);
        text = s != nullptr ? s : "";
        g_free(s);
    } else {
        char* s = jsc_value_to_json(value, 0);
        text = s != nullptr ? s : "null";
        g_free(s);
    }
    g_object_unref(value);
    request->done(std::move(text));
}

}  // namespace

// Order matters here: scripts go into the content manager before the view is made, handlers are
// connected before the load, and owner is set before a load can report back. The one failure, no
// display, comes before anything is created.
std::expected<std::unique_ptr<AppWindow>, std::string> AppWindow::open(WindowOptions options) {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("no display to open the window on");
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    const auto& o = impl->options;

    impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(impl->window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(impl->window), o.width, o.height);
    GdkGeometry hints{};
    hints.min_width = o.min_width;
    hints.min_height = o.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(impl->window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    for (const auto& source : o.init_scripts) {
        if (source.empty()) continue;
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(scripts, script);
        webkit_user_script_unref(script);
    }
    WebKitUserScript* theme_report =
        webkit_user_script_new(theme_report_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, theme_report);
    webkit_user_script_unref(theme_report);
    // Connected before the handler is registered, so no message can arrive without a listener. The
    // part after :: limits the signal to this one handler name.
    g_signal_connect(scripts, (std::string("script-message-received::") + theme_message_handler).c_str(),
                     G_CALLBACK(on_theme_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(scripts, theme_message_handler);
    // The content manager can only be given at construction. The view keeps its own reference, so
    // the local one is dropped next.
    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", scripts, nullptr));
    g_object_unref(scripts);
    gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));

    g_signal_connect(impl->window, "delete-event", G_CALLBACK(on_delete), impl.get());
    g_signal_connect(impl->window, "destroy", G_CALLBACK(on_destroy), impl.get());
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), impl.get());
    g_signal_connect(impl->view, "drag-motion", G_CALLBACK(on_drag_motion), impl.get());
    g_signal_connect(impl->view, "drag-leave", G_CALLBACK(on_drag_leave), impl.get());
    g_signal_connect(impl->view, "drag-drop", G_CALLBACK(on_drag_drop), impl.get());
    g_signal_connect(impl->view, "drag-data-received", G_CALLBACK(on_drag_data_received), impl.get());
    // A drop-down's list is the window's own menu (option_menu.h says why).
    g_signal_connect(impl->view, "show-option-menu", G_CALLBACK(show_option_menu), nullptr);
    open_window = impl.get();
    // The destroy runs on the GTK thread, whichever thread asks for it. The window is checked
    // there and not at the call, since it may close in between.
    set_window_ender([] {
        g_main_context_invoke(
            nullptr,
            [](gpointer) -> gboolean {
                if (open_window != nullptr && open_window->window != nullptr) gtk_widget_destroy(open_window->window);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    });
    // Dialogs are asked for on the bridge's threads and shown on this one.
    set_window_dialogs([](DialogRequest request, DialogDone done) {
        g_main_context_invoke(nullptr, show_dialog, new DialogJob{std::move(request), std::move(done)});
    });

    auto window = std::unique_ptr<AppWindow>(new AppWindow(std::move(impl)));
    window->m_impl->owner = window.get();
    webkit_web_view_load_uri(window->m_impl->view, window->m_impl->options.url.c_str());
    gtk_widget_show_all(window->m_impl->window);
    return window;
}

AppWindow::AppWindow(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Requests are cut off first, then the signal sources, then the handlers, and the window is
// destroyed last. With the handlers gone on_destroy does not run, so it neither calls
// gtk_main_quit nor writes to the Impl being torn down.
AppWindow::~AppWindow() {
    if (open_window == m_impl.get()) {
        set_window_dialogs({});
        set_window_ender({});
        open_window = nullptr;
    }
    for (guint source : m_impl->signal_sources) g_source_remove(source);
    if (m_impl->window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_impl->window, m_impl.get());
        if (m_impl->view != nullptr) g_signal_handlers_disconnect_by_data(m_impl->view, m_impl.get());
        gtk_widget_destroy(m_impl->window);
    }
}

// If the window is already closed the loop is not entered, since the on_destroy that would end it
// has passed.
int AppWindow::run() {
    if (m_impl->window != nullptr) gtk_main();
    return 0;
}

void AppWindow::request_close() {
    // The same delete event the window manager sends, handled at once (so
    // two requests in a row are two requests): unless the handler cancels
    // it, GTK destroys the window.
    if (m_impl->window == nullptr) return;
    GdkWindow* surface = gtk_widget_get_window(m_impl->window);
    if (surface == nullptr) return;
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    // gdk_event_free drops the event's reference to its window, so the event is given one of its
    // own.
    event->any.window = GDK_WINDOW(g_object_ref(surface));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void AppWindow::restore() {
    if (m_impl->window == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(m_impl->window));
    gtk_window_present(GTK_WINDOW(m_impl->window));
}

// Skips the delete event, so on_close_request is not asked; on_destroy still runs and ends the
// main loop.
void AppWindow::destroy() {
    if (m_impl->window != nullptr) gtk_widget_destroy(m_impl->window);
}

// Runs the text as the body of an async function, so it needs a return to give a result: "return 1
// + 1" answers "2". done is called at once if the view is gone, and otherwise from the main loop
// by on_evaluated.
void AppWindow::evaluate(const std::string& function_body,
                         std::function<void(std::expected<std::string, std::string>)> done) {
    if (m_impl->view == nullptr) {
        done(std::unexpected("the window is closed"));
        return;
    }
    auto* request = new EvaluateRequest{std::move(done)};
    webkit_web_view_call_async_javascript_function(m_impl->view, function_body.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_evaluated, request);
}

std::string AppWindow::title() const {
    if (m_impl->window == nullptr) return {};
    const char* title = gtk_window_get_title(GTK_WINDOW(m_impl->window));
    return title != nullptr ? title : "";
}

std::string AppWindow::uri() const {
    if (m_impl->view == nullptr) return {};
    const char* uri = webkit_web_view_get_uri(m_impl->view);
    return uri != nullptr ? uri : "";
}

void AppWindow::size(int& width, int& height) const {
    width = height = 0;
    if (m_impl->window != nullptr) gtk_window_get_size(GTK_WINDOW(m_impl->window), &width, &height);
}

// GLib hands the signals to the main loop as ordinary sources, so on_quit_signal can call GTK,
// which a plain signal handler must not. The ids are kept for the destructor.
void AppWindow::quit_on_signals() {
    auto* impl = m_impl.get();
    impl->signal_sources.push_back(g_unix_signal_add(SIGINT, on_quit_signal, impl));
    impl->signal_sources.push_back(g_unix_signal_add(SIGTERM, on_quit_signal, impl));
}

}  // namespace qb::shell
