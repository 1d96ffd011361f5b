#pragma once
// The desktop window: a GTK 3 window holding a WebKitGTK web view pointed at
// the bridge's page. It runs the GTK main loop on the calling thread (which
// must be the main thread) until the window is gone.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qb::shell {

class AppWindow;

struct WindowOptions {
    std::string title;
    int width = 1280;
    int height = 760;
    int min_width = 960;
    int min_height = 600;
    std::string url;
    // Run at the start of every page load, before any page script, in order.
    std::vector<std::string> init_scripts;
    // A close request (the title bar's button, the window manager). Answer
    // true to cancel it and keep the window open.
    std::function<bool(AppWindow&)> on_close_request;
    // The page (or any later page) finished loading.
    std::function<void(AppWindow&)> on_page_loaded;
};

class AppWindow {
public:
    // Initialises GTK if needed and opens the window. Fails without a display.
    static std::expected<std::unique_ptr<AppWindow>, std::string> open(WindowOptions options);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Runs the main loop until the window has been destroyed; returns 0.
    int run();

    // Asks to close as the window manager's close button does (the close
    // request handler decides).
    void request_close();
    // Un-minimises the window and brings it to the front.
    void restore();
    // Destroys the window without asking; run() then returns.
    void destroy();

    // Runs a script in the page's main world; the callback gets its result as
    // text (JSON for objects), or the error. A returned promise is awaited.
    void evaluate(const std::string& function_body, std::function<void(std::expected<std::string, std::string>)> done);

    // Destroys the window on SIGINT or SIGTERM, so run() returns.
    void quit_on_signals();

    std::string title() const;
    std::string uri() const;
    void size(int& width, int& height) const;

    struct Impl;

private:
    explicit AppWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qb::shell
