#pragma once
// What a subtitle track's label (its title and container flags) says before
// any of its text is read, and the short description of that label quoted in
// evidence sentences.

#include <array>
#include <string>
#include <string_view>

#include "core/media/media_model.h"
#include "core/subtitles/track_extraction.h"

namespace qb::classify {

// The numbering is fixed: callers compare and store these values.
enum class LabelHint {
    Commentary = 0,
    SignsAndSongs = 1,
    Sdh = 2,
    Forced = 3,
    SdhAndForced = 4,
    Full = 5,
    LanguageOnly = 6,
    Nothing = 7,
};

// Words that may follow the language word of a title that only names a
// language ("Spanish Latin American", "Chinese Simplified").
inline constexpr std::array<std::string_view, 15> LANGUAGE_QUALIFIERS{
    "american",   "british",     "latin",    "latino",    "canadian",  "brazilian", "european", "castilian",
    "simplified", "traditional", "mandarin", "cantonese", "subtitles", "subtitle",  "subs",
};

// The hint from the title (as stored) and the forced, hearing-impaired and
// commentary flags; the first rule that applies decides.
LabelHint title_kind_hint(const media::SubtitleTrack& track);

// "title 'English SDH', hearing-impaired flag", "no title, forced flag", "no title".
std::string describe_label(const media::SubtitleTrack& track);

// True when the title names nothing but a language (from the 42-language
// table), optionally followed by qualifiers or two-character words; also for
// an empty title or one made only of bracketed parts and punctuation.
bool title_is_language_only(std::string_view title);

using subtitles::is_vobsub_codec;

}  // namespace qb::classify
