// The window, once, on a private X server: it opens at its size, loads the
// bridge's page with the init scripts in place, talks to the bridge from the
// page, keeps itself open during a queue run and closes cleanly otherwise.

#include "desktop/native/shell/window.h"

#include <glib.h>

#include <gtest/gtest.h>

#include "desktop/native/commands/command_table.h"
#include "desktop/native/setup_hook.h"
#include "desktop/native/shell/bridge_server.h"
#include "desktop/native/shell/bridge_token.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/shell/placeholder_page.h"
#include "desktop/native/startup.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/shell/private_display.h"
#include "tests/shell/served_page.h"

namespace qb::shell {
namespace {

using nlohmann::json;

// One window goes through its whole life here: the first page load runs a script, and the script's
// answer triggers two close requests, the second of which ends the main loop. What the page saw
// and what the callbacks counted are checked once the loop is over.
TEST(Window, opens_loads_the_page_with_token_and_theme_talks_to_the_bridge_and_closes_cleanly) {
    const PrivateDisplay& xvfb = shared_private_display();
    QB_REQUIRE(!xvfb.display().empty(), "no X server could be started (Xvfb missing)");
    test::ScopedEnv display("DISPLAY", xvfb.display().c_str());
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);

    state::AppState app_state;
    state::FinishCountdown finish;
    // Declared before the server, whose call handler refers to it, so it is destroyed after the
    // server.
    dispatch::Dispatcher dispatcher(app_state, finish, commands::command_table(), 4);
    auto token = make_bridge_token();
    ASSERT_TRUE(token);
    // Port 0 lets the system pick a free port, so the window takes its address from page_url()
    // below. The server and the page's init script must be given the same token, as the page sends
    // it back when it opens its socket.
    auto server = BridgeServer::start({
        .port = 0,
        .token = *token,
        .on_call = [&dispatcher](Call call) { dispatcher.handle_call(std::move(call)); },
        .assets = placeholder_asset,
    });
    ASSERT_TRUE(server) << server.error();
    std::vector<std::string> events;
    // Only the names are kept, in order; nothing is passed on to the page.
    set_event_sink([&events](std::string_view event, const json&) { events.emplace_back(event); });

    std::optional<std::string> page_report;
    std::string failure;
    int close_requests = 0;
    int loads = 0;
    auto window = AppWindow::open({
        .title = "QuillBarrow",
        .width = 1280,
        .height = 760,
        .min_width = 960,
        .min_height = 600,
        .url = (*server)->page_url(),
        .init_scripts = {app::token_init_script(*token), app::theme_init_script("dark")},
        .on_close_request =
            [&](AppWindow& w) {
                ++close_requests;
                // The app's own close handling decides, and its answer is returned to the window
                // unchanged. The counter before it counts refused requests too.
                return app::on_window_event(app_state, app::WindowEvent::CloseRequested, [&w] { w.restore(); });
            },
        .on_page_loaded =
            [&](AppWindow& w) {
                // The first load counts as 1 and goes on; a later one would run the script and
                // both close requests again.
                if (++loads > 1) return;
                // What the page sees, and one call through the bridge from it.
                w.evaluate(R"JS(
                    const token = window.__QUILLBARROW_TOKEN__;
                    const answer = await new Promise((resolve) => {
                        const ws = new WebSocket(`ws://${location.host}/ipc?token=${token}`);
                        ws.onopen = () => ws.send(JSON.stringify({id: 1, cmd: "core_version", args: {}}));
                        ws.onmessage = (e) => { resolve(JSON.parse(e.data)); ws.close(); };
                        ws.onerror = () => resolve("websocket error");
                    });
                    return JSON.stringify({
                        title: document.title,
                        theme: document.documentElement.getAttribute("data-theme"),
                        tokenInUrl: location.href.includes(token),
                        answer,
                    });
                )JS",
                           [&](std::expected<std::string, std::string> result) {
                               if (result) {
                                   page_report = *result;
                               } else {
                                   failure = result.error();
                               }
                               // A close during a queue run is refused...
                               app_state.queue.lock()->running = true;
                               // The lock taken to set the flag is released at the end of that
                               // statement, so the close handler, which is given the same app
                               // state, finds the queue free to lock.
                               w.request_close();
                               // ...and once the run is over it goes through.
                               app_state.queue.lock()->running = false;
                               // This close ends the run, as nothing here destroys the window
                               // directly. It is also reached when the script failed, so that case
                               // doesn't wait for the time limit.
                               w.request_close();
                           });
            },
    });
    QB_REQUIRE(window, window.error());
    int width = 0;
    int height = 0;
    (*window)->size(width, height);
    // The size asked for, not the 960 by 600 minimum, and read before the main loop is run.
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 760);
    EXPECT_EQ((*window)->title(), "QuillBarrow");

    // Never hang the suite: give up after a minute.
    const WindowEnd end = run_with_limit(**window, std::chrono::seconds(60));
    EXPECT_EQ(end.exit_code, 0);

    EXPECT_FALSE(end.timed_out) << "the page never finished loading";
    // A script that failed leaves no report, and its error is printed in place of the checks that
    // follow.
    ASSERT_TRUE(page_report) << failure;
    auto report = json::parse(*page_report);
    EXPECT_EQ(report["title"], "QuillBarrow");
    EXPECT_EQ(report["theme"], "dark");
    // The page knows the token from the init script alone; its own address must not show it.
    EXPECT_EQ(report["tokenInUrl"], false);
    // The whole object is compared, so the id must come back as sent and an extra field would
    // fail. A socket that could not connect gives the text "websocket error" here instead.
    EXPECT_EQ(report["answer"], (json{{"id", 1}, {"ok", "0.1.0"}}));
    EXPECT_EQ(close_requests, 2);
    // Two close requests but one event: the request made during the queue run is announced, the
    // one that goes through is not.
    EXPECT_EQ(events, std::vector<std::string>{"app:close-requested"});
    set_event_sink({});
}

}  // namespace
}  // namespace qb::shell
