#include "desktop/native/shell/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

namespace qb::shell {

struct AppWindow::Impl {
    WindowOptions options;
    AppWindow* owner = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<guint> signal_sources;
};

namespace {

using Impl = AppWindow::Impl;

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    bool cancel = impl->options.on_close_request && impl->options.on_close_request(*impl->owner);
    return cancel ? TRUE : FALSE;
}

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
    return G_SOURCE_CONTINUE;
}

struct EvaluateRequest {
    std::function<void(std::expected<std::string, std::string>)> done;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvaluateRequest> request(static_cast<EvaluateRequest*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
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
    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", scripts, nullptr));
    g_object_unref(scripts);
    gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));

    g_signal_connect(impl->window, "delete-event", G_CALLBACK(on_delete), impl.get());
    g_signal_connect(impl->window, "destroy", G_CALLBACK(on_destroy), impl.get());
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), impl.get());

    auto window = std::unique_ptr<AppWindow>(new AppWindow(std::move(impl)));
    window->m_impl->owner = window.get();
    webkit_web_view_load_uri(window->m_impl->view, window->m_impl->options.url.c_str());
    gtk_widget_show_all(window->m_impl->window);
    return window;
}

AppWindow::AppWindow(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

AppWindow::~AppWindow() {
    for (guint source : m_impl->signal_sources) g_source_remove(source);
    if (m_impl->window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_impl->window, m_impl.get());
        if (m_impl->view != nullptr) g_signal_handlers_disconnect_by_data(m_impl->view, m_impl.get());
        gtk_widget_destroy(m_impl->window);
    }
}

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

void AppWindow::destroy() {
    if (m_impl->window != nullptr) gtk_widget_destroy(m_impl->window);
}

void AppWindow::evaluate(const std::string& function_body,
                         std::function<void(std::expected<std::string, std::string>)> done) {
    if (m_impl->view == nullptr) {
        done(std::unexpected("the window is closed"));
        return;
    }
    auto* request = new EvaluateRequest{std::move(done)};
    webkit_web_view_call_async_javascript_function(m_impl->view, function_body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, on_evaluated, request);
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

void AppWindow::quit_on_signals() {
    auto* impl = m_impl.get();
    impl->signal_sources.push_back(g_unix_signal_add(SIGINT, on_quit_signal, impl));
    impl->signal_sources.push_back(g_unix_signal_add(SIGTERM, on_quit_signal, impl));
}

}  // namespace qb::shell
