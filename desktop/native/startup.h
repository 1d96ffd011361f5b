#pragma once
// The program's start: command line, the start-up sequence and the loop that
// keeps the process alive (the window, or --serve without one).

#include <cstdint>
#include <expected>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "core/platform/credential_store.h"
#include "desktop/native/config/app_context.h"

namespace qb::app {

enum class RunMode { Window, Serve };

struct RunOptions {
    RunMode mode = RunMode::Window;
    // 0: any free port.
    std::uint16_t port = 0;
    // Builds the application context (on the 8 MiB start-up thread).
    std::function<config::AppContext()> build_context = [] {
        return config::build_app_context(config::embedded_page_assets());
    };
    // Where the API keys live; none: the desktop session's store.
    platform::CredentialStore* credentials = nullptr;
};

// "quillbarrow [--serve] [--port N]".
std::expected<RunOptions, std::string> parse_command_line(std::span<const std::string_view> args);

// The page-init script that applies a stored "dark" or "light" theme before
// any page content shows; empty for every other theme.
std::string theme_init_script(std::string_view theme);

// The page-init script that hands the bridge token to the page.
std::string token_init_script(std::string_view token);

// The line --serve prints once it is listening.
std::string ready_line(std::uint16_t port, std::string_view token);

// Exit code when the application context can't be built.
inline constexpr int context_failure_exit_code = 101;

// Starts the application and runs it until the window is gone (or, with
// --serve, until SIGINT or SIGTERM). Returns the process's exit code.
int run(const RunOptions& options);

}  // namespace qb::app
