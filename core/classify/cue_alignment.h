#pragma once
// Which subtitle tracks of one file show the same dialogue at the same
// moments, judged by time and by words without needing the tracks to be
// split into cues the same way. Tracks are named by their position in the
// file's subtitle track list.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/media/media_model.h"

namespace qb::classify {

// One sample cue of the reference track and the (at most three) cues of the
// other track that overlap it best, by ascending index.
struct CueMatch {
    std::uint64_t cue = 0;
    std::vector<std::uint64_t> candidates;

    bool operator==(const CueMatch&) const = default;
};

struct TrackPairMatches {
    std::vector<CueMatch> matches;
    // Position of the track whose cues were sampled.
    std::uint64_t reference = 0;
    // Position of the track that was searched.
    std::uint64_t other = 0;

    bool operator==(const TrackPairMatches&) const = default;
};

struct PairAgreement {
    std::uint64_t first = 0;   // the lower position
    std::uint64_t second = 0;  // the higher position
    std::uint64_t compared = 0;
    // Compared sample cues whose words were at least half found in their matches.
    std::uint64_t similar = 0;

    bool operator==(const PairAgreement&) const = default;
};

// Texts read by OCR for matched picture cues whose own text was blank:
// (track_index, cue index) to text.
using ExtraCueTexts = std::map<std::pair<std::int64_t, std::uint64_t>, std::string>;

// Slack added on both sides of a sample cue when looking for overlaps.
inline constexpr std::int64_t cue_match_slack_ms = 500;
// Sample cues per text track.
inline constexpr std::size_t cue_match_samples = 40;

// The language a track is grouped by: its detected language when its label
// is empty or "und", otherwise the label as stored.
std::string language_key(const media::SubtitleTrack& track);

// A track that takes part in the comparison of tracks: read, inside the
// file, no copy of another, with text (a picture track only with OCR text),
// and not a forced or on-screen-text track.
bool is_comparison_eligible(const media::SubtitleTrack& track);

// Pairs the eligible tracks of each language and, for up to 40 sample cues
// of one track of every pair, finds the best-overlapping cues of the other.
std::vector<TrackPairMatches> match_cues_by_time(const std::vector<media::SubtitleTrack>& tracks);

// For every pair of match_cues_by_time, how many sample cues were compared
// and how many share at least half of their words with their matches.
std::vector<PairAgreement> align_cue_timings(const std::vector<media::SubtitleTrack>& tracks,
                                             const ExtraCueTexts& extra_texts);

}  // namespace qb::classify
