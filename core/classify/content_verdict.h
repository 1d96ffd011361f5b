#pragma once
// What a subtitle track is, judged from its cues once they have been read:
// full, SDH, forced (foreign language or on-screen text) or commentary, with a
// confidence and the evidence sentences the user reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/media_model.h"
#include "core/media/subtitle_cue.h"

namespace qb::classify {

class LanguageIdentifier;

struct ContentVerdict {
    std::vector<std::string> evidence;
    double confidence = 0.0;
    media::SubtitleKind kind = media::SubtitleKind::Unknown;
    // The text also reads as subtitles for the deaf and hard of hearing.
    bool reads_as_sdh = false;
};

// Measures of one cue list against the file's length.
struct CueStatistics {
    std::size_t cue_count = 0;
    double cues_per_minute = 0.0;
    double duty_cycle = 0.0;
    double long_gap_ratio = 0.0;
    // Shares of the non-blank cue texts.
    double bracket_ratio = 0.0;
    double paren_caps_ratio = 0.0;
    double music_ratio = 0.0;
    double speaker_ratio = 0.0;
    // Texts with a sound description in capitals; only counted for a track
    // whose texts are an OCR sample.
    std::size_t sound_description_count = 0;
};

CueStatistics cue_statistics(const std::vector<media::SubtitleCue>& cues, std::int64_t file_length_ms,
                             bool ocr_sampled);

// The SDH and forced scores (0 to 1, six decimals) from the statistics and
// what the title and flags say.
double sdh_score(const CueStatistics& stats, std::string_view title, bool hearing_impaired);
double forced_score(const CueStatistics& stats, std::string_view title, bool forced);

// The verdict from the title alone: commentary (0.95) or on-screen text
// (0.9) for a signs-and-songs title; none otherwise.
std::optional<ContentVerdict> title_signs_songs_verdict(std::string_view title);

// Completes a commentary verdict: marks it as also reading as SDH, with a
// sentence, when its cues score at least 0.45 for SDH.
ContentVerdict cue_style_scores(ContentVerdict verdict, std::string_view title, bool hearing_impaired,
                                const std::vector<media::SubtitleCue>& cues, std::int64_t file_length_ms,
                                bool ocr_sampled);

struct ContentInput {
    std::string_view title;
    bool forced = false;
    bool hearing_impaired = false;
    const std::vector<media::SubtitleCue>& cues;
    std::int64_t file_length_ms = 0;
    bool is_image_based = false;
    bool ocr_sampled = false;
};

ContentVerdict classify_subtitle_content(const ContentInput& input);

// Classifies the track from its label and cues, sets its kind, confidence and
// SDH reading, appends the evidence after what it already holds, then detects
// the language of its text.
void subtitle_content_verdict(media::SubtitleTrack& track, std::int64_t file_length_ms);
void subtitle_content_verdict(media::SubtitleTrack& track, std::int64_t file_length_ms,
                              const LanguageIdentifier& identifier);

}  // namespace qb::classify
