#pragma once
// Reading a subtitle track's language from its text. A natural-language
// identifier (CLD2 behind a small interface, so tests can inject their own)
// looks at a sample of the cue texts; when it is sure enough the track gets a
// suggested language and one "language: " evidence sentence comparing the
// text's language with the label.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/languages.h"
#include "core/media/media_model.h"

namespace qb::classify {

struct DetectableLanguage {
    std::string_view code;
    // Written in Latin script: the only languages OCR text may be read as.
    bool latin;
};

// The languages detection may report, in this order.
inline constexpr std::array<DetectableLanguage, 39> DETECTABLE_LANGUAGES{{
    {"eng", true},  {"ara", false}, {"ben", false}, {"bul", false}, {"cat", true},  {"chi", false}, {"hrv", true},
    {"cze", true},  {"dan", true},  {"dut", true},  {"est", true},  {"fin", true},  {"fre", true},  {"ger", true},
    {"gre", false}, {"heb", false}, {"hin", false}, {"hun", true},  {"ind", true},  {"ita", true},  {"jpn", false},
    {"kor", false}, {"lav", true},  {"lit", true},  {"nor", true},  {"per", false}, {"pol", true},  {"por", true},
    {"rum", true},  {"rus", false}, {"srp", false}, {"slo", true},  {"slv", true},  {"spa", true},  {"swe", true},
    {"tha", false}, {"tur", true},  {"ukr", false}, {"vie", true},
}};

// All 39 codes / the 25 Latin-script ones (English first); built once.
std::span<const std::string_view> full_language_allow_list();
std::span<const std::string_view> latin_language_allow_list();

// True when a track's language label, trimmed, is empty or "und" in any case.
using media::language_label_is_missing;

// A natural-language identifier: the most likely language of `text` among
// `allowed` (three-letter codes) with a confidence from 0 to 1, or none.
// Implementations are stateless and may be used from any thread.
class LanguageIdentifier {
public:
    virtual ~LanguageIdentifier() = default;
    virtual std::optional<media::SuggestedLanguage> identify(std::string_view text,
                                                             std::span<const std::string_view> allowed) const = 0;
};

// The identifier backed by CLD2: its top three languages are mapped to our
// codes by CLD2's own language values (Chinese in either script gives "chi",
// both Norwegian written forms "nor", Hebrew "heb"); the first one allowed is
// reported with its share of the text as the confidence, and nothing at all
// when CLD2 does not call its answer reliable.
const LanguageIdentifier& cld2_language_identifier();

// Replaces the track's suggested language and its "language: " evidence line
// from its cue texts; with no usable result the track keeps neither.
void detect_subtitle_language(media::SubtitleTrack& track);
void detect_subtitle_language(media::SubtitleTrack& track, const LanguageIdentifier& identifier);

// The text handed to the identifier: up to 200 non-blank cue texts spread
// over the track, annotations stripped, joined with line feeds.
std::string language_sample_text(const std::vector<media::SubtitleCue>& cues);

// ASCII letters plus every alphabetic character from U+00AA upward.
std::size_t count_letters(std::string_view text);

// OCR text is trusted only when at least 60 % of its words are clean: only
// letters, apostrophes and hyphens, and no capital after the first character.
bool ocr_text_is_readable(std::string_view text);

}  // namespace qb::classify
