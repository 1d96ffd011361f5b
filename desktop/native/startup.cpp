#include "desktop/native/startup.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "core/edits/header_undo.h"
#include "core/edits/reserved_outputs.h"
#include "core/log/diagnostics_log.h"
#include "core/metadata/http_agent.h"
#include "core/platform/data_dir.h"
#include "core/settings/api_keys.h"
#include "core/support/file_io.h"
#include "core/tools/child_process.h"
#include "desktop/native/call_routing.h"
#include "desktop/native/commands/command_table.h"
#include "desktop/native/config/page_policy.h"
#include "desktop/native/config/page_request.h"
#include "desktop/native/dispatch/dispatcher.h"
#include "desktop/native/finish/power_availability.h"
#include "desktop/native/setup_hook.h"
#include "desktop/native/shell/bridge_server.h"
#include "desktop/native/shell/bridge_token.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/shell/window.h"
#include "desktop/native/state/app_state.h"
#include "desktop/native/state/stored_samples.h"

namespace qb::app {

namespace {

constexpr std::size_t startup_stack_bytes = 8 * 1024 * 1024;

// A page-init script registered under its own name.
struct PagePlugin {
    std::string name;
    std::string script;
};

// Runs `work` on a new thread with an 8 MiB stack and waits for it. False
// when the thread can't be created.
bool run_on_startup_thread(const std::function<void()>& work) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, startup_stack_bytes) == 0;
    pthread_t thread{};
    auto* job = new std::function<void()>(work);
    ok = ok && pthread_create(
                   &thread, &attr,
                   [](void* arg) -> void* {
                       std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(arg));
                       (*job)();
                       return nullptr;
                   },
                   job) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) {
        delete job;
        return false;
    }
    pthread_join(thread, nullptr);
    return true;
}

// Waits for SIGINT or SIGTERM. A handler, not a blocked mask: libraries
// start threads of their own before main (the web engine does), and a
// signal delivered to one of those must end the wait too, not the process.
class StopSignals {
public:
    StopSignals() {
        if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction action {};
        action.sa_handler = [](int) {
            char byte = 1;
            [[maybe_unused]] auto ignored = ::write(s_pipe[1], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &m_old_int);
        ::sigaction(SIGTERM, &action, &m_old_term);
    }
    ~StopSignals() {
        ::sigaction(SIGINT, &m_old_int, nullptr);
        ::sigaction(SIGTERM, &m_old_term, nullptr);
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
    }
    void wait() {
        pollfd ready{s_pipe[0], POLLIN, 0};
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
    }

private:
    static inline int s_pipe[2] = {-1, -1};
    struct sigaction m_old_int {};
    struct sigaction m_old_term {};
};

// Builds the application context on the start-up thread. The error is the
// one-line notice for standard error.
std::expected<config::AppContext, std::string> build_context_on_startup_thread(
    const std::function<config::AppContext()>& build) {
    std::optional<config::AppContext> context;
    std::string failure;
    bool started = run_on_startup_thread([&] {
        try {
            context = build();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
    });
    if (!started) return std::unexpected("unable to create thread with 8MiB stack");
    if (!context) return std::unexpected("the generated application context panicked during creation: " + failure);
    return std::move(*context);
}

// Before anything reads the data folder: its files name the user's films, so
// they are the user's alone; and a write cut short by a kill left its
// temporary file behind (a settings file may hold a key), which goes now.
// So do the half-written outputs a killed run left in the user's folders,
// each still the very file it reserved (the record logs every one). Returns
// what the user is to be told of it.
std::vector<std::string> tidy_data_folder() {
    platform::make_app_data_dir_private();
    const auto folder = platform::app_data_dir();
    if (!folder) return {};
    if (const std::size_t removed = support::remove_stale_replacement_files(*folder); removed != 0) {
        log::log_line(log::Level::Info, "removed " + std::to_string(removed) +
                                            " temporary file(s) left in the data folder by an interrupted write");
    }
    (void)edits::remove_leftover_outputs();
    // A header edit cut short puts its file back as it was, unless another
    // program changed it since or it can't be reached yet: the user is told.
    return edits::roll_back_interrupted_header_edits().notices;
}

// Opens the window on the bridge's page and runs it until it is gone.
int run_window(const config::AppContext& context, const shell::BridgeServer& server,
               const std::vector<PagePlugin>& plugins, state::AppState& app_state) {
    // Document-start scripts: the prototype is frozen before anything else
    // of the page runs, then the token and the plug-ins' scripts.
    std::vector<std::string> scripts;
    if (context.config.freeze_prototype) scripts.emplace_back(config::freeze_prototype_script);
    scripts.push_back(token_init_script(server.token()));
    for (const auto& plugin : plugins) scripts.push_back(plugin.script);
    const config::WindowConfig& main_window = context.main_window();
    auto window = shell::AppWindow::open({
        .title = main_window.title,
        .width = static_cast<int>(main_window.width),
        .height = static_cast<int>(main_window.height),
        .min_width = static_cast<int>(main_window.min_width),
        .min_height = static_cast<int>(main_window.min_height),
        .url = server.page_url() + main_window.url,
        .init_scripts = std::move(scripts),
        .on_close_request =
            [&app_state](shell::AppWindow& w) {
                return on_window_event(app_state, WindowEvent::CloseRequested, [&w] { w.restore(); });
            },
        .on_page_loaded = {},
    });
    if (!window) {
        std::cerr << "QuillBarrow failed to run: " << window.error()
                  << " (start it with --serve to use a browser instead)" << std::endl;
        return 1;
    }
    (*window)->quit_on_signals();
    return (*window)->run();
}

}  // namespace

std::expected<RunOptions, std::string> parse_command_line(std::span<const std::string_view> args) {
    RunOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--serve") {
            options.mode = RunMode::Serve;
        } else if (arg == "--port" || arg.starts_with("--port=")) {
            std::string_view value;
            if (arg == "--port") {
                if (i + 1 >= args.size()) return std::unexpected("--port needs a number");
                value = args[++i];
            } else {
                value = arg.substr(7);
            }
            unsigned port = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc{} || end != value.data() + value.size() || port > 65535) {
                return std::unexpected("--port needs a number from 0 to 65535, not \"" + std::string(value) + "\"");
            }
            options.port = static_cast<std::uint16_t>(port);
        } else {
            return std::unexpected("unknown option \"" + std::string(arg) + "\"");
        }
    }
    return options;
}

std::string theme_init_script(std::string_view theme) {
    const auto chosen = support::enum_from_name<settings::Theme>(theme);
    if (chosen != settings::Theme::Dark && chosen != settings::Theme::Light) return {};
    return "(function() { function set() { if (document.documentElement) "
           "document.documentElement.setAttribute('data-theme', \"" +
           std::string(support::enum_name(*chosen)) +
           "\"); } set(); document.addEventListener('DOMContentLoaded', set); })();";
}

std::string token_init_script(std::string_view token) {
    // The token is hex, so it needs no escaping inside the quotes.
    return "Object.defineProperty(window, '__QUILLBARROW_TOKEN__', { value: \"" + std::string(token) +
           "\", writable: false, configurable: false });";
}

std::string ready_line(std::uint16_t port, std::string_view token) {
    return "QuillBarrow is ready at http://127.0.0.1:" + std::to_string(port) + "/#token=" + std::string(token);
}

int run(const RunOptions& options) {
    std::optional<StopSignals> stop_signals;
    if (options.mode == RunMode::Serve) stop_signals.emplace();

    // The first line of every run.
    log::log_line(log::Level::Info, "QuillBarrow " QB_VERSION " starting");
    std::vector<std::string> startup_notices = tidy_data_folder();

    // Connection settings a test run gives the whole program; read once,
    // before any request, and never silently.
    metadata::TestConnectionSettings test_connection = metadata::test_connection_settings_from_environment();
    if (!test_connection.empty()) {
        log::log_line(log::Level::Warn, "test connection settings in use: " +
                                            metadata::describe_test_connection_settings(test_connection));
    }
    metadata::use_test_connection_settings(std::move(test_connection));

    platform::CredentialStore& credentials =
        options.credentials != nullptr ? *options.credentials : platform::system_credential_store();

    // The theme, read once for the page-init script and dropped.
    std::string theme_script = theme_init_script(settings::load_settings(credentials).theme);
    log::log_line(log::Level::Info,
                  "Theme init script: " + (theme_script.empty() ? "none (system theme)" : theme_script));

    // The set-up hook runs once the application starts (below). The shell
    // services (file opener, dialogs, updater, restart, notifications) need
    // no registration: they are the page operations of the shell, update and
    // finish areas, reached through the page's calls. The one page-init
    // plug-in is registered even when its script is empty.
    std::vector<PagePlugin> plugins;
    plugins.push_back({"qb-theme-init", theme_script});

    // The window-event handler is installed with the window; it and every
    // command reach the state built here, then the finish countdown.
    std::unique_ptr<state::AppState> app_state = state::build_app_state(credentials);
    app_state->startup_notices = std::move(startup_notices);
    auto finish = std::make_unique<state::FinishCountdown>();
    // Whether sleep and shut down can be offered is asked of the system bus
    // now, on its own thread, so the page's first settings find it known.
    finish::start_power_check();

    // The command handler.
    auto dispatcher = std::make_unique<dispatch::Dispatcher>(*app_state, *finish, commands::command_table());

    // The application context, on a large-stack thread joined at once.
    auto context = build_context_on_startup_thread(options.build_context);
    if (!context) {
        std::cerr << context.error() << std::endl;
        return context_failure_exit_code;
    }

    // The application: the set-up hook first, so the tools folder is set
    // before any command runs, then the bridge that carries the commands.
    setup_app(*context, resource_dir());
    auto token = shell::make_bridge_token();
    if (!token) {
        std::cerr << "QuillBarrow failed to run: " << token.error() << std::endl;
        return 1;
    }
    // The page is answered from the embedded assets; its policy names the
    // bridge's own port, known once the server listens (no page can ask
    // before the address is printed or the window opens).
    auto bridge_port = std::make_shared<std::atomic<std::uint16_t>>(0);
    const config::AppContext& app = *context;
    auto bridge = shell::BridgeServer::start({
        .port = options.port,
        .token = *token,
        .on_call = [&app, &dispatcher](shell::Call call) { route_page_call(app, *dispatcher, std::move(call)); },
        .assets = [&app, bridge_port](std::string_view path) -> std::optional<shell::Asset> {
            config::PageResponse page = config::answer_page_request(app.assets, path, bridge_port->load());
            if (page.status != 200) return std::nullopt;
            return shell::Asset{std::move(page.content_type), std::move(page.body), std::move(page.headers)};
        },
    });
    if (!bridge) {
        std::cerr << "QuillBarrow failed to run: " << bridge.error() << std::endl;
        return 1;
    }
    shell::BridgeServer& server = **bridge;
    bridge_port->store(server.port());
    shell::set_event_sink(
        [&server](std::string_view event, const nlohmann::json& payload) { server.broadcast_event(event, payload); });
    shell::set_event_pacer(server.event_pacer());
    log::log_line(log::Level::Info, "loopback bridge listening on 127.0.0.1:" + std::to_string(server.port()));

    // The loop that owns the main thread.
    int exit_code = 0;
    if (options.mode == RunMode::Serve) {
        std::cout << ready_line(server.port(), server.token()) << std::endl;
        stop_signals->wait();
    } else {
        exit_code = run_window(*context, server, plugins, *app_state);
    }

    // Exit: no more events or calls, then no child process outlives us.
    shell::set_event_sink({});
    shell::set_event_pacer({});
    bridge->reset();
    tools::kill_all_children();
    const bool idle = dispatcher->wait_idle(std::chrono::seconds(2));
    // Sample encodes are kept only while the application runs. A sample test
    // still running has lost its encoder above and deletes its own file.
    state::discard_all_samples(*app_state);
    if (!idle) {
        // A command still runs; its thread can't be joined. The process is
        // ending, so leave it (and the state it uses) to the exit.
        log::log_line(log::Level::Warn, "commands still running at exit were abandoned");
        (void)dispatcher.release();
        (void)finish.release();
        (void)app_state.release();
    } else {
        // The session's own subtitle files (converted and edited tracks) live
        // only as long as the session and its queue.
        for (const auto& [path, job] : app_state->queue.lock()->jobs)
            session::remove_owned_subtitle_files(job.external_subtitles);
        for (const auto& [path, file] : *app_state->files.lock())
            session::remove_owned_subtitle_files(file.external_subtitles);
    }
    return exit_code;
}

}  // namespace qb::app
