/*
 * Keeps one table of claimed paths behind a mutex, so that a path has at most one writer. A claim
 * enters the table when it is taken and leaves when its WriteClaim is destroyed or assigned over,
 * which wakes those waiting in stop_writing. Paths are compared in the form claim_key gives them.
 */
#include "desktop/native/state/files_being_written.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "core/edits/output_names.h"

namespace qb::state {

namespace {

struct ClaimedPaths {
    std::mutex mutex;
    // Each claimed path with its writer's stop.
    std::map<std::string, support::Cancel> claims;
    // Told whenever a claim goes.
    std::condition_variable released;
};

ClaimedPaths& claimed() {
    static ClaimedPaths paths;
    return paths;
}

std::string claim_key(std::string_view path) { return edits::comparable_path(std::string(path)); }

}  // namespace

WriteClaim& WriteClaim::operator=(WriteClaim&& other) noexcept {
    if (this != &other) {
        release();
        m_key = std::move(other.m_key);
        other.m_key.clear();
    }
    return *this;
}

WriteClaim::~WriteClaim() { release(); }

void WriteClaim::release() {
    // An empty key means no claim is held. A moved-from claim must end here: claim_for_writing
    // destroys one while it still holds the mutex, and locking it again would deadlock.
    if (m_key.empty()) return;
    auto& paths = claimed();
    {
        std::lock_guard guard(paths.mutex);
        paths.claims.erase(m_key);
    }
    paths.released.notify_all();
    m_key.clear();
}

std::expected<WriteClaim, std::string> claim_for_writing(std::string_view path, support::Cancel stop) {
    std::string key = claim_key(path);
    auto& paths = claimed();
    std::lock_guard guard(paths.mutex);
    if (!paths.claims.try_emplace(key, std::move(stop)).second) {
        return std::unexpected(std::string(being_written_text));
    }
    return WriteClaim(std::move(key));
}

bool is_being_written(std::string_view path) {
    auto& paths = claimed();
    std::lock_guard guard(paths.mutex);
    return paths.claims.contains(claim_key(path));
}

bool stop_writing(std::string_view path, std::chrono::milliseconds bound) {
    const std::string key = claim_key(path);
    auto& paths = claimed();
    std::unique_lock lock(paths.mutex);
    const auto found = paths.claims.find(key);
    if (found == paths.claims.end()) return true;
    if (!found->second.can_request()) return false;
    found->second.request();
    // The wait gives up the mutex, which the writer's release needs to erase its claim.
    return paths.released.wait_for(lock, bound, [&] { return !paths.claims.contains(key); });
}

}  // namespace qb::state
