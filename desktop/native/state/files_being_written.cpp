#include "desktop/native/state/files_being_written.h"

#include <mutex>
#include <set>

#include "core/edits/output_names.h"

namespace qb::state {

namespace {

struct ClaimedPaths {
    std::mutex mutex;
    std::set<std::string> keys;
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
    if (m_key.empty()) return;
    auto& paths = claimed();
    std::lock_guard guard(paths.mutex);
    paths.keys.erase(m_key);
    m_key.clear();
}

std::expected<WriteClaim, std::string> claim_for_writing(std::string_view path) {
    std::string key = claim_key(path);
    auto& paths = claimed();
    std::lock_guard guard(paths.mutex);
    if (!paths.keys.insert(key).second) return std::unexpected(std::string(being_written_text));
    return WriteClaim(std::move(key));
}

bool is_being_written(std::string_view path) {
    auto& paths = claimed();
    std::lock_guard guard(paths.mutex);
    return paths.keys.contains(claim_key(path));
}

}  // namespace qb::state
