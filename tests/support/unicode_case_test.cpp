#include "core/support/unicode_case.h"

#include <gtest/gtest.h>

namespace qb::support {
namespace {

TEST(AsciiCase, only_the_letters_a_to_z_change) {
    EXPECT_EQ(to_ascii_lower("MKV.Mka-WebM_09"), "mkv.mka-webm_09");
    // Bytes of other scripts are left as they are, even where they would
    // lower-case under Unicode rules ("É", "İ").
    EXPECT_EQ(to_ascii_lower("\xC3\x89T\xC4\xB0"), "\xC3\x89t\xC4\xB0");
    EXPECT_EQ(to_ascii_lower('@'), '@');
    EXPECT_EQ(to_ascii_lower('['), '[');
    EXPECT_EQ(to_ascii_lower('A'), 'a');
    EXPECT_EQ(to_ascii_lower('Z'), 'z');
    EXPECT_EQ(to_ascii_lower(static_cast<char>(0xC3)), static_cast<char>(0xC3));
}

TEST(AsciiCase, equality_ignores_only_ascii_case) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"HTTPS", "https", true}, {"Und", "und", true},     {"", "", true},
        {"und", "und ", false},   {"http", "https", false}, {"\xC3\x89", "\xC3\xA9", false},  // "É" and "é"
        {"@", "`", false},  // the bytes just before 'A' and 'a'
        {"[", "{", false},  // the bytes just after 'Z' and 'z'
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equals_ascii_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equals_ascii_ignoring_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace qb::support
