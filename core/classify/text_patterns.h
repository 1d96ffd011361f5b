#pragma once
// Every regular expression the system matches against track titles, cue
// texts, file names and tool messages: one named, process-wide constant per
// pattern, compiled on first use and shared by all threads (see
// core/support/pattern.h for the dialect). Grouped by the area that uses them;
// naming, edits and title lookup reach theirs through this header.

#include <span>
#include <string_view>

#include "core/support/pattern.h"

namespace qb::classify {

using support::LazyPattern;

// Subtitle text formats.
extern LazyPattern BLANK_LINE_RE;
extern LazyPattern SRT_TIME_RE;
extern LazyPattern VTT_TIME_RE;
extern LazyPattern ASS_TIME_RE;
extern LazyPattern ASS_OVERRIDE_RE;
extern LazyPattern MARKUP_TAG_RE;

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

// Track planning.
extern LazyPattern ATMOS_RE;

// Applying edits: the "file.ext: " prefix of a tool's message.
extern LazyPattern FILE_NAME_PREFIX_RE;

// Guessing titles from file names and disc rips.
extern LazyPattern DISC_SEGMENT_RE;
extern LazyPattern SITE_PREFIX_RE;
extern LazyPattern BRACKETED_PART_RE;
extern LazyPattern SEASON_EPISODE_RE;
extern LazyPattern RELEASE_TAG_RE;
extern LazyPattern RELEASE_GROUP_RE;
extern LazyPattern TRAILING_NUMBER_RE;
extern LazyPattern YEAR_RE;
extern LazyPattern SPACED_DASH_RE;
extern LazyPattern TITLE_WHITESPACE_RE;
extern LazyPattern TITLE_NUMBER_RE;
extern LazyPattern SEASON_SHORT_RE;
extern LazyPattern DISC_SHORT_RE;
extern LazyPattern COMPLETE_SUFFIX_RE;

// Naming templates and file names.
extern LazyPattern TEMPLATE_FIELD_RE;
extern LazyPattern EMPTY_PARENS_RE;
extern LazyPattern EMPTY_BRACKETS_RE;
extern LazyPattern DOUBLE_DASH_RE;
extern LazyPattern EDGE_DASH_RE;
extern LazyPattern TEMPLATE_WHITESPACE_RE;
extern LazyPattern FORBIDDEN_FILENAME_CHARS_RE;
extern LazyPattern FILENAME_WHITESPACE_RE;

// Title lookup: what separates words when titles are compared.
extern LazyPattern NON_ALNUM_RUN_RE;

struct NamedPattern {
    std::string_view name;
    const LazyPattern* pattern;
};

// Every pattern above, in the order declared here.
std::span<const NamedPattern> all_text_patterns();

}  // namespace qb::classify
