#include "desktop/native/finish/power_availability.h"

#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <gio/gio.h>

#include "core/log/diagnostics_log.h"
#include "desktop/native/finish/desktop_bus.h"

namespace qb::finish {

namespace {

// logind answers these at once; a bus that takes longer is as good as none.
constexpr int probe_timeout_ms = 2000;

enum class Known { Checking, Available, Unavailable };

struct Checks {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Known> by_bus;
};

// Never destroyed: a check thread stuck on a hung bus may outlive main.
Checks& checks() {
    static auto* shared = new Checks;
    return *shared;
}

// The system bus address in force now; empty when it can't be formed.
std::string system_bus_address() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address == nullptr) {
        if (error != nullptr) g_error_free(error);
        return {};
    }
    std::string text = address;
    g_free(address);
    return text;
}

// logind's "yes", "no", "challenge" or "na"; the bus error text otherwise.
std::expected<std::string, std::string> ask_can(GDBusConnection* bus, const char* method) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", method, nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, probe_timeout_ms, nullptr, &error);
    if (reply == nullptr) return std::unexpected(take_error_text(error));
    const gchar* answer = nullptr;
    g_variant_get(reply, "(&s)", &answer);
    std::string text = answer != nullptr ? answer : "";
    g_variant_unref(reply);
    return text;
}

// Empty when sleep or shut down can be asked for, else why not.
std::optional<std::string> why_unavailable(const std::string& address) {
    if (address.empty()) return "no system bus address";
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) return take_error_text(error);
    BusConnection owned(bus);
    auto suspend = ask_can(bus, "CanSuspend");
    if (!suspend) return suspend.error();
    auto power_off = ask_can(bus, "CanPowerOff");
    if (!power_off) return power_off.error();
    auto offered = [](const std::string& answer) { return answer == "yes" || answer == "challenge"; };
    if (offered(*suspend) || offered(*power_off)) return std::nullopt;
    return "logind can neither suspend (" + *suspend + ") nor power off (" + *power_off + ")";
}

void settle(const std::string& address, Known known) {
    auto& shared = checks();
    {
        std::lock_guard guard(shared.mutex);
        auto& entry = shared.by_bus[address];
        // A failure noted while the check ran outweighs its answer.
        if (entry != Known::Checking) return;
        entry = known;
    }
    shared.changed.notify_all();
}

// Says nothing in the log: it runs beside the start-up, whose lines keep
// their order, and a machine without logind is told once a run by the
// queue's keep-awake notice.
void run_check(const std::string& address) {
    auto why = why_unavailable(address);
    settle(address, why ? Known::Unavailable : Known::Available);
}

// Starts the check of `address` unless it is known or under way.
void start_check(const std::string& address) {
    auto& shared = checks();
    {
        std::lock_guard guard(shared.mutex);
        if (!shared.by_bus.try_emplace(address, Known::Checking).second) return;
    }
    try {
        std::thread(run_check, address).detach();
    } catch (const std::system_error& error) {
        settle(address, Known::Unavailable);
        log::log_line(log::Level::Error, std::string("the power check couldn't start: ") + error.what());
    }
}

}  // namespace

void start_power_check() { start_check(system_bus_address()); }

bool power_actions_available(std::chrono::milliseconds wait) {
    // The test log takes the actions: there is always something to offer.
    if (std::getenv("QUILLBARROW_TEST_FINISH_LOG") != nullptr) return true;
    const std::string address = system_bus_address();
    start_check(address);
    auto& shared = checks();
    std::unique_lock lock(shared.mutex);
    shared.changed.wait_for(lock, wait, [&] { return shared.by_bus[address] != Known::Checking; });
    return shared.by_bus[address] == Known::Available;
}

void note_logind_failure(const std::string& why) {
    const std::string address = system_bus_address();
    auto& shared = checks();
    bool newly = false;
    {
        std::lock_guard guard(shared.mutex);
        auto& entry = shared.by_bus[address];
        newly = entry != Known::Unavailable;
        entry = Known::Unavailable;
    }
    shared.changed.notify_all();
    if (newly)
        log::log_line(log::Level::Info, "sleep and shut down no longer offered: a call to logind failed (" + why + ")");
}

}  // namespace qb::finish
