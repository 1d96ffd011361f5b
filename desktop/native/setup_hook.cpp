/*
 * Prepares the process at start-up and guards the window against closing during a queue run.
 * Set-up compares versions and then picks the tools folder next to the executable; each problem
 * met there is logged as a warning and start-up goes on, with external tools looked up through
 * PATH if need be. The close guard only reads the queue's running flag and leaves the decision to
 * the page.
 */
#include "desktop/native/setup_hook.h"

#include <unistd.h>

#include "core/log/diagnostics_log.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/shell/events.h"

namespace qb::app {

void check_version(std::string_view configured_version) {
    if (configured_version == built_version) return;
    log::log_line(log::Level::Warn, "version mismatch: " + std::string(config::app_context_source) + " gives " +
                                        std::string(configured_version) +
                                        ", but the build manifest CMakeLists.txt gives " + std::string(built_version) +
                                        " — the updater uses the former, so a release built like this can strand "
                                        "installed copies");
}

std::optional<std::filesystem::path> resource_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The link names the program file itself, so /opt/app/prog gives /opt/app.
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

std::optional<std::filesystem::path> choose_tools_dir(const std::optional<std::filesystem::path>& resources) {
    if (!resources) {
        log::log_line(log::Level::Warn,
                      "could not resolve the resource directory — falling back to PATH for external tools");
        return std::nullopt;
    }
    auto dir = *resources / "tools";
    std::error_code ec;
    // With an error code the test answers false instead of throwing, so a missing folder, a plain
    // file and an unreadable path all end in the PATH fallback.
    if (std::filesystem::is_directory(dir, ec)) {
        log::log_line(log::Level::Info, "bundled tools: " + dir.string());
        return dir;
    }
    log::log_line(log::Level::Warn, "bundled tools directory missing at " + dir.string() + " — falling back to PATH");
    return std::nullopt;
}

void setup_app(const config::AppContext& context, const std::optional<std::filesystem::path>& resources) {
    check_version(context.package.version.text());
    tools::set_app_tools_dir(choose_tools_dir(resources));
}

bool on_window_event(state::AppState& state, WindowEvent event, const std::function<void()>& restore_window) {
    if (event != WindowEvent::CloseRequested) return false;
    // The lock is a temporary that ends with this statement. Copying the flag out lets the
    // callback and the event run without the queue locked.
    bool running = state.queue.lock()->running;
    if (!running) return false;
    // An empty function is skipped; the close is still cancelled and the page still told.
    if (restore_window) restore_window();
    shell::emit_json_event("app:close-requested", nlohmann::json::object());
    return true;
}

}  // namespace qb::app
