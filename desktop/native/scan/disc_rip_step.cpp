/*
 * Turns a scan's measured files into inputs for the disc-rip analysis, adds the session files
 * outside the scan as context, and files the answers by path. Index i means the same file in
 * `batch`, `chapters`, `inputs` and the answers, so no input may be skipped or reordered while
 * they are built.
 */
#include "desktop/native/scan/disc_rip_step.h"

#include <unordered_set>

#include "core/naming/disc_rip_analysis.h"

namespace qb::scan {

DiscRipResults analyse_scan_disc_rips(state::AppState& state, std::span<const std::string> collected,
                                      std::span<const std::string> batch,
                                      std::span<const naming::ChapterProbe> chapters) {
    DiscRipResults results;
    if (batch.empty()) return results;
    // Built before the session is locked: other commands wait for it.
    const std::unordered_set<std::string> scanned(collected.begin(), collected.end());
    std::vector<naming::DiscRipScanFile> inputs;
    inputs.reserve(batch.size());
    // `chapters` must hold at least one record per batch path, since it is indexed without a
    // check.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        naming::DiscRipScanFile input{.path = batch[i],
                                      .chapters_ms = std::nullopt,
                                      .duration_ms = chapters[i].duration_ms,
                                      .file_size = chapters[i].file_size};
        if (const auto& lengths = chapters[i].chapter_lengths_ms) {
            // Lengths are always positive: a chapter must end after it starts.
            input.chapters_ms.emplace(lengths->begin(), lengths->end());
        }
        inputs.push_back(std::move(input));
    }
    // Held until the return: `stored` below points straight into the session entries.
    auto files = state.files.lock();
    std::vector<naming::DiscRipKnownFile> others;
    for (const auto& [path, entry] : *files) {
        // With a and b probed, c failed and d from an earlier drop, only d counts as another file.
        if (scanned.contains(path)) continue;
        others.push_back({.path = path,
                          .duration_ms = entry.probed.duration_ms,
                          .stored = entry.rename.disc_rip ? &*entry.rename.disc_rip : nullptr});
    }
    auto found = naming::analyse_disc_rip_titles(inputs, others);
    for (std::size_t i = 0; i < found.size() && i < batch.size(); ++i) {
        if (found[i]) results.insert_or_assign(batch[i], std::move(*found[i]));
    }
    return results;
}

}  // namespace qb::scan
