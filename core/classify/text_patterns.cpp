/*
 * Defines the classifier's regular expressions and lists them in one table that all_text_patterns
 * exposes. The definitions are constinit, so the objects are initialised statically and do not
 * depend on the start-up order of other files. Patterns that must ignore case say so with (?i) or
 * (?xi); those without it rely on capitals as evidence, so adding the flag would change what they
 * find. A new pattern needs its definition here, its declaration in the header and an entry in the
 * table.
 */
#include "core/classify/text_patterns.h"

#include <array>

// Digits: \d is Unicode-aware here, so ASCII digits are spelt [0-9]; only
// the time-jump caption, whose digits are never read, keeps \d.

namespace qb::classify {

// Subtitle labels.
constinit LazyPattern COMMENTARY_TITLE_RE{R"re((?i)\bcommentary\b)re"};
// Takes "Signs & Songs", "signs and songs", "Songs/Signs" and "on-screen". The second form has no
// closing word boundary, so both "sign" and "signs" may follow the slash.
constinit LazyPattern SIGNS_SONGS_TITLE_RE{
    R"re((?i)\bsigns\s*(?:&|and)?\s*songs\b|\bsong[s]?\s*/\s*sign|\bon.?screen\b)re"};
// The word boundaries matter for the short forms: without them "cc" would be found inside
// "accent".
constinit LazyPattern SDH_TITLE_RE{R"re((?i)\b(sdh|cc|closed.caption|hearing|hoh|deaf)\b)re"};
// "Signs" alone is not enough; it must be followed by "only", as in "Signs only".
constinit LazyPattern FORCED_TITLE_RE{R"re((?i)\b(forced|foreign|signs?\s+only)\b)re"};
constinit LazyPattern FULL_TITLE_RE{R"re((?i)\b(full|complete)\b)re"};
// Stops at the first closing bracket and does not follow nesting: in "(a (b) c)" it matches "(a
// (b)".
constinit LazyPattern BRACKETED_TEXT_RE{R"re(\([^)]*\)|\[[^\]]*\])re"};

// Subtitle contents.
constinit LazyPattern BRACKET_CUE_RE{R"re(\[[^\]\n]{2,48}\])re"};
// The bracket must be alone on the line: "[door slams]" matches, "[door slams] Run!" does not.
constinit LazyPattern BRACKET_ONLY_LINE_RE{R"re(^\s*\[[^\]\n]{1,60}\]\s*$)re"};
// Needs a number in digits: "3 days later" matches, "Three days later" does not.
constinit LazyPattern TIME_CAPTION_RE{
    R"re((?i)\b(\d+\s+(?:days?|years?|weeks?|hours?|months?)\s+(?:later|earlier)|meanwhile|some\s+time\s+(?:later|earlier))\b)re"};
// Exactly one word may follow "speaking": "[speaking French]" matches, "[speaking in French]" does
// not.
constinit LazyPattern SPEAKING_LINE_RE{R"re((?i)^\s*\[\s*speaking\s+[a-z]+\s*\]\s*$)re"};
// A label has 2 to 25 characters before the colon, starting with a capital and holding no
// lower-case letters: "MAN 2: Go" matches, "Man: Go" does not. The \x{C0}-\x{DE} range lets in
// accented capitals such as É.
constinit LazyPattern SPEAKER_LABEL_RE{
    R"re(^\s*[-\x{2013}\x{2014}]?\s*[A-Z\x{C0}-\x{DE}][A-Z\x{C0}-\x{DE}0-9 .'\-]{1,24}\s*:)re"};
constinit LazyPattern CAPITAL_PAREN_RE{R"re(\([A-Z\x{C0}-\x{DE}][^)\n]{2,48}\))re"};
// The keyword must come right after the opening bracket and end there as a word: "(IN FRENCH)"
// matches, "(INSIDE)" does not.
constinit LazyPattern LANGUAGE_NOTE_RE{
    R"re(^[(\[]\s*(?:SPEAKING|SPEAKS|SPOKEN|IN|SUBTITLED|TRANSLATED|TRANSLATION|LANGUAGE)\b)re"};
// Between the brackets stand 4 to 47 characters without lower-case letters, so "(GUNSHOT)" matches
// while "(OK)" is too short. The two brackets need not be of the same kind.
constinit LazyPattern CAPS_SOUND_CUE_RE{R"re([(\[][A-Z0-9][A-Z0-9 .,'\x{2019}!?&/\-]{3,46}[)\]])re"};
constinit LazyPattern MUSIC_NOTE_RE{R"re([\x{266A}\x{266B}#])re"};
// For lines where OCR left a letter or stroke in place of a music note at both ends, as in "J Over
// the hills J". The spaces inside the marks are required, so a word that merely begins with J is
// no mark.
constinit LazyPattern OCR_MUSIC_LINE_RE{R"re(^\s*[fJj!|/\\]\s+\S.*\S\s+[fJj!|/\\]\s*$)re"};
// Both words must lie in one sentence, at most 40 characters apart: "Hey there, guys" matches,
// "Hello. Everyone sit" does not.
constinit LazyPattern GREETING_RE{R"re((?i)\b(hello|hi|hey)\b[^.!?\n]{0,40}\b(everyone|everybody|guys)\b)re"};

// The three free-spacing patterns keep their layout: line breaks and
// indentation are ignored, "\ " is a space.
constinit LazyPattern COMMENTARY_INTRO_RE{R"re((?xi)
        \bwelcome\ to\ (?:the|this)\b
        | \bjoined\b[^.!?\n]{0,20}\bby\b
        | \bmy\ (?:friend|co-director|co-writer|colleague)\b
        | \bon\ my\ (?:right|left)\b
        | \bjoining\ me\b
        | \bthis\ is\ (?:the\ )?commentary\b
        | \bcommentary\ track\b
        | \b(?:dvd|audio|director['\x{2019}]?s|filmmakers?['\x{2019}]?|cast|crew)\ commentary\b
        | \b(?:i['\x{2019}]?m|i\ am|my\ name\ is)\b[^.!?\n]{0,40}
          \bthe\ (?:co-)?
          (?:director|producer|writer|screenwriter|cinematographer|editor|composer|
             production\ designer|creator)\b
        )re"};

// The closing word boundary is why plurals are listed separately: "director" alone would not match
// in "directors". A new term written with plain spaces would match only with its words run
// together.
constinit LazyPattern CREW_VOCABULARY_RE{R"re((?xi)
        \b(
            director|directors|producer|producers|animator|animators|animation\ team|
            storyboards?|screenplay|screenwriter|cinematographer|visual\ effects|vfx|
            post-production|voice\ performance|vocal\ performance|the\ studio|story\ artists?|
            the\ animation|recording\ session|the\ script|the\ footage|the\ sequence|the\ shot|
            co-director|co-writer|director\ of\ photography|first\ assistant\ director|
            principal\ photography|second\ unit|production\ designer|costume\ designer|
            art\ department|green\ screen|practical\ effects|stunt\ (?:double|coordinator|team|work)|
            storyboarding|test\ screening|the\ dailies|the\ final\ cut|colou?r\ grade|
            interviewer|set\ piece
        )\b
        )re"};

constinit LazyPattern FILMMAKING_TALK_RE{R"re((?xi)
        \b(
            (?:in\ )?this\ (?:film|movie|scene|sequence)|
            the\ (?:film|movie|camera|actor|actress|cast|score|soundtrack|edit|characters?)|
            we\ (?:filmed|edited|reshot|rehearsed|built|designed)|
            we\ were\ (?:filming|shooting|editing)|
            (?:long-distance|establishing|tracking|hand-?held|wide|master|crane|
               dolly|aerial|two)\ shots?|
            close-?ups?|
            on\ (?:set|location)|
            the\ first\ time\ we|
            originally\ we|
            (?:and|ready|one)[.,!]?\ action
        )\b
        )re"};

// Audio track descriptions.
constinit LazyPattern LOSSY_SURROUND_RE{R"re((?i)\bdts|\be-?ac-?3\b|\bdd\+|\bddp\b|dolby\s+digital\s+plus)re"};
// Overlaps with LOSSY_SURROUND_RE, whose "dts" also matches "DTS-HD MA"; a lossy match therefore
// does not rule out a lossless one. DTS-HD counts here only when "MA" or "master" follows.
constinit LazyPattern LOSSLESS_AUDIO_RE{
    R"re((?i)true\s*-?hd|dts-?hd[\s.-]*(ma\b|master)|master\s+audio|\bdts[\s:-]?x\b|\bflac\b|\bl?pcm|\balac\b|\bmlp\b)re"};
// DTS:X matches here and in LOSSLESS_AUDIO_RE; the two describe different properties and do not
// exclude each other.
constinit LazyPattern OBJECT_AUDIO_RE{R"re((?i)atmos|\bdts[\s:-]?x\b)re"};
constinit LazyPattern DESCRIPTIVE_AUDIO_RE{R"re((?i)\b(descriptive|audio\s*description)\b)re"};
constinit LazyPattern DIRECTORS_CUT_RE{R"re((?i)\bdirector'?s?\s+cut\b)re"};
// Also matches the "Director's" of "Director's Cut", which is no commentary; DIRECTORS_CUT_RE is
// what tells the two apart.
constinit LazyPattern AUDIO_COMMENTARY_RE{R"re((?i)\b(commentary|director'?s?|filmmakers?)\b)re"};
constinit LazyPattern PROPER_RE{R"re((?i)\bproper\b)re"};
constinit LazyPattern ISOLATED_SCORE_RE{
    R"re((?i)\b(isolated\s+(score|music)|score\s+only|music\s+only|music\s*(and|&)\s*effects|m\s*&\s*e)\b)re"};

namespace {

// Follows the order of the header, which promises it. A pattern missing here still works by name
// but is not seen through all_text_patterns.
constexpr std::array all_patterns{
    QB_NAMED_PATTERN(COMMENTARY_TITLE_RE), QB_NAMED_PATTERN(SIGNS_SONGS_TITLE_RE),
    QB_NAMED_PATTERN(SDH_TITLE_RE),        QB_NAMED_PATTERN(FORCED_TITLE_RE),
    QB_NAMED_PATTERN(FULL_TITLE_RE),       QB_NAMED_PATTERN(BRACKETED_TEXT_RE),
    QB_NAMED_PATTERN(BRACKET_CUE_RE),      QB_NAMED_PATTERN(BRACKET_ONLY_LINE_RE),
    QB_NAMED_PATTERN(TIME_CAPTION_RE),     QB_NAMED_PATTERN(SPEAKING_LINE_RE),
    QB_NAMED_PATTERN(SPEAKER_LABEL_RE),    QB_NAMED_PATTERN(CAPITAL_PAREN_RE),
    QB_NAMED_PATTERN(LANGUAGE_NOTE_RE),    QB_NAMED_PATTERN(CAPS_SOUND_CUE_RE),
    QB_NAMED_PATTERN(MUSIC_NOTE_RE),       QB_NAMED_PATTERN(OCR_MUSIC_LINE_RE),
    QB_NAMED_PATTERN(GREETING_RE),         QB_NAMED_PATTERN(COMMENTARY_INTRO_RE),
    QB_NAMED_PATTERN(CREW_VOCABULARY_RE),  QB_NAMED_PATTERN(FILMMAKING_TALK_RE),
    QB_NAMED_PATTERN(LOSSY_SURROUND_RE),   QB_NAMED_PATTERN(LOSSLESS_AUDIO_RE),
    QB_NAMED_PATTERN(OBJECT_AUDIO_RE),     QB_NAMED_PATTERN(DESCRIPTIVE_AUDIO_RE),
    QB_NAMED_PATTERN(DIRECTORS_CUT_RE),    QB_NAMED_PATTERN(AUDIO_COMMENTARY_RE),
    QB_NAMED_PATTERN(PROPER_RE),           QB_NAMED_PATTERN(ISOLATED_SCORE_RE),
};

}  // namespace

// The span points at a static table and stays valid for the whole run.
std::span<const NamedPattern> all_text_patterns() { return all_patterns; }

}  // namespace qb::classify
