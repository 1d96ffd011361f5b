#include "desktop/native/state/stored_samples.h"

#include <filesystem>
#include <system_error>

namespace qb::state {

namespace {

void delete_sample_file(const StoredSample& sample) {
    std::error_code ignored;
    if (!sample.sample_path.empty()) std::filesystem::remove(sample.sample_path, ignored);
}

}  // namespace

void store_sample(AppState& state, const std::string& path, StoredSample sample) {
    auto samples = state.samples.lock();
    auto [entry, added] = samples->try_emplace(path, sample);
    if (added) return;
    // The same file name can't come back (each sample is a new temporary
    // file), but a replaced record must never take the new file with it.
    if (entry->second.sample_path != sample.sample_path) delete_sample_file(entry->second);
    entry->second = std::move(sample);
}

void forget_sample(StoredSamples& samples, const std::string& path) {
    auto found = samples.find(path);
    if (found == samples.end()) return;
    delete_sample_file(found->second);
    samples.erase(found);
}

void discard_all_samples(AppState& state) {
    auto samples = state.samples.lock();
    for (const auto& [path, sample] : *samples) delete_sample_file(sample);
    samples->clear();
}

void clear_running_handle(Guarded<std::optional<support::Cancel>>& slot) { slot.lock()->reset(); }

}  // namespace qb::state
