// Random names through the name functions: whatever the bytes, a sanitised
// name stays one safe name and the guessers give a well-formed answer.

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/naming/disc_rip_title.h"
#include "core/naming/file_names.h"
#include "core/naming/title_guess.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::naming {
namespace {

// Pieces that the functions treat specially, mixed with random bytes.
const char* const pieces[] = {
    ".",    "_",      "-",       " ",        "/",       "\\",     ":",      "?",    "(",     ")",      "[",
    "]",    "{",      "}",       "\t",       "\u00A0",  "\u0085", "\u3000", "名",   "é",     "S01E02", "s1",
    "d2",   "Disc 3", "Season ", "title_t",  "t0",      "1999",   "2024",   "x264", "1080p", "-GRP",   "con",
    "COM1", "Extras", "Part ii", "complete", "{title}", "{se}",   "\xff",   "\xc3", "\x07"};

// The caller owns the generator, so each round continues the same sequence and gets a new name.
std::string random_name(std::mt19937& random) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 40)(random);
    for (int i = 0; i < count; ++i) {
        // About one piece in four is a raw byte, which can be a zero byte or break up a UTF-8
        // sequence.
        if (random() % 4 == 0) {
            text += static_cast<char>(random() % 256);
        } else {
            text += pieces[random() % std::size(pieces)];
        }
    }
    // One name in eight gets 200 to 399 more letters, to put the length limits to work.
    if (random() % 8 == 0) text += std::string(200 + random() % 200, 'a');
    return text;
}

TEST(RandomNames, sanitised_names_are_always_one_short_visible_name) {
    // The fixed seed repeats the same names in every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20261217);
    for (int round = 0; round < 20'000; ++round) {
        const std::string input = random_name(random);
        const std::string name = sanitise_filename(input);
        SCOPED_TRACE(testing::PrintToString(input));
        ASSERT_TRUE(utf8::is_valid_utf8(name));
        // Characters and bytes are limited separately, as a name of multi-byte characters can be
        // short in one and long in the other.
        ASSERT_LE(support::code_point_count(name), max_name_characters);
        ASSERT_LE(name.size(), max_name_bytes);
        ASSERT_EQ(name.find_first_of("/\\:*?\"<>|"), std::string::npos);
        // An empty result is allowed, and front() and back() below need at least one character.
        if (name.empty()) continue;
        ASSERT_NE(name.front(), '.');
        ASSERT_EQ(support::trim_unicode(name), name);
        // Sanitising again changes nothing, except that full stops left at
        // the end by the length cut are then dropped.
        if (name.back() != '.') {
            ASSERT_EQ(sanitise_filename(name), name);
        }
    }
}

TEST(RandomNames, guesses_and_disc_rip_readings_stay_well_formed) {
    std::mt19937 random(4242);
    for (int round = 0; round < 20'000; ++round) {
        const std::string name = random_name(random);
        SCOPED_TRACE(testing::PrintToString(name));
        const TitleGuess guess = guess_title(name);
        // Season and episode come as a pair: both are set for "tv" and neither for any other kind.
        ASSERT_EQ(guess.season.has_value(), guess.kind == "tv");
        ASSERT_EQ(guess.episode.has_value(), guess.kind == "tv");
        ASSERT_TRUE(!guess.year || (*guess.year >= 1900 && *guess.year <= 2099));
        ASSERT_LE(guess.season.value_or(0), 99u);
        ASSERT_LE(guess.episode.value_or(0), 999u);
        // An episode title without text must be left unset, not returned as an empty string.
        ASSERT_FALSE(guess.episode_title && guess.episode_title->empty());

        // The name is used both as a folder and in the file name. It may hold slashes itself,
        // which adds further folders to the path.
        const auto title = classify_disc_rip_title("/rips/" + name + "/Season 2/" + name + "_t01.mkv");
        // Finding no title is a valid answer. A title that is found must have text and be valid
        // UTF-8, even when the path is not.
        ASSERT_TRUE(!title || (!title->show_title.empty() && utf8::is_valid_utf8(title->show_title)));
    }
}

}  // namespace
}  // namespace qb::naming
