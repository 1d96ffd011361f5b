/*
 * Turns progress states into launcher-entry signals on the session bus. set_taskbar_progress maps
 * the state to a bar status and a value, using one process-wide percentage to drop repeats and to
 * refill the bar on pause and resume; send then builds and emits the signal, and a failure is only
 * reported.
 */
#include "desktop/native/finish/taskbar_progress.h"

#include <atomic>
#include <cmath>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "desktop/native/finish/desktop_bus.h"

namespace qb::finish {

namespace {

// Lies outside 0-100, so it never equals a real percentage and the first percent update after a
// clear is always sent.
constexpr std::uint64_t no_percent = std::numeric_limits<std::uint64_t>::max();

// The percentage last shown, or no_percent. One for the whole process.
std::atomic<std::uint64_t> last_taskbar_percent{no_percent};

// 41.5 gives 42 and 99.6 gives 100. Not-a-number is tested by name because it fails both range
// comparisons and would reach the cast.
std::uint64_t whole_percent(double percent) {
    if (std::isnan(percent) || percent <= 0.0) return 0;
    if (percent >= 100.0) return 100;
    return static_cast<std::uint64_t>(std::round(percent));
}

std::optional<std::uint64_t> remembered() {
    auto last = last_taskbar_percent.load();
    return last == no_percent ? std::nullopt : std::optional<std::uint64_t>(last);
}

std::expected<void, std::string> send(BarStatus status, std::optional<std::uint64_t> value) {
    auto bus = open_bus(G_BUS_TYPE_SESSION);
    if (!bus) return std::unexpected(bus.error());
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    const bool visible = status != BarStatus::None;
    g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(visible));
    if (visible) {
        // An indeterminate bar, or one without a known value, starts empty.
        double fraction = value ? static_cast<double>(*value) / 100.0 : 0.0;
        g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(fraction));
    }
    g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(status == BarStatus::Paused));
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(bus->get(), nullptr, launcher_object_path, "com.canonical.Unity.LauncherEntry",
                                       "Update", g_variant_new("(sa{sv})", launcher_app_uri, &properties), &error)) {
        return std::unexpected(take_error_text(error));
    }
    // Emitting only queues the signal; the flush waits until it is written out, before this
    // function lets go of its connection.
    if (!g_dbus_connection_flush_sync(bus->get(), nullptr, &error)) return std::unexpected(take_error_text(error));
    return {};
}

}  // namespace

void set_taskbar_progress(TaskbarProgress state, double percent) {
    BarStatus status = BarStatus::None;
    std::optional<std::uint64_t> value;
    switch (state) {
    case TaskbarProgress::Clear: last_taskbar_percent.store(no_percent); break;
    case TaskbarProgress::Indeterminate:
        last_taskbar_percent.store(no_percent);
        status = BarStatus::Indeterminate;
        break;
    case TaskbarProgress::Percent: {
        auto whole = whole_percent(percent);
        // Swaps and compares in one step, so of two threads bringing the same new percentage only
        // one sends it. After 41.6, an update to 42.3 also rounds to 42 and stops here.
        if (last_taskbar_percent.exchange(whole) == whole) return;
        status = BarStatus::Normal;
        value = whole;
        break;
    }
    case TaskbarProgress::Paused:
        status = BarStatus::Paused;
        // Empty after a clear or an indeterminate bar, as both forget the percentage; the paused
        // bar is then drawn at 0.
        value = remembered();
        break;
    case TaskbarProgress::Resumed:
        status = BarStatus::Normal;
        value = remembered();
        break;
    }
    auto sent = send(status, value);
    if (!sent) {
        report_missing_service(
            DesktopService::Taskbar,
            "taskbar progress not shown: no launcher-entry signal on the D-Bus session bus (" + sent.error() + ")");
    }
}

}  // namespace qb::finish
