// Bounded random input for the reader: whatever the bytes, it answers with a
// value or an error, and what it accepts writes back to text that reads as
// the same value.

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/support/json_reader.h"
#include "core/support/json_writer.h"

namespace qb::support {
namespace {

// Builds a text from 0 to 24 pieces, so an empty input can come up too.
std::string random_input(std::mt19937& random) {
    static const std::string pieces[] = {
        "{",    "}",        "[",     "]",    ",",       ":",    " ",    "\n",    "\"",
        "\\",   "\"a\"",    "\"\\u", "d83d", "\\ude00", "0",    "-",    "1",     "9",
        ".",    "e",        "E",     "+",    "true",    "fals", "null", "1e400", "18446744073709551616",
        "\xff", "\xc3\xa9", "\x01",  "-0",   "\"k\":",  "[[[[", "}}}}"};
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text;
    const int count = length(random);
    for (int i = 0; i < count; ++i) {
        // Positions 6, 13 and 20 take a raw byte, so at most three per text.
        if (i % 7 == 6) {
            text += static_cast<char>(byte(random));
        } else {
            text += pieces[pick(random)];
        }
    }
    return text;
}

TEST(JsonRandomInput, the_reader_never_throws_and_what_it_accepts_round_trips) {
    // A fixed seed lets a failing input come up again on the next run.
    std::mt19937 random(4242);
    int accepted = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::string text = random_input(random);
        std::expected<nlohmann::json, JsonError> parsed;
        // Five "[[[[" pieces already ask for 20 levels, so a limit of 16 is within reach of these
        // inputs, where the default of 128 is not.
        ASSERT_NO_THROW(parsed = parse_json(text, {.max_depth = 16})) << text;
        if (!parsed) {
            ASSERT_FALSE(parsed.error().message.empty());
            ASSERT_GE(parsed.error().position.line, 1u);
            continue;
        }
        ++accepted;
        // Texts are compared instead of values because nlohmann's equality takes 1 and 1.0 as the
        // same; the written form tells them apart.
        const std::string written = to_json_text(*parsed);
        auto again = parse_json(written);
        ASSERT_TRUE(again) << written;
        ASSERT_EQ(to_json_text(*again), written);
    }
    // Guards against an empty success: a reader that refused everything would pass the loop above.
    EXPECT_GT(accepted, 100);
}

TEST(JsonRandomInput, the_pull_reader_never_throws_on_random_walks) {
    std::mt19937 random(777);
    std::uniform_int_distribution<int> step(0, 5);
    for (int i = 0; i < 10000; ++i) {
        const std::string text = random_input(random);
        JsonTextReader reader(text, {.max_depth = 16});
        // Counts the open containers but not their kind, so a walk may ask for a key inside an
        // array or an element inside an object. Such misuse must end in an error or a value, not
        // an exception.
        int depth = 0;
        ASSERT_NO_THROW({
            for (int k = 0; k < 40; ++k) {
                const int choice = step(random);
                if (choice == 0 && reader.peek() == '{') {
                    if (!reader.begin_object("a map")) break;
                    ++depth;
                } else if (choice == 1 && depth > 0) {
                    auto key = reader.next_key();
                    if (!key) break;
                    // An empty key means the object has ended, so one level is closed.
                    if (!*key) --depth;
                } else if (choice == 2 && reader.peek() == '[') {
                    if (!reader.begin_array("a sequence")) break;
                    ++depth;
                } else if (choice == 3 && depth > 0 && reader.peek() != '}') {
                    auto more = reader.next_element();
                    if (!more) break;
                    if (!*more) --depth;
                } else if (!reader.read_value()) {
                    break;
                }
            }
            (void)reader.finish();
        }) << text;
    }
}

}  // namespace
}  // namespace qb::support
