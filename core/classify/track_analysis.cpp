#include "core/classify/track_analysis.h"

#include <algorithm>

#include "core/classify/audio_verdicts.h"
#include "core/classify/cross_comparison.h"
#include "core/classify/subtitle_content_scan.h"

namespace qb::classify {

AnalysedFile analyze_tracks(ClassifyJob job, std::string_view preferred_language,
                            const media::TrackPlanOptions& options, const tools::ToolPaths& tools,
                            const subtitles::CancelCheck& cancel, metadata::CreditsSource& credits) {
    auto& probed = job.probed;
    KeptTrackFiles kept;
    // 1. Content pass.
    for (const auto position : job.to_read) {
        if (cancel && cancel()) break;
        if (position >= probed.subtitle_tracks.size()) continue;
        auto& track = probed.subtitle_tracks[position];
        std::optional<std::filesystem::path> file;
        if (const auto entry = job.extracted.find(track.track_index); entry != job.extracted.end()) {
            file = entry->second;
            job.extracted.erase(entry);
        }
        scan_subtitle_content(probed.path, probed.duration_ms, track, tools, cancel, std::move(file), kept);
    }
    // 2. Whatever was taken out but not read.
    subtitles::clear_extracted_files(job.extracted);
    // 3. Comparison, then the kept picture files go too.
    cross_compare_subtitles(probed.subtitle_tracks, kept, tools, cancel, credits);
    remove_extracted_files(kept);
    // 4. and 5.
    classify_audio_tracks(probed, preferred_language);
    auto plan = media::plan_tracks(probed, preferred_language, options);
    return AnalysedFile{.probed = std::move(probed), .plan = std::move(plan)};
}

bool rescan_subtitle_track(media::ProbedFile& probed, std::int64_t track_index, const tools::ToolPaths& tools,
                           metadata::CreditsSource& credits) {
    auto& tracks = probed.subtitle_tracks;
    const auto found = std::ranges::find(tracks, track_index, &media::SubtitleTrack::track_index);
    if (found == tracks.end()) return false;
    found->evidence.clear();
    found->scanned = true;
    const subtitles::CancelCheck never = [] { return false; };
    KeptTrackFiles kept;
    scan_subtitle_content(probed.path, probed.duration_ms, *found, tools, never, std::nullopt, kept);
    cross_compare_subtitles(tracks, kept, tools, never, credits);
    remove_extracted_files(kept);
    return true;
}

}  // namespace qb::classify
