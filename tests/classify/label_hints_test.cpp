/*
 * Pins how a subtitle track's title, flags, codec name or file name is turned into a hint without
 * opening any media. Most tests walk a table of inputs and expected answers, and a failing row
 * prints its input between « and », so blank titles stay visible. Tracks are built in memory by
 * `track`, and the tests share no state, so they can run in any order.
 */
#include "core/classify/label_hints.h"

#include <gtest/gtest.h>

#include "core/classify/language_hints.h"

namespace qb::classify {
namespace {

struct Flags {
    bool forced = false;
    bool hearing_impaired = false;
    bool commentary = false;
};

// Sets just the title and the three flags; all other fields keep the defaults of `SubtitleTrack`,
// so a hint can't come from language or codec here.
media::SubtitleTrack track(std::string name, Flags flags = {}) {
    media::SubtitleTrack t;
    t.name = std::move(name);
    t.flags.forced = flags.forced;
    t.flags.hearing_impaired = flags.hearing_impaired;
    t.flags.commentary = flags.commentary;
    return t;
}

// The rows with two signals fix the order of the rules. Commentary beats forced, signs and songs
// beats the forced and hearing-impaired flags, and a forced flag beats "Full" in the title. Title
// and flag also add up: "English SDH" with the forced flag gives SdhAndForced. "Closed Captions"
// gives Nothing because the plural is not matched.
TEST(TitleKindHint, the_first_rule_that_applies_decides) {
    const Flags none, forced{.forced = true}, sdh{.hearing_impaired = true}, commentary{.commentary = true};
    struct Case {
        const char* title;
        Flags flags;
        LabelHint hint;
    } cases[] = {
        {"Commentary", forced, LabelHint::Commentary},
        {"English", commentary, LabelHint::Commentary},
        {"Signs & Songs", none, LabelHint::SignsAndSongs},
        {"Songs / Signs", forced, LabelHint::SignsAndSongs},
        {"On-Screen", sdh, LabelHint::SignsAndSongs},
        {"onscreen", none, LabelHint::SignsAndSongs},
        {"English SDH", forced, LabelHint::SdhAndForced},
        {"Forced", sdh, LabelHint::SdhAndForced},
        {"Forced", none, LabelHint::Forced},
        {"Foreign parts", none, LabelHint::Forced},
        {"Signs only", none, LabelHint::Forced},
        {"CC", none, LabelHint::Sdh},
        {"Closed Caption", none, LabelHint::Sdh},
        {"Hearing Impaired", none, LabelHint::Sdh},
        {"English", sdh, LabelHint::Sdh},
        {"Closed Captions", none, LabelHint::Nothing},
        {"Full", none, LabelHint::Full},
        {"Complete Subs", none, LabelHint::Full},
        {"English Full", forced, LabelHint::Forced},
        {"", none, LabelHint::LanguageOnly},
        {"", forced, LabelHint::Forced},
        {"English", none, LabelHint::LanguageOnly},
        {"Director notes", none, LabelHint::Nothing},
        {"écommentary", none, LabelHint::Nothing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(title_kind_hint(track(c.title, c.flags)), c.hint) << "«" << c.title << "»";
    }
}

// Length is counted in characters, not bytes: "Ñu" takes three bytes but passes as a two-character
// word, while "Ñuñ" fails. A single character fails too, as in "English 2". Bracketed parts are
// ignored, so "(PGS) [1080p]" is as good as empty, and empty counts as true.
TEST(TitleIsLanguageOnly, a_language_word_then_only_qualifiers_or_two_character_words) {
    struct Case {
        const char* title;
        bool language_only;
    } cases[] = {
        {"English", true},
        {"english", true},
        {"ENG", true},
        {"English (US)", true},
        {"English [PGS]", true},
        {"Spanish Latin American", true},
        {"Chinese Simplified", true},
        {"Portuguese BR", true},
        {"Portuguese-BR", true},
        {"English 51", true},
        {"Undetermined", true},
        {"vie", true},
        {"English 2", false},
        {"English Ñu", true},
        {"English Ñuñ", false},
        {"Latin American Spanish", false},
        {"Movie subs", false},
        {"Español", false},
        {"", true},
        {"   ", true},
        {"(PGS) [1080p]", true},
        {"--", true},
        {"English_SDH", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(title_is_language_only(c.title), c.language_only) << "«" << c.title << "»";
    }
}

// The flags come out as hearing-impaired, forced, commentary. A blank title is reported as no
// title, but any other title is quoted with its spaces, as ' Eng ' shows.
TEST(DescribeLabel, title_then_the_set_flags_in_a_fixed_order) {
    EXPECT_EQ(describe_label(track("English SDH", {.hearing_impaired = true})),
              "title 'English SDH', hearing-impaired flag");
    EXPECT_EQ(describe_label(track("", {.forced = true})), "no title, forced flag");
    EXPECT_EQ(describe_label(track("")), "no title");
    EXPECT_EQ(describe_label(track("   ")), "no title");
    EXPECT_EQ(describe_label(track(" Eng ")), "title ' Eng '");
    EXPECT_EQ(describe_label(track("X", {.forced = true, .hearing_impaired = true, .commentary = true})),
              "title 'X', hearing-impaired flag, forced flag, commentary flag");
}

// The name isn't trimmed, so a trailing space is enough to fail.
TEST(IsVobsubCodec, exact_names_in_any_case) {
    EXPECT_TRUE(is_vobsub_codec("VobSub"));
    EXPECT_TRUE(is_vobsub_codec("DVD_SUBTITLE"));
    EXPECT_TRUE(is_vobsub_codec("S_VOBSUB"));
    EXPECT_FALSE(is_vobsub_codec("vobsub "));
    EXPECT_FALSE(is_vobsub_codec("hdmv_pgs_subtitle"));
    EXPECT_FALSE(is_vobsub_codec(""));
}

// The language is the last dotted part before the extension and must match as a whole, so "en-US"
// gives und. Dots in directory names don't count: "x.de/Movie.srt" gives und.
TEST(LanguageHints, file_names_and_hints_map_to_nine_codes_or_und) {
    struct Case {
        const char* name;
        const char* code;
        // clang-format off
    } names[] = {
        {"Movie.en.srt", "eng"},   {"Movie.PT.srt", "por"},       {"Movie.French.srt", "fre"},
        {"Movie.srt", "und"},      {"Movie.en-US.srt", "und"},    {"Movie.pt-BR.srt", "und"},
        {"english", "eng"},        {"Movie.en.", "eng"},          {"", "und"},
        {".srt", "und"},           {"/films/x.de/Movie.srt", "und"},
        {"/films/Movie.ja.ass", "jpn"},
    };
    // clang-format on
    for (const auto& c : names) EXPECT_EQ(language_from_filename(c.name), c.code) << "«" << c.name << "»";

    // Hints are trimmed and matched in any case, and fra, deu and nld become fre, ger and dut.
    struct Hint {
        const char* hint;
        const char* code;
    } hints[] = {
        {"  Japanese\t", "jpn"}, {"fra", "fre"}, {"deu", "ger"},     {"fr-ca", "und"},   {"NLD", "dut"},
        {"Español", "und"},      {"", "und"},    {"SPANISH", "spa"}, {"RUSSIAN", "rus"}, {"ita", "ita"},
    };
    for (const auto& c : hints) EXPECT_EQ(normalize_language_hint(c.hint), c.code) << "«" << c.hint << "»";
}

}  // namespace
}  // namespace qb::classify
