#pragma once
// The two small handlers start-up installs: the set-up hook (version check and
// the tools folder) and the close guard of the window.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "desktop/native/config/app_context.h"
#include "desktop/native/state/app_state.h"

namespace qb::app {

// The version this program was built as.
inline constexpr std::string_view built_version = QB_VERSION;

// Warns when the configured version differs from the built one; equal
// versions log nothing.
void check_version(std::string_view configured_version);

// The folder of the running executable, or none when it can't be read.
std::optional<std::filesystem::path> resource_dir();

// The tools folder to search first: resource_dir/tools when it is a folder
// (logged INFO "bundled tools: …"), else none with a WARN line.
std::optional<std::filesystem::path> choose_tools_dir(const std::optional<std::filesystem::path>& resources);

// The set-up hook: runs once before any command, never fails. Checks the
// version, then sets the process's tools folder (the first setting wins).
void setup_app(const config::AppContext& context, const std::optional<std::filesystem::path>& resources);

enum class WindowEvent { CloseRequested, Other };

// The window-event handler. While a queue run is in progress a close request
// is cancelled (answer true), the window restored and "app:close-requested"
// sent to the page, which asks the user. Every other event is ignored (false).
bool on_window_event(state::AppState& state, WindowEvent event, const std::function<void()>& restore_window);

}  // namespace qb::app
