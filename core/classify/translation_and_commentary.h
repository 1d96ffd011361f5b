#pragma once
// Two questions only a track's text answers: is a partial foreign-language
// track a translation of spoken dialogue or informational on-screen text, and
// does a track read like people talking about the film (a commentary)?

#include <string>
#include <string_view>
#include <vector>

#include "core/media/media_model.h"
#include "core/media/subtitle_cue.h"

namespace qb::classify {

struct TranslationVerdict {
    // 0.5 without any text, otherwise 0.65.
    double confidence = 0.5;
    media::SubtitleKind kind = media::SubtitleKind::ForeignLanguage;
    std::vector<std::string> evidence;
};

struct CommentaryScore {
    // 0 to 1.
    double score = 0.0;
    std::vector<std::string> evidence;
};

// Foreign language, on-screen text or on-screen SDH text, from how many cue
// texts are short captions ("[speaking French]", time jumps, bracket-only or
// all-capital lines) and how many carry other bracketed sounds.
TranslationVerdict translation_or_on_screen(const std::vector<media::SubtitleCue>& cues);

// How much the track reads like a commentary: an introduction or a greeting
// in the opening cues (the first 2 of a sampled OCR track, else the first 6),
// crew vocabulary and talk about the film anywhere.
CommentaryScore commentary_intro_score(const std::vector<media::SubtitleCue>& cues, bool sampled);

// True when the text has letters and every one of them is upper-case.
bool is_all_capitals(std::string_view text);

// Each cue's text with white-space runs made single spaces; empty ones skipped.
std::vector<std::string> normalized_cue_texts(const std::vector<media::SubtitleCue>& cues);

}  // namespace qb::classify
