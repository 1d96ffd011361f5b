/*
 * Runs the named text patterns against short samples that should or should not match. `P` supplies
 * a pattern together with its name, each test builds a table of `Case` rows, and `expect_cases`
 * checks them one by one. Two tests look at the patterns themselves: that all compile under unique
 * names, and that the long ones keep their exact text. Many rows sit just beyond what a pattern
 * accepts, so a loosened pattern fails here.
 */
#include "core/classify/text_patterns.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qb::classify {
namespace {

struct Case {
    // A pointer to the shared pattern, so a row neither copies nor compiles it. `name` is there
    // for the failure message.
    const LazyPattern* pattern;
    const char* name;
    std::string text;
    bool matches;
};

// Expands to two initializers, the address and the spelled name, so it fills the first two fields
// of `Case` and depends on their order.
#define P(pattern) &pattern, #pattern

void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // The star follows the pointer in the row, and the arrow then goes through `LazyPattern`
        // to the compiled expression. A mismatch doesn't stop the loop, so one run shows every
        // failing row.
        EXPECT_EQ((*c.pattern)->is_match(c.text), c.matches) << c.name << " on «" << c.text << "»";
    }
}

TEST(TextPatterns, every_pattern_compiles_and_has_a_unique_name) {
    std::set<std::string_view> names;
    // Calling `get` makes each pattern compile here, so a syntax error is reported with the
    // pattern's name. `insert` returns false in `second` for a name already seen.
    for (const auto& named : all_text_patterns()) {
        EXPECT_NO_THROW(named.pattern->get()) << named.name;
        EXPECT_TRUE(names.insert(named.name).second) << named.name;
    }
    // Has to change whenever a pattern is added or removed. The tables below use 28 different
    // patterns, so a new one should get rows there too.
    EXPECT_EQ(names.size(), 28u);
}

// The sizes are in bytes and include the line breaks and indentation of the pattern source.
// Reindenting a pattern changes its size and fails this test, even if it still matches the same
// text.
TEST(TextPatterns, free_spacing_patterns_are_stored_line_by_line) {
    EXPECT_EQ(COMMENTARY_INTRO_RE.text().size(), 611u);
    EXPECT_EQ(CREW_VOCABULARY_RE.text().size(), 801u);
    EXPECT_EQ(FILMMAKING_TALK_RE.text().size(), 596u);
    EXPECT_TRUE(COMMENTARY_INTRO_RE.text().ends_with("\n        "));
}

// The é rows show that word boundaries know Unicode: an accented letter next to "commentary" makes
// it part of a longer word. The same boundaries keep CC from matching inside "Accent" and Closed
// Caption from matching its plural. "Signs" alone is not enough for signs and songs, while "Signs
// only" counts as forced.
TEST(TextPatterns, subtitle_label_patterns) {
    expect_cases({
        {P(COMMENTARY_TITLE_RE), "Director's Commentary", true},
        {P(COMMENTARY_TITLE_RE), "écommentary", false},
        {P(COMMENTARY_TITLE_RE), "commentaryé", false},
        {P(COMMENTARY_TITLE_RE), "Commentaries", false},
        {P(SIGNS_SONGS_TITLE_RE), "Signs & Songs", true},
        {P(SIGNS_SONGS_TITLE_RE), "signsandsongs", true},
        {P(SIGNS_SONGS_TITLE_RE), "Songs / Signs", true},
        {P(SIGNS_SONGS_TITLE_RE), "On-Screen", true},
        {P(SIGNS_SONGS_TITLE_RE), "onscreen", true},
        {P(SIGNS_SONGS_TITLE_RE), "Signs", false},
        {P(SDH_TITLE_RE), "English SDH", true},
        {P(SDH_TITLE_RE), "CC", true},
        {P(SDH_TITLE_RE), "Closed Caption", true},
        {P(SDH_TITLE_RE), "Closed Captions", false},
        {P(SDH_TITLE_RE), "Hearing Impaired", true},
        {P(SDH_TITLE_RE), "Accent", false},
        {P(FORCED_TITLE_RE), "Foreign parts", true},
        {P(FORCED_TITLE_RE), "Signs only", true},
        {P(FORCED_TITLE_RE), "Sign  Only", true},
        {P(FORCED_TITLE_RE), "Forcedly", false},
        {P(FULL_TITLE_RE), "Complete Subs", true},
        {P(FULL_TITLE_RE), "Fully", false},
        {P(BRACKETED_TEXT_RE), "English [PGS]", true},
        {P(BRACKETED_TEXT_RE), "English (US)", true},
    });
}

// Bracket cues have a length limit: 48 characters inside pass, 49 or a single one fail, and the
// cue may not cross a line break. Speaker labels need at least two capitals at the start, after an
// optional dash, and accented capitals count. In time captions the number must be in digits; case
// is not what rejects "THREE DAYS LATER", as "SOME TIME EARLIER" matches.
TEST(TextPatterns, subtitle_content_patterns) {
    // For OCR music lines a J or f must stand alone at both ends, as in "J Singing in the rain J",
    // so "Jane said J" is turned down. In greetings a comma may separate the words but a full stop
    // may not.
    expect_cases({
        {P(BRACKET_CUE_RE), "[DOOR SLAMS]", true},
        {P(BRACKET_CUE_RE), "[a]", false},
        {P(BRACKET_CUE_RE), "[split\nline]", false},
        {P(BRACKET_CUE_RE), "[" + std::string(48, 'x') + "]", true},
        {P(BRACKET_CUE_RE), "[" + std::string(49, 'x') + "]", false},
        {P(BRACKET_ONLY_LINE_RE), "  [sighs]  ", true},
        {P(BRACKET_ONLY_LINE_RE), "[sighs] Fine.", false},
        {P(BRACKET_ONLY_LINE_RE), "[sighs]\n", true},
        {P(SPEAKING_LINE_RE), "[speaking French]", true},
        {P(SPEAKING_LINE_RE), "[ Speaking  GERMAN ]", true},
        {P(SPEAKING_LINE_RE), "[speaking French]\nBonjour", false},
        {P(SPEAKING_LINE_RE), "[speaking Français]", false},
        {P(TIME_CAPTION_RE), "THREE DAYS LATER", false},
        {P(TIME_CAPTION_RE), "3 days later", true},
        {P(TIME_CAPTION_RE), "Meanwhile, in Paris", true},
        {P(TIME_CAPTION_RE), "SOME TIME EARLIER", true},
        {P(SPEAKER_LABEL_RE), "JOHN: Hello", true},
        {P(SPEAKER_LABEL_RE), "– JOSÉ: Hola", true},
        {P(SPEAKER_LABEL_RE), "—ÉLODIE : Oui", true},
        {P(SPEAKER_LABEL_RE), "- MR. O'NEIL-SMITH 2: Hi", true},
        {P(SPEAKER_LABEL_RE), "John: Hello", false},
        {P(SPEAKER_LABEL_RE), "J: Hello", false},
        {P(SPEAKER_LABEL_RE), "Well, JOHN: no", false},
        {P(CAPITAL_PAREN_RE), "(Laughs softly)", true},
        {P(CAPITAL_PAREN_RE), "(Émile sighs)", true},
        {P(CAPITAL_PAREN_RE), "(laughs)", false},
        {P(CAPITAL_PAREN_RE), "(Ha)", false},
        {P(LANGUAGE_NOTE_RE), "[IN FRENCH]", true},
        {P(LANGUAGE_NOTE_RE), "( SPEAKING GERMAN)", true},
        {P(LANGUAGE_NOTE_RE), "[INSIDE VOICE]", false},
        {P(LANGUAGE_NOTE_RE), "x [IN FRENCH]", false},
        {P(CAPS_SOUND_CUE_RE), "[DOOR SLAMS]", true},
        {P(CAPS_SOUND_CUE_RE), "(DOG BARKS)", true},
        {P(CAPS_SOUND_CUE_RE), "[MAN\u2019S VOICE]", true},
        {P(CAPS_SOUND_CUE_RE), "[Door slams]", false},
        {P(CAPS_SOUND_CUE_RE), "[HI]", false},
        {P(MUSIC_NOTE_RE), "\u266A la la", true},
        {P(MUSIC_NOTE_RE), "# la la #", true},
        {P(MUSIC_NOTE_RE), "la la", false},
        {P(OCR_MUSIC_LINE_RE), "J Singing in the rain J", true},
        {P(OCR_MUSIC_LINE_RE), " f la la f ", true},
        {P(OCR_MUSIC_LINE_RE), "Jane said J", false},
        {P(GREETING_RE), "Hi, everyone, and welcome", true},
        {P(GREETING_RE), "Hey you guys", true},
        {P(GREETING_RE), "Hi. Everyone out", false},
        {P(GREETING_RE), "Hiya everyone", false},
    });
}

TEST(TextPatterns, commentary_and_film_talk_patterns) {
    expect_cases({
        {P(COMMENTARY_INTRO_RE), "Welcome to the commentary", true},
        {P(COMMENTARY_INTRO_RE), "I'm joined here today by", true},
        {P(COMMENTARY_INTRO_RE), "I was joined. Later by", false},
        {P(COMMENTARY_INTRO_RE), "with my co-director", true},
        {P(COMMENTARY_INTRO_RE), "On my left is", true},
        {P(COMMENTARY_INTRO_RE), "this is commentary", true},
        {P(COMMENTARY_INTRO_RE), "THIS IS THE COMMENTARY", true},
        {P(COMMENTARY_INTRO_RE), "the filmmakers\u2019 commentary", true},
        {P(COMMENTARY_INTRO_RE), "the filmmakers' commentary", true},
        {P(COMMENTARY_INTRO_RE), "the filmmaker's commentary", false},
        {P(COMMENTARY_INTRO_RE), "the director\u2019s commentary", true},
        {P(COMMENTARY_INTRO_RE), "the directors commentary", true},
        {P(COMMENTARY_INTRO_RE), "écommentary track", false},
        {P(COMMENTARY_INTRO_RE), "Hi, I\u2019m Sam, the co-director", true},
        {P(COMMENTARY_INTRO_RE), "my name is Ana and I was the production designer", true},
        {P(COMMENTARY_INTRO_RE), "I am sure. The director left", false},
        {P(COMMENTARY_INTRO_RE), "Im the editor", true},
        {P(COMMENTARY_INTRO_RE), "welcometothe", false},
        {P(CREW_VOCABULARY_RE), "the visual effects team", true},
        {P(CREW_VOCABULARY_RE), "visualeffects", false},
        {P(CREW_VOCABULARY_RE), "our stunt coordinator", true},
        {P(CREW_VOCABULARY_RE), "the colour grade", true},
        {P(CREW_VOCABULARY_RE), "directory", false},
        {P(CREW_VOCABULARY_RE), "the director on set", true},
        {P(FILMMAKING_TALK_RE), "in this scene we", true},
        {P(FILMMAKING_TALK_RE), "a lovely crane shot", true},
        {P(FILMMAKING_TALK_RE), "handheld shots", true},
        {P(FILMMAKING_TALK_RE), "close-ups", true},
        {P(FILMMAKING_TALK_RE), "Ready, action", true},
        {P(FILMMAKING_TALK_RE), "the characters", true},
        {P(FILMMAKING_TALK_RE), "the filmmaker", false},
        {P(FILMMAKING_TALK_RE), "Get out of here!", false},
    });
}

// DTS-HD is lossless just with the right suffix: MA matches and HRA doesn't. "Atmos" goes with
// either family, after DD+ as lossy and after TrueHD as object audio. "improper" and "Directory"
// check that whole words are needed.
TEST(TextPatterns, audio_patterns) {
    expect_cases({
        {P(LOSSY_SURROUND_RE), "DTS 5.1", true},
        {P(LOSSY_SURROUND_RE), "E-AC-3", true},
        {P(LOSSY_SURROUND_RE), "DD+ Atmos", true},
        {P(LOSSY_SURROUND_RE), "Dolby Digital Plus", true},
        {P(LOSSY_SURROUND_RE), "Stereo AAC", false},
        {P(LOSSLESS_AUDIO_RE), "TrueHD 7.1", true},
        {P(LOSSLESS_AUDIO_RE), "DTS-HD MA", true},
        {P(LOSSLESS_AUDIO_RE), "DTS:X", true},
        {P(LOSSLESS_AUDIO_RE), "LPCM", true},
        {P(LOSSLESS_AUDIO_RE), "DTS-HD HRA", false},
        {P(OBJECT_AUDIO_RE), "TrueHD Atmos", true},
        {P(DESCRIPTIVE_AUDIO_RE), "Audio Description", true},
        {P(DIRECTORS_CUT_RE), "Director's Cut", true},
        {P(DIRECTORS_CUT_RE), "Directors Cut", true},
        {P(AUDIO_COMMENTARY_RE), "Filmmakers", true},
        {P(AUDIO_COMMENTARY_RE), "Directory", false},
        {P(PROPER_RE), "PROPER", true},
        {P(PROPER_RE), "improper", false},
        {P(ISOLATED_SCORE_RE), "Isolated Score", true},
        {P(ISOLATED_SCORE_RE), "M & E", true},
        {P(ISOLATED_SCORE_RE), "Music and Effects", true},
    });
}

#undef P

}  // namespace
}  // namespace qb::classify
