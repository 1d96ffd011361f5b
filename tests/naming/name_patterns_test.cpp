/*
 * Checks the shared regular expressions of the naming code, each of which is reached through a
 * LazyPattern. One test walks the full list to force compilation and check the names. The other
 * runs a table of sample texts through expect_cases, then looks at captured groups and at
 * replacement.
 */
#include "core/naming/name_patterns.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qb::naming {
namespace {

// The first two members are filled together by P, so their order must match what that macro
// expands to.
struct Case {
    const LazyPattern* pattern;
    const char* name;
    std::string text;
    bool matches;
};

// Gives the address of a pattern and its own name as text, so a failure message can't name a
// different pattern from the one tested.
#define P(pattern) &pattern, #pattern

// The pointer is dereferenced first, then the -> of LazyPattern reaches the compiled expression.
void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ((*c.pattern)->is_match(c.text), c.matches) << c.name << " on «" << c.text << "»";
    }
}

// Calling get() makes a pattern compile here, so a faulty expression fails in this test and not at
// its first use. insert() returns false in second for a name already seen.
TEST(NamePatterns, every_pattern_compiles_and_has_a_unique_name) {
    std::set<std::string_view> names;
    for (const auto& named : all_name_patterns()) {
        EXPECT_NO_THROW(named.pattern->get()) << named.name;
        EXPECT_TRUE(names.insert(named.name).second) << named.name;
    }
    // The number must be raised when a pattern joins the list.
    EXPECT_EQ(names.size(), 21u);
    // The three runs of white space are separate constants with the same text.
    EXPECT_NE(&TITLE_WHITESPACE_RE.get(), &TEMPLATE_WHITESPACE_RE.get());
    EXPECT_EQ(TITLE_WHITESPACE_RE.text(), FILENAME_WHITESPACE_RE.text());
}

// Rows that don't match fix the limits: digits are ASCII only, so Arabic-Indic ones are refused,
// and patterns tied to the end of the text don't tolerate a final line break. A spaced dash needs
// its blanks, which keeps "Spider-Man" whole.
TEST(NamePatterns, title_guessing_and_template_patterns) {
    expect_cases({
        {P(YEAR_RE), "Film1999x", true},
        {P(YEAR_RE), "Film 1899", false},
        {P(YEAR_RE), "Film \u0661\u0669\u0669\u0669", false},
        {P(RELEASE_TAG_RE), "Movie.DTS-HD.MA.mkv", true},
        {P(RELEASE_TAG_RE), "dts hd", true},
        {P(RELEASE_TAG_RE), "cameo", false},
        {P(RELEASE_TAG_RE), "Movie 5.1", true},
        {P(RELEASE_TAG_RE), "Movie \u0665.\u0661", false},
        {P(SEASON_EPISODE_RE), "Show.S01E02", true},
        {P(SEASON_EPISODE_RE), "Show S1.E123", true},
        {P(SEASON_EPISODE_RE), "Show S\u0661E\u0662", false},
        {P(TRAILING_NUMBER_RE), "abc-123", true},
        {P(TRAILING_NUMBER_RE), "abc-123\n", false},
        {P(RELEASE_GROUP_RE), "Movie-GRP[rarbg]", true},
        {P(RELEASE_GROUP_RE), "Movie-GRP\n", false},
        {P(TITLE_NUMBER_RE), "Disc_title_03", true},
        {P(TITLE_NUMBER_RE), "title03\n", false},
        {P(COMPLETE_SUFFIX_RE), "Show The Complete", true},
        {P(COMPLETE_SUFFIX_RE), "Complete Show", false},
        {P(DISC_SEGMENT_RE), "Movie_SEG_MainFeature", true},
        {P(DISC_SEGMENT_RE), "Movie.main feature.mkv", true},
        {P(SEASON_SHORT_RE), "Show s2 d1", true},
        {P(DISC_SHORT_RE), "Show s2 d1", true},
        {P(SPACED_DASH_RE), "A - B", true},
        {P(SPACED_DASH_RE), "Spider-Man", false},
        {P(TEMPLATE_FIELD_RE), "{title} ({year})", true},
        {P(TEMPLATE_FIELD_RE), "{name}", false},
        {P(EMPTY_PARENS_RE), "Movie ( )", true},
        {P(EMPTY_BRACKETS_RE), "Movie []", true},
        {P(DOUBLE_DASH_RE), "a - - b", true},
        {P(EDGE_DASH_RE), " - Movie", true},
        {P(EDGE_DASH_RE), "Movie - 2", false},
        {P(FORBIDDEN_FILENAME_CHARS_RE), "a\\b", true},
        {P(FORBIDDEN_FILENAME_CHARS_RE), "What?", true},
        {P(FORBIDDEN_FILENAME_CHARS_RE), "a [b]", false},
    });
    // Groups 1 and 2 hold the digits as written, with leading zeros, so converting them is left to
    // the caller.
    const auto episode = SEASON_EPISODE_RE->captures("Show.s01e002.mkv");
    ASSERT_TRUE(episode);
    EXPECT_EQ((*episode)[1]->text, "01");
    EXPECT_EQ((*episode)[2]->text, "002");
    // Characters are replaced one by one, not as a run: the six after "d" give six underscores.
    EXPECT_EQ(FORBIDDEN_FILENAME_CHARS_RE->replace_all("a/b:c*d?\"<>|\\", "_"), "a_b_c_d______");
}

#undef P

}  // namespace
}  // namespace qb::naming
