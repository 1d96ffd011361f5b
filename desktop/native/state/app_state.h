#pragma once
// The one value every command shares: eleven independent parts, each behind
// its own mutex, so a command locks only what it touches. Where a command
// holds several parts at once it takes `queue` first (see
// track_command_checks.h), `settings` before `active_preset`, and `files`
// before `scan_generations` before `compress`.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/platform/credential_store.h"
#include "core/session/session_file.h"
#include "core/settings/settings.h"
#include "core/support/cancel.h"
#include "desktop/native/state/app_preset.h"
#include "desktop/native/state/compress_state.h"
#include "desktop/native/state/queue_state.h"

namespace qb::state {

// A value behind its own mutex. lock() hands out the value for as long as the
// returned guard lives (RAII: an exception unlocks it). update() is the safe
// way to change a part from code that may throw: the change is made on a copy
// and committed only when the function returns, so a throw leaves the part
// exactly as it was.
template <class T>
class Guarded {
public:
    class Lock {
    public:
        explicit Lock(Guarded& owner) : m_lock(owner.m_mutex), m_value(owner.m_value) {}
        T& operator*() { return m_value; }
        T* operator->() { return &m_value; }

    private:
        std::unique_lock<std::mutex> m_lock;
        T& m_value;
    };

    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Lock lock() { return Lock(*this); }

    // Runs `change` on a copy of the value and stores the copy only when
    // `change` returns normally. Returns what `change` returns.
    template <class F>
    auto update(F&& change) -> std::invoke_result_t<F, T&> {
        Lock guard(*this);
        T draft = *guard;
        if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
            std::forward<F>(change)(draft);
            *guard = std::move(draft);
        } else {
            auto result = std::forward<F>(change)(draft);
            *guard = std::move(draft);
            return result;
        }
    }

    // A copy of the value, taken under the lock.
    T snapshot() { return *lock(); }

private:
    std::mutex m_mutex;
    T m_value{};
};

// The state of the one subtitle sync preview stream.
struct SyncPreviewSlot {
    std::string token;
    support::Cancel stop = support::Cancel::flag();
    std::optional<std::string> stopped_token;
};

struct AppState {
    Guarded<std::unordered_map<std::string, session::SessionFile>> files;
    Guarded<settings::Settings> settings;
    Guarded<AppPreset> active_preset;
    Guarded<CompressState> compress;
    Guarded<QueueState> queue;
    Guarded<std::unordered_map<std::string, std::uint64_t>> scan_generations;
    Guarded<std::unordered_map<std::string, std::string>> poster_cache;
    Guarded<SyncPreviewSlot> sync_preview;
    Guarded<std::optional<support::Cancel>> sample_cancel;
    Guarded<std::unordered_map<std::string, StoredSample>> samples;
    Guarded<std::optional<support::Cancel>> health_cancel;

    // Where the API keys live: the store the settings were loaded with, set
    // once at start-up; none means the desktop session's store.
    platform::CredentialStore* credentials = nullptr;
};

// Builds the state as start-up does, part by part in declaration order: the
// settings from settings.json and the credential store, the active Naming &
// Tracks preset, the default encode preset as the batch settings, everything
// else empty.
std::unique_ptr<AppState> build_app_state(platform::CredentialStore& credentials);

}  // namespace qb::state
