/*
 * Pins down how Pattern and LazyPattern match: byte offsets, Unicode classes, broken UTF-8, empty
 * matches, compile errors and runaway patterns. Offsets are counted in bytes while matching steps
 * by characters, so many samples hold multi-byte text on purpose. Tests that compare the two
 * engines switch them with set_pattern_jit, which is not tied to one Pattern, so they hold a
 * JitGuard to put the setting back for later tests. LazyPattern is tested on one namespace-scope
 * object that several threads use at once.
 */
#include "core/support/pattern.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

// Restores JIT matching when a test that switched it off ends.
struct JitGuard {
    // Runs on an early return from a failed ASSERT too. It sets true rather than the earlier
    // value, so tests count on JIT being on when they begin.
    ~JitGuard() { set_pattern_jit(true); }
};

TEST(Pattern, find_reports_the_byte_offset_and_text_of_the_first_match) {
    const Pattern pattern("[0-9]+");
    const auto match = pattern.find("été 42 et 7");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start, 6u);  // "été " is six bytes
    EXPECT_EQ(match->text, "42");
    // Offset 8 is the byte just after "42", so the search goes on through " et 7".
    EXPECT_EQ(pattern.find("été 42 et 7", 8)->text, "7");
    EXPECT_FALSE(pattern.find("none"));
    EXPECT_FALSE(pattern.find("", 0));
}

TEST(Pattern, captures_leave_groups_that_took_no_part_empty) {
    // Group 1 needs digits and a colon; "at 05 now" has no colon, so the optional part is skipped.
    // Entry 0 is the whole match, hence three entries for two groups.
    const Pattern pattern("(?:([0-9]+):)?([0-9]{2})");
    const auto groups = pattern.captures("at 05 now");
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 3u);
    EXPECT_EQ((*groups)[0]->text, "05");
    EXPECT_FALSE((*groups)[1]);
    EXPECT_EQ((*groups)[2]->text, "05");
    EXPECT_FALSE(pattern.captures("no digits"));
}

TEST(Pattern, find_all_and_replace_all_walk_every_match_left_to_right) {
    const Pattern spaces("\\s+");
    // Four runs become one space each: the leading pair, space-tab-space, the no-break space and
    // the trailing pair. The no-break space counts only because \s is Unicode-aware.
    EXPECT_EQ(spaces.replace_all("  a \t b\u00A0c  ", " "), " a b c ");
    EXPECT_EQ(spaces.replace_first("a  b  c", "_"), "a_b  c");
    EXPECT_EQ(spaces.replace_all("", " "), "");
    const auto words = Pattern("\\w+").find_all("ça va, Zoë?");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].text, "ça");
    EXPECT_EQ(words[2].text, "Zoë");
    const std::string swapped = Pattern("([a-z])([0-9])").replace_all("a1 b2 c", [](const Captures& g) {
        return std::string(g[2]->text) + std::string(g[1]->text);
    });
    EXPECT_EQ(swapped, "1a 2b c");
}

// In "aéxb" there are five matches: empty before a, empty before é, the x itself, empty before b
// and empty at the end, which gives the five dashes. Stepping by one byte after an empty match
// would cut é in half, and "é" alone would then yield three matches instead of two.
TEST(Pattern, an_empty_match_advances_by_a_whole_character) {
    const Pattern maybe_x("x*");
    EXPECT_EQ(maybe_x.replace_all("aéxb", "-"), "-a-é--b-");
    EXPECT_EQ(maybe_x.find_all("é").size(), 2u);
}

TEST(Pattern, dollar_means_the_end_of_the_text_not_before_a_final_line_feed) {
    const Pattern trailing("-[0-9]{2,4}$");
    EXPECT_TRUE(trailing.is_match("abc-123"));
    EXPECT_FALSE(trailing.is_match("abc-123\n"));
    const Pattern caret("^b");
    EXPECT_FALSE(caret.is_match("a\nb"));
    // A start offset does not move the beginning of the text: b is at offset 1, but ^ still refers
    // to offset 0.
    EXPECT_FALSE(caret.find("ab", 1));
}

TEST(Pattern, dot_stops_at_a_line_feed_only) {
    const Pattern dot("a.b");
    EXPECT_TRUE(dot.is_match("a\rb"));
    EXPECT_TRUE(dot.is_match("a\u2028b"));
    EXPECT_FALSE(dot.is_match("a\nb"));
}

TEST(Pattern, classes_and_case_folding_are_unicode_aware) {
    EXPECT_TRUE(Pattern("\\bcommentary\\b").is_match("the commentary."));
    // é is a word character here, so there is no boundary between it and the c.
    EXPECT_FALSE(Pattern("\\bcommentary\\b").is_match("écommentary"));
    EXPECT_TRUE(Pattern("(?i)straße").is_match("STRAßE"));
    EXPECT_TRUE(Pattern("(?i)élan").is_match("ÉLAN"));
    // \d takes Arabic-Indic digits, [0-9] does not.
    EXPECT_TRUE(Pattern("^\\d+$").is_match("\u0661\u0669\u0669\u0669"));
    EXPECT_FALSE(Pattern("^[0-9]+$").is_match("\u0661\u0669\u0669\u0669"));
    EXPECT_TRUE(Pattern("^\\x{266A}$").is_match("\u266A"));
}

TEST(Pattern, bytes_that_are_not_utf8_match_as_characters_of_no_class) {
    // Offsets: a 0, b 1, the two broken bytes 2 and 3, a space 4, then "12" at 5. The last byte,
    // 0xC3, opens a two-byte sequence that the text never completes.
    const std::string bad = std::string("ab\xff\xfe") + " 12 \xc3";
    const Pattern digits("[0-9]+");
    const auto match = digits.find(bad);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->start, 5u);
    EXPECT_EQ(match->text, "12");
    EXPECT_EQ(Pattern("\\s+").replace_all(bad, "_"), std::string("ab\xff\xfe") + "_12_\xc3");
    // Each broken byte is one character: "." takes it, \w and \s do not.
    const auto dot = Pattern("b..").find(bad);
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->text, "b\xff\xfe");
    EXPECT_FALSE(Pattern("^ab\\w").is_match(bad));
    // Three characters stand between the brackets, two of them broken bytes, so a negated class
    // does take them.
    EXPECT_TRUE(Pattern("\\[[^\\]]{2,4}\\]").is_match("[\xe9t\xe9]"));
    EXPECT_EQ(Pattern(".$").find(bad)->text, "\xc3");
    // Overlong forms and surrogates are broken sequences too.
    EXPECT_EQ(Pattern("^...$").find("\xc0\xafx")->text, "\xc0\xafx");
    EXPECT_EQ(Pattern("\\w+").find_all("\xed\xa0\x80ok").size(), 1u);
}

// Each of the 20000 rounds adds two spaces and one three-byte "[x]", hence 40000 matches and 60000
// bytes removed. The final 0xFF makes the text invalid UTF-8, so the broken-byte handling is timed
// too. Work that went over the whole text again for each match would grow quadratically and break
// the five-second bound.
TEST(Pattern, many_matches_in_a_long_text_stay_linear_in_both_engines) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "word [x] ";
    text += "\xff";
    const Pattern spaces("\\s+");
    const Pattern brackets("\\[[^\\]\\n]{1,48}\\]");
    JitGuard guard;
    for (bool jit : {true, false}) {
        set_pattern_jit(jit);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(spaces.find_all(text).size(), 40000u);
        EXPECT_EQ(brackets.replace_all(text, "").size(), text.size() - 60000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "jit " << jit;
    }
}

TEST(Pattern, a_pattern_that_does_not_compile_is_a_programming_error) {
    EXPECT_THROW(Pattern("(unclosed"), std::logic_error);
    EXPECT_THROW(Pattern("[z-a]"), std::logic_error);
    try {
        Pattern("a{2,1}");
        // Reached only if the constructor does not throw; FAIL then returns from the test.
        FAIL();
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("a{2,1}"), std::string::npos);
    }
}

// Forty a's can be split among the nested groups in 2^39 ways, and the final b makes each of them
// fail. False is also the true answer here, so it is the time bound that shows the search was cut
// short.
TEST(Pattern, runaway_backtracking_stops_at_the_match_limit_as_no_match) {
    const Pattern nested("^(a+)+$");
    const std::string text = std::string(40, 'a') + "b";
    JitGuard guard;
    for (bool jit : {true, false}) {
        set_pattern_jit(jit);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(nested.is_match(text)) << "jit " << jit;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "jit " << jit;
    }
}

TEST(Pattern, the_interpreter_finds_the_same_matches_as_the_jit) {
    const Pattern pattern("(?i)\\b(sdh|cc|closed.caption)\\b");
    // "Closed Captions" fails because the s leaves no word boundary after "Caption", and "acc"
    // because there is none before "cc". The dot in the pattern takes the space.
    const char* const samples[] = {"English SDH", "CC", "Closed Captions", "Closed Caption", "acc", ""};
    JitGuard guard;
    std::vector<bool> with_jit;
    for (const char* sample : samples) with_jit.push_back(pattern.is_match(sample));
    set_pattern_jit(false);
    EXPECT_FALSE(pattern_jit_enabled());
    std::vector<bool> without_jit;
    for (const char* sample : samples) without_jit.push_back(pattern.is_match(sample));
    EXPECT_EQ(with_jit, without_jit);
    EXPECT_EQ(with_jit, (std::vector<bool>{true, true, false, true, false, false}));
}

// constinit makes the compiler reject any run-time initialisation of this object. No other test
// here touches it, so the threads below do race for the first get().
constinit LazyPattern shared_pattern{"(?i)\\bhello\\b"};

TEST(LazyPattern, threads_that_race_to_first_use_share_one_compiled_pattern) {
    // Both vectors get their full size before a thread starts, and each thread writes only its own
    // slot, so no lock is needed. The joins come before the slots are read.
    std::vector<const Pattern*> seen(8, nullptr);
    std::vector<int> hits(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            seen[i] = &shared_pattern.get();
            for (int k = 0; k < 200; ++k) hits[i] += shared_pattern->is_match("Hello there") ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(hits[i], 200);
    }
    EXPECT_EQ(shared_pattern.text(), "(?i)\\bhello\\b");
}

}  // namespace
}  // namespace qb::support
