/*
 * Checks the small helpers for comparing cue texts, finding partner tracks, keeping evidence lines
 * and spotting people's names, each called directly on short literal input. The name tests follow
 * one path: tmdb_credits builds the credits, count_name_mentions turns them into lists of single
 * words and full names, and mentions_in_cues looks for those in the cues that cues_of lays out.
 * Which names end up in the lists depends on the credits alone; what the track's own text rules
 * out is decided later, per track.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/classify/comparison_text.h"
#include "core/classify/name_mentions.h"

namespace qb::classify {
namespace {

using media::SubtitleCue;
using media::SubtitleKind;
using media::SubtitleTrack;

// Two texts are the same when their words agree once case, brackets and punctuation are gone. A
// pair with no word to compare leaves both counters untouched, so it neither helps nor hurts the
// share of matching lines.
TEST(CompareCueTexts, case_punctuation_and_blank_texts_decide_what_is_counted) {
    struct Case {
        const char* original;
        const char* copy;
        std::uint64_t compared;
        std::uint64_t same;
        bool difference;
    };
    // A lone music note holds no word, so that pair is not counted even though the other side has
    // text.
    const Case cases[] = {
        {"Hello, world!", "hello world", 1, 1, false},
        {"Hello!", "hello", 1, 1, false},
        {"Hello", "Hullo", 1, 0, true},
        {"[MUSIC]", "music", 1, 1, false},
        {"♪", "anything", 0, 0, false},
        {"", "", 0, 0, false},
    };
    for (const auto& c : cases) {
        TextComparison counters;
        compare_cue_texts(counters, 1234, c.original, c.copy);
        EXPECT_EQ(counters.compared, c.compared) << c.original;
        EXPECT_EQ(counters.same, c.same) << c.original;
        ASSERT_EQ(counters.differences.size(), c.difference ? 1u : 0u) << c.original;
        if (c.difference) {
            // The recorded difference keeps both texts as they were passed in, not in the folded
            // form used to compare them.
            EXPECT_EQ(counters.differences[0].original, c.original);
            EXPECT_EQ(counters.differences[0].copy, c.copy);
            EXPECT_EQ(counters.differences[0].time_ms, 1234);
        }
    }
}

TEST(JoinedRunText, joins_trimmed_texts_unless_one_has_no_letter_or_digit) {
    EXPECT_EQ(joined_run_text(
                  {{.start_ms = 0, .end_ms = 1, .text = "  I was "}, {.start_ms = 1, .end_ms = 2, .text = "there\n"}}),
              "I was there");
    // One part without a letter or digit empties the whole result; the readable "Wait" is not
    // returned alone.
    EXPECT_EQ(
        joined_run_text({{.start_ms = 0, .end_ms = 1, .text = "Wait"}, {.start_ms = 1, .end_ms = 2, .text = "..."}}),
        "");
    EXPECT_EQ(joined_run_text({}), "");
}

SubtitleTrack track_of(std::int64_t index, SubtitleKind kind, std::string language = "eng") {
    SubtitleTrack track;
    track.track_index = index;
    track.kind = kind;
    track.language = std::move(language);
    return track;
}

TEST(FullOrSdhPartner, excluded_tracks_and_their_copies_do_not_count) {
    std::vector<SubtitleTrack> tracks{track_of(2, SubtitleKind::Full), track_of(3, SubtitleKind::Sdh),
                                      track_of(4, SubtitleKind::Full, "fre")};
    // Marks the SDH track as a copy of track 9, which is not in the list, so excluding 9 must also
    // rule out this copy.
    tracks[1].duplicate_of = 9;
    EXPECT_TRUE(has_full_or_sdh_partner(tracks, {}, 0));
    // The excluded full track is passed over, the SDH copy of a kept track counts.
    EXPECT_TRUE(has_full_or_sdh_partner(tracks, {2}, 0));
    // Its original excluded too: nothing left.
    EXPECT_FALSE(has_full_or_sdh_partner(tracks, {2, 9}, 0));
    // The last argument is a position in the list, not a track number: 2 is the French track. It
    // is the only French one, so it counts for itself while it is Full, and the answer turns false
    // once it becomes commentary.
    EXPECT_TRUE(has_full_or_sdh_partner(tracks, {2}, 2));
    tracks[2].kind = SubtitleKind::Commentary;
    EXPECT_FALSE(has_full_or_sdh_partner(tracks, {}, 2));
}

// Apostrophes and hyphens survive only inside a word. A lower-case possessive 's is cut off, with
// a straight or a curly apostrophe.
TEST(NameWords, splits_on_everything_but_letters_apostrophes_and_hyphens) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(name_words("O'Brien's"), Words{"O'Brien"});
    EXPECT_EQ(name_words("--well--"), Words{"well"});
    EXPECT_EQ(name_words("rock'n'roll"), Words{"rock'n'roll"});
    // The digits split the text into "R" and "-D", and the hyphen now at the edge is trimmed.
    EXPECT_EQ(name_words("R2-D2"), (Words{"R", "D"}));
    // A capital 'S stays, unlike the lower-case one in "O'Brien's".
    EXPECT_EQ(name_words("JOHN'S"), Words{"JOHN'S"});
    EXPECT_EQ(name_words("Zoë\u2019s café, 42 times"), (Words{"Zoë", "café", "times"}));
    EXPECT_EQ(name_words("\u2019Tis"), Words{"Tis"});
    EXPECT_TRUE(name_words("").empty());
    EXPECT_TRUE(name_words("- 12 ...").empty());
}

// The first argument is the word from the cue, the second the name. A word wholly in capitals says
// nothing about its usual spelling, so it may match; "hannah" could be an ordinary word and may
// not.
TEST(MatchesName, capitals_match_any_case_but_lowercase_only_matches_exactly) {
    EXPECT_TRUE(matches_name("Hannah", "Hannah"));
    EXPECT_TRUE(matches_name("HANNAH", "Hannah"));
    EXPECT_FALSE(matches_name("hannah", "Hannah"));
    EXPECT_FALSE(matches_name("MacDonald", "macdonald"));
    EXPECT_TRUE(matches_name("ÉMILE", "Émile"));
}

TEST(EvidenceLines, an_identical_line_is_appended_only_once) {
    std::vector<std::string> evidence{"a", "matches track 2: x"};
    append_line_once(evidence, "a");
    append_line_once(evidence, "b");
    EXPECT_EQ(evidence, (std::vector<std::string>{"a", "matches track 2: x", "b"}));
    EXPECT_TRUE(has_line_with_prefix(evidence, "matches track "));
    // Removal goes by prefix and keeps the order of the remaining lines.
    remove_lines_with_prefix(evidence, "matches track ");
    EXPECT_EQ(evidence, (std::vector<std::string>{"a", "b"}));
}

// The second list fills character_names, which lets a test say that a person appears under their
// own name.
media::Credits tmdb_credits(std::vector<std::string> names, std::vector<std::string> selves = {}) {
    media::Credits credits;
    credits.from_tmdb = true;
    for (auto& name : names) credits.people.push_back({.name = std::move(name), .role = "cast"});
    credits.character_names = std::move(selves);
    return credits;
}

std::vector<SubtitleCue> cues_of(const std::vector<std::string>& texts) {
    std::vector<SubtitleCue> cues;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Cues start every 2 s and last 1.5 s, so they never overlap.
        const auto start = static_cast<std::int64_t>(i) * 2000;
        cues.push_back({.start_ms = start, .end_ms = start + 1500, .text = texts[i]});
    }
    return cues;
}

TEST(NameMentions, lists_keep_full_names_and_words_of_one_person_only) {
    const auto credits = tmdb_credits(
        {"Michael Mann", "Will Smith", "Guillermo del Toro", "Chris Evans", "Chris Pine", "Stan Lee", "Al Jo"},
        {"Stan Lee"});
    const NameLists lists = count_name_mentions(credits);
    std::vector<std::string> singles;
    for (const auto& entry : lists.single_words) singles.push_back(entry.word);
    // "Chris" belongs to two people and is dropped, while "Evans" and "Pine" still point to one
    // each. "Will" and "Smith" are no single names either, and Stan Lee is left out because he is
    // also a character name.
    EXPECT_EQ(singles, (std::vector<std::string>{"Michael", "Mann", "Guillermo", "Toro", "Evans", "Pine"}));
    std::vector<std::string> fulls;
    for (const auto& entry : lists.full_names) fulls.push_back(entry.first + " " + entry.last);
    // A full name is its first and last word, so "Guillermo del Toro" is kept as "Guillermo Toro".
    // "Will Smith" stays here although neither of its words may stand alone; "Al Jo" is in neither
    // list.
    EXPECT_EQ(fulls,
              (std::vector<std::string>{"Michael Mann", "Will Smith", "Guillermo Toro", "Chris Evans", "Chris Pine"}));
}

TEST(NameMentions, cues_name_people_by_word_or_full_name) {
    const auto credits = tmdb_credits({"Michael Mann", "Will Smith", "Guillermo del Toro"});
    const NameLists lists = count_name_mentions(credits);
    struct Case {
        const char* text;
        bool names;
    };
    // An initial between first and last name is bridged, but "Will is here. Smith too" is not
    // taken for a full name.
    const Case cases[] = {
        {"Michael shot this in one take", true},
        {"MICHAEL shot this in one take", true},
        {"michael shot this in one take", false},
        {"Will you come here?", false},
        {"Smith was right", false},
        {"Will Smith was right", true},
        {"WILL SMITH was right", true},
        {"Will J. Smith was right", true},
        {"Guillermo del Toro called", true},
        {"Will is here. Smith too", false},
    };
    for (const auto& c : cases) {
        const auto counts = mentions_in_cues(lists, cues_of({c.text}));
        EXPECT_EQ(counts.naming_cues, c.names ? 1u : 0u) << c.text;
    }
}

TEST(NameMentions, a_word_the_track_writes_in_lower_case_is_no_single_name_there) {
    const auto credits = tmdb_credits({"Michael Mann", "Heat Waver"});
    const NameLists lists = count_name_mentions(credits);
    const auto counts = mentions_in_cues(
        lists, cues_of({"Mann, what a day", "a mann of few words", "Michael Mann again", "", "Waver and Michael"}));
    // The blank cue is not counted, which leaves 4 of the 5.
    EXPECT_EQ(counts.cues_with_words, 4u);
    // "Mann" alone no longer counts; the full name and "Waver" still do.
    EXPECT_EQ(counts.naming_cues, 2u);
    // Persons are positions in the credits, each listed once: 0 is found in two cues, 1 only
    // through "Waver".
    EXPECT_EQ(counts.persons, (std::vector<std::uint64_t>{0, 1}));
}

// With from_tmdb off no single words are collected, so "Mann" alone names nobody while "Michael
// Mann" still does.
TEST(NameMentions, lookup_service_credits_give_full_names_only) {
    auto credits = tmdb_credits({"Michael Mann"});
    credits.from_tmdb = false;
    const NameLists lists = count_name_mentions(credits);
    EXPECT_TRUE(lists.single_words.empty());
    EXPECT_EQ(mentions_in_cues(lists, cues_of({"Mann did it"})).naming_cues, 0u);
    EXPECT_EQ(mentions_in_cues(lists, cues_of({"Michael Mann did it"})).naming_cues, 1u);
}

// "Heat" is in the title label and would turn up in ordinary talk about the film, so only "Person"
// is left as a single name.
TEST(NameMentions, title_words_are_never_single_names) {
    auto credits = tmdb_credits({"Heat Person"});
    credits.title_label = "Heat (1995)";
    const NameLists lists = count_name_mentions(credits);
    ASSERT_EQ(lists.single_words.size(), 1u);
    EXPECT_EQ(lists.single_words[0].word, "Person");
}

}  // namespace
}  // namespace qb::classify
