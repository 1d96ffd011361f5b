/*
 * Checks that joining phrases puts commas between them and "and" before the last, that no phrases
 * give an empty text, and that an empty phrase still keeps its place.
 */
#include "core/support/human_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

TEST(HumanList, phrases_join_with_commas_and_a_final_and) {
    struct Case {
        std::vector<std::string> phrases;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a and b"},
        {{"a", "b", "c"}, "a, b and c"},
        {{"", "b", "c", "d"}, ", b, c and d"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_human_list(c.phrases), c.text);
}

}  // namespace
}  // namespace qb::support
