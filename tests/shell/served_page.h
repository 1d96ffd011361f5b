#pragma once
// The embedded page served to a real window as the application serves it: a
// bridge on a free port whose calls go to a dispatcher over the test's state
// and whose assets are the page built into this executable. And running a
// window with a time limit, so that a page that never answers cannot hang
// the suite.

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native/call_routing.h"
#include "desktop/native/commands/command_table.h"
#include "desktop/native/config/page_request.h"
#include "desktop/native/shell/bridge_server.h"
#include "desktop/native/shell/bridge_token.h"
#include "desktop/native/shell/window.h"
#include "desktop/native/state/app_state.h"

namespace qb::shell {

class ServedPage {
public:
    ServedPage(state::AppState& state, state::FinishCountdown& finish)
        : m_dispatcher(state, finish, commands::command_table(), 4) {
        auto token = make_bridge_token();
        if (!token) {
            m_error = "no bridge token: " + token.error();
            return;
        }
        m_token = *token;
        auto server = BridgeServer::start({
            .port = 0,
            .token = m_token,
            .on_call = [this](Call call) { app::route_page_call(m_context, m_dispatcher, std::move(call)); },
            .assets = [this](std::string_view path) -> std::optional<Asset> {
                config::PageResponse page = config::answer_page_request(m_context.assets, path, m_port.load());
                if (page.status != 200) return std::nullopt;
                return Asset{page.content_type, page.body, page.headers};
            },
        });
        if (!server) {
            m_error = "the bridge did not start: " + server.error();
            return;
        }
        m_server = std::move(*server);
        m_port = m_server->port();
    }
    ServedPage(const ServedPage&) = delete;
    ServedPage& operator=(const ServedPage&) = delete;

    // Why the page is not served; empty when it is.
    const std::string& error() const { return m_error; }
    // False when this build embeds the stand-in page instead of the real one.
    bool has_real_page() const { return m_context.assets.contains("/fonts/dm-sans-latin-400-normal.woff2"); }
    const config::AppContext& context() const { return m_context; }
    const std::string& token() const { return m_token; }
    std::string url() const { return m_server->page_url() + m_context.main_window().url; }
    BridgeServer& bridge() { return *m_server; }

private:
    config::AppContext m_context = config::build_app_context(config::embedded_page_assets());
    dispatch::Dispatcher m_dispatcher;
    std::string m_token;
    std::atomic<std::uint16_t> m_port{0};
    std::unique_ptr<BridgeServer> m_server;
    std::string m_error;
};

struct WindowEnd {
    int exit_code = 0;
    bool timed_out = false;
};

// Runs `window` until it closes; once `limit` has passed it is closed.
inline WindowEnd run_with_limit(AppWindow& window, std::chrono::seconds limit) {
    const guint guard = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer data) -> gboolean {
            static_cast<AppWindow*>(data)->destroy();
            return G_SOURCE_REMOVE;
        },
        &window);
    WindowEnd end;
    end.exit_code = window.run();
    end.timed_out = !g_source_remove(guard);
    return end;
}

}  // namespace qb::shell
