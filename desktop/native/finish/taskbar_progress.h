#pragma once
// The progress of a queue run on the application's dock or taskbar entry:
// the launcher-entry "Update" signal on the session bus, addressed to the
// application's desktop file, which GNOME docks and KDE's task manager show
// as a bar on the application's icon. Paused is shown as a bar asking for
// attention ("urgent"), as these shells have no paused bar of their own.

#include <cstdint>

namespace qb::finish {

enum class TaskbarProgress : std::uint8_t { Clear = 0, Indeterminate = 1, Percent = 2, Paused = 3, Resumed = 4 };

// The desktop file the signal is addressed to.
inline constexpr const char* launcher_app_uri = "application://quillbarrow.desktop";
inline constexpr const char* launcher_object_path = "/io/quillbarrow/LauncherEntry";

// What is shown: a status and, for normal and paused, maybe a value 0-100.
enum class BarStatus : std::uint8_t { None, Normal, Indeterminate, Paused };

// Shows `state`; only the percent state reads `percent` (clamped to 0-100,
// not-a-number as 0, rounded half away from zero). Remembers the last
// percentage: a percent update that rounds to it sends nothing, and paused
// and resumed show it again. Failures cost one ERROR line
// "taskbar progress: {}"; nothing is returned or retried.
void set_taskbar_progress(TaskbarProgress state, double percent);

}  // namespace qb::finish
