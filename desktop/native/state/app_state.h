#pragma once
// The one value every command shares: eleven independent parts, each behind
// its own mutex, so a command locks only what it touches. Where a command
// holds several parts at once it takes them in the order of `part_rank`
// below, the one statement of that order; Debug and ThreadSanitizer builds
// stop on a lock taken out of it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/platform/credential_store.h"
#include "core/session/session_file.h"
#include "core/settings/settings.h"
#include "core/support/cancel.h"
#include "desktop/native/state/app_preset.h"
#include "desktop/native/state/compress_state.h"
#include "desktop/native/state/queue_state.h"
#include "desktop/native/state/ranked_mutex.h"

namespace qb::state {

// The order of the parts' locks: a thread holding a part may lock only a
// part of a higher rank. The queue comes first, since a track command holds
// it from its "not queued" check until its change is made (see
// track_command_checks.h); then a file, the scans that own it and its
// compress settings; then the settings and the active preset, which a scan
// reads for a file's library destination while it holds `files`; then the
// caches and the handles of the sample test and the health check.
namespace part_rank {
inline constexpr LockRank queue{1, "queue"};
inline constexpr LockRank files{2, "files"};
inline constexpr LockRank scan_generations{3, "scan_generations"};
inline constexpr LockRank compress{4, "compress"};
inline constexpr LockRank settings{5, "settings"};
inline constexpr LockRank active_preset{6, "active_preset"};
inline constexpr LockRank poster_cache{7, "poster_cache"};
inline constexpr LockRank sync_preview{8, "sync_preview"};
inline constexpr LockRank sample_cancel{9, "sample_cancel"};
inline constexpr LockRank samples{10, "samples"};
inline constexpr LockRank health_cancel{11, "health_cancel"};
}  // namespace part_rank

// A value behind its own ranked mutex. lock() hands out the value for as
// long as the returned guard lives (RAII: an exception unlocks it). update()
// is the safe way to change a part from code that may throw: the change is
// made on a copy and committed only when the function returns, so a throw
// leaves the part exactly as it was.
template <class T>
class Guarded {
public:
    class Lock {
    public:
        explicit Lock(Guarded& owner) : m_lock(owner.m_mutex), m_value(owner.m_value) {}
        T& operator*() { return m_value; }
        T* operator->() { return &m_value; }

    private:
        std::unique_lock<RankedMutex> m_lock;
        T& m_value;
    };

    explicit Guarded(LockRank rank) : m_mutex(rank) {}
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
    RankedMutex m_mutex;
    T m_value{};
};

// The state of the one subtitle sync preview stream.
struct SyncPreviewSlot {
    std::string token;
    support::Cancel stop = support::Cancel::flag();
    std::optional<std::string> stopped_token;
};

struct AppState {
    Guarded<std::unordered_map<std::string, session::SessionFile>> files{part_rank::files};
    Guarded<settings::Settings> settings{part_rank::settings};
    Guarded<AppPreset> active_preset{part_rank::active_preset};
    Guarded<CompressState> compress{part_rank::compress};
    Guarded<QueueState> queue{part_rank::queue};
    Guarded<std::unordered_map<std::string, std::uint64_t>> scan_generations{part_rank::scan_generations};
    Guarded<std::unordered_map<std::string, std::string>> poster_cache{part_rank::poster_cache};
    Guarded<SyncPreviewSlot> sync_preview{part_rank::sync_preview};
    Guarded<std::optional<support::Cancel>> sample_cancel{part_rank::sample_cancel};
    Guarded<std::unordered_map<std::string, StoredSample>> samples{part_rank::samples};
    Guarded<std::optional<support::Cancel>> health_cancel{part_rank::health_cancel};

    // Where the API keys live: the store the settings were loaded with, set
    // once at start-up; none means the desktop session's store.
    platform::CredentialStore* credentials = nullptr;

    // What the start-up has to tell the user, a sentence each: set once
    // before the first command runs, read-only after.
    std::vector<std::string> startup_notices{};
};

// Builds the state as start-up does, part by part in declaration order: the
// settings from settings.json and the credential store, the active Naming &
// Tracks preset, the default encode preset as the batch settings, everything
// else empty.
std::unique_ptr<AppState> build_app_state(platform::CredentialStore& credentials);

}  // namespace qb::state
