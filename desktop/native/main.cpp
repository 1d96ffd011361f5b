// QuillBarrow's executable: the window, or with --serve the bridge alone for
// a browser or for tests.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/system_info.h"
#include "desktop/native/shell/window_services.h"
#include "desktop/native/startup.h"

#ifdef QB_E2E_UPDATER_ENDPOINT
#include "desktop/native/config/embedded_assets.h"

// The browser tests' own build of the program: its release manifest lives
// at a test address (reached through the test connection settings), and the
// key that verifies releases is the one the test run has just made. The
// program users get has neither and reads no such variable.
static qb::config::AppContext e2e_app_context() {
    auto context = qb::config::build_app_context(qb::config::embedded_page_assets());
    auto& updater = context.config.plugins["updater"];
    updater["endpoints"] = nlohmann::ordered_json::array({QB_E2E_UPDATER_ENDPOINT});
    const char* key = std::getenv("QUILLBARROW_E2E_UPDATER_PUBKEY");
    updater["pubkey"] = key != nullptr ? key : "";
    return context;
}
#endif

int main(int argc, char** argv) {
    // Before any thread is started: it caps the arenas new threads get.
    qb::platform::limit_allocator_arenas();
    // The executable's path, taken now: an update renames a new file over
    // it, and the restart must start that one, not the running one.
    std::error_code no_path;
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe", no_path).string();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = qb::app::parse_command_line(args);
    if (!options) {
        std::cerr << "quillbarrow: " << options.error() << "\nusage: quillbarrow [--serve] [--port N]" << std::endl;
        return 2;
    }
#ifdef QB_E2E_UPDATER_ENDPOINT
    options->build_context = e2e_app_context;
#endif
    int code = qb::app::run(*options);
    if (qb::shell::restart_requested()) {
        // The run has shut down cleanly: the same executable, the same
        // arguments, and none of this run's descriptors (its listening
        // socket, its connections) left open in the new one.
        std::fflush(nullptr);
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execv(executable.empty() ? "/proc/self/exe" : executable.c_str(), argv);
        std::cerr << "quillbarrow: could not restart" << std::endl;
    }
    // Threads of abandoned commands may still run: leave without running
    // static destructors under them.
    std::fflush(nullptr);
    std::_Exit(code);
}
