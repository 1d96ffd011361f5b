// The table of the 42 track languages and its look-ups.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/media/languages.h"

namespace qb::media {
namespace {

// Checks the fixed table language_options and the two look-ups over it, find_language and
// language_display_name, which match a code exactly as written.
TEST(LanguageOptions, the_table_holds_42_languages_english_and_undetermined_first) {
    ASSERT_EQ(language_options.size(), 42u);
    EXPECT_EQ(language_options.front().code, "eng");
    EXPECT_EQ(language_options.front().name, "English");
    EXPECT_EQ(language_options[1].code, "und");
    EXPECT_EQ(language_options[1].name, "Undetermined");
    EXPECT_EQ(language_options.back().code, "vie");
    EXPECT_EQ(language_options.back().name, "Vietnamese");
}

TEST(LanguageOptions, codes_are_unique_three_lower_case_letters_and_names_ascend_after_the_first_two) {
    std::set<std::string_view> codes;
    for (const LanguageOption& option : language_options) {
        EXPECT_EQ(option.code.size(), 3u) << option.code;
        for (char c : option.code) EXPECT_TRUE(c >= 'a' && c <= 'z') << option.code;
        // insert reports false in its second member when the code is already in the set, which is
        // how a duplicate shows.
        EXPECT_TRUE(codes.insert(option.code).second) << option.code;
    }
    // Starts at 3, so the first pair compared is entries 2 and 3; "eng" and "und" stand outside
    // the alphabetical order.
    for (std::size_t i = 3; i < language_options.size(); ++i) {
        EXPECT_LT(language_options[i - 1].name, language_options[i].name);
    }
    // Bibliographic forms where two exist.
    for (std::string_view code : {"chi", "cze", "dut", "fre", "ger", "gre", "ice", "may", "per", "rum", "slo"}) {
        EXPECT_TRUE(find_language(code)) << code;
    }
    // The other codes of the same languages are not in the table, so "fra" must become "fre"
    // before it is looked up.
    for (std::string_view code : {"zho", "ces", "nld", "fra", "deu", "ell", "isl", "msa", "fas", "ron", "slk"}) {
        EXPECT_FALSE(find_language(code)) << code;
    }
}

TEST(LanguageOptions, a_code_is_looked_up_exactly) {
    struct Case {
        std::string_view code;
        std::string_view name;
    };
    const Case cases[] = {
        {"fre", "French"}, {"slv", "Slovenian"}, {"und", "Undetermined"}, {"FRE", "FRE"}, {" fre", " fre"},
        {"", ""},          {"xyz", "xyz"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(language_display_name(c.code), c.name) << c.code;
        // An unlisted code is displayed as itself, so a name that differs from its code marks a
        // listed language. For "" both are equal and nothing is found.
        EXPECT_EQ(find_language(c.code).has_value(), c.code != c.name) << c.code;
    }
}

}  // namespace
}  // namespace qb::media
