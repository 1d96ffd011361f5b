/*
 * Runs the subtitle reading of a probed file and the steps that build on it.
 * read_and_compare_subtitles is the shared core: it scans the chosen tracks one by one, then
 * compares the file's subtitle tracks using the picture files kept from the scan. analyze_tracks
 * adds audio verdicts and a track plan, while the other two functions re-enter the core for
 * unscanned tracks or a single one. Temporary files belong to a ReadingFiles object for the length
 * of a reading.
 */
#include "core/classify/track_analysis.h"

#include <algorithm>

#include "core/classify/audio_verdicts.h"
#include "core/classify/cross_comparison.h"
#include "core/classify/subtitle_content_scan.h"

namespace qb::classify {

namespace {

// Deletes the files a reading still holds when it ends, however it ends.
struct ReadingFiles {
    // Files taken out but not yet read; after a normal content pass this is empty and only `kept`
    // is left to delete.
    subtitles::ExtractedFiles extracted;
    KeptTrackFiles kept;

    explicit ReadingFiles(subtitles::ExtractedFiles files) : extracted(std::move(files)) {}
    ReadingFiles(const ReadingFiles&) = delete;
    ReadingFiles& operator=(const ReadingFiles&) = delete;
    ~ReadingFiles() {
        subtitles::clear_extracted_files(extracted);
        remove_extracted_files(kept);
    }
};

// For the entry points that take no Cancel from their caller; nothing here ever triggers it.
const support::Cancel never_cancel;

}  // namespace

void read_and_compare_subtitles(media::ProbedFile& probed, std::span<const std::size_t> positions,
                                subtitles::ExtractedFiles extracted, const tools::ToolPaths& tools,
                                const support::Cancel& cancel, media::CreditsSource& credits) {
    ReadingFiles files(std::move(extracted));
    // Content pass. A track's file stays in the map while it is read, so an
    // exception inside the reading still finds it there; a normal reading
    // deletes it or hands it to `kept`.
    for (const auto position : positions) {
        // Leaves the loop, not the function: leftover files are still deleted and the comparison
        // is still called, with the same cancel object.
        if (cancel.requested()) break;
        if (position >= probed.subtitle_tracks.size()) continue;
        auto& track = probed.subtitle_tracks[position];
        std::optional<std::filesystem::path> file;
        const auto entry = files.extracted.find(track.track_index);
        // `file` is a copy of the path and the scan never sees this map, so `entry` is still valid
        // for the erase afterwards. Without an entry, `file` stays empty and the scan takes the
        // track out itself.
        if (entry != files.extracted.end()) file = entry->second;
        scan_subtitle_content(probed.path, probed.duration_ms, track, tools, cancel, file, files.kept);
        if (entry != files.extracted.end()) files.extracted.erase(entry);
    }
    // Whatever was taken out but not read goes before the comparison.
    subtitles::clear_extracted_files(files.extracted);
    // Gets all subtitle tracks, not just those read now. The kept files must exist until it
    // returns; `files` deletes them after that.
    cross_compare_subtitles(probed.subtitle_tracks, files.kept, tools, cancel, credits);
}

AnalysedFile analyze_tracks(ClassifyJob job, std::string_view preferred_language,
                            const media::TrackPlanOptions& options, const tools::ToolPaths& tools,
                            const support::Cancel& cancel, media::CreditsSource& credits) {
    auto& probed = job.probed;
    // Content pass, comparison, temporary files deleted.
    read_and_compare_subtitles(probed, job.to_read, std::exchange(job.extracted, {}), tools, cancel, credits);
    // Audio verdicts, then the plan.
    classify_audio_tracks(probed, preferred_language);
    // Must follow the audio verdicts, which are written into `probed`, and precede the return,
    // which moves `probed` away.
    auto plan = media::plan_tracks(probed, preferred_language, options);
    return AnalysedFile{.probed = std::move(probed), .plan = std::move(plan)};
}

std::size_t read_unscanned_subtitles(media::ProbedFile& probed, const tools::ToolPaths& tools,
                                     media::CreditsSource& credits) {
    std::vector<std::size_t> unread;
    for (std::size_t i = 0; i < probed.subtitle_tracks.size(); ++i) {
        if (!probed.subtitle_tracks[i].scanned) unread.push_back(i);
    }
    if (unread.empty()) return 0;
    // Runs before any track is touched, so an exception during extraction leaves the old evidence
    // and the scanned flags as they were.
    auto extracted = extract_tracks_to_read(probed, unread, never_cancel, tools);
    for (const auto position : unread) {
        auto& track = probed.subtitle_tracks[position];
        // Old sentences would otherwise mix with those of the new reading. The flag is set before
        // reading, so a track whose reading fails is not picked up again by the next call; the
        // returned count means tracks tried, not tracks read successfully.
        track.evidence.clear();
        track.scanned = true;
    }
    read_and_compare_subtitles(probed, unread, std::move(extracted), tools, never_cancel, credits);
    return unread.size();
}

bool rescan_subtitle_track(media::ProbedFile& probed, std::int64_t track_index, const tools::ToolPaths& tools,
                           media::CreditsSource& credits) {
    auto& tracks = probed.subtitle_tracks;
    const auto found = std::ranges::find(tracks, track_index, &media::SubtitleTrack::track_index);
    // An unknown index changes nothing and returns false.
    if (found == tracks.end()) return false;
    found->evidence.clear();
    found->scanned = true;
    // The core wants positions in the vector, not track indexes. With no extracted files passed
    // along, the scan takes this one track out of the video itself, whether or not it was scanned
    // before.
    const std::size_t position[] = {static_cast<std::size_t>(found - tracks.begin())};
    read_and_compare_subtitles(probed, position, {}, tools, never_cancel, credits);
    return true;
}

}  // namespace qb::classify
