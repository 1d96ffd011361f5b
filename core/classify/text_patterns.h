#pragma once
// The regular expressions the classifier matches against track titles, cue
// texts and audio descriptions: one named, process-wide constant per
// pattern, compiled on first use and shared by all threads (see
// core/support/pattern.h for the dialect).

#include <span>
#include <string_view>

#include "core/support/pattern.h"

namespace qb::classify {

using support::LazyPattern;
using support::NamedPattern;

// Subtitle labels (track titles).
extern LazyPattern COMMENTARY_TITLE_RE;
extern LazyPattern SIGNS_SONGS_TITLE_RE;
extern LazyPattern SDH_TITLE_RE;
extern LazyPattern FORCED_TITLE_RE;
extern LazyPattern FULL_TITLE_RE;
extern LazyPattern BRACKETED_TEXT_RE;

// Subtitle contents (cue texts).
extern LazyPattern BRACKET_CUE_RE;
extern LazyPattern BRACKET_ONLY_LINE_RE;
extern LazyPattern TIME_CAPTION_RE;
extern LazyPattern SPEAKING_LINE_RE;
extern LazyPattern SPEAKER_LABEL_RE;
extern LazyPattern CAPITAL_PAREN_RE;
extern LazyPattern LANGUAGE_NOTE_RE;
extern LazyPattern CAPS_SOUND_CUE_RE;
extern LazyPattern MUSIC_NOTE_RE;
extern LazyPattern OCR_MUSIC_LINE_RE;
extern LazyPattern GREETING_RE;
extern LazyPattern COMMENTARY_INTRO_RE;
extern LazyPattern CREW_VOCABULARY_RE;
extern LazyPattern FILMMAKING_TALK_RE;

// Audio track descriptions.
extern LazyPattern LOSSY_SURROUND_RE;
extern LazyPattern LOSSLESS_AUDIO_RE;
extern LazyPattern OBJECT_AUDIO_RE;
extern LazyPattern DESCRIPTIVE_AUDIO_RE;
extern LazyPattern DIRECTORS_CUT_RE;
extern LazyPattern AUDIO_COMMENTARY_RE;
extern LazyPattern PROPER_RE;
extern LazyPattern ISOLATED_SCORE_RE;

// Every pattern above, in the order declared here.
std::span<const NamedPattern> all_text_patterns();

}  // namespace qb::classify
