/*
 * Checks the conversion between bytes and lowercase hex digits in both directions: bytes must
 * survive the round trip, and text that is not made of whole digit pairs must give no value.
 */
#include "core/support/hex_text.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

TEST(HexText, any_bytes_come_back_from_their_digits) {
    using namespace std::string_literals;
    // The s suffix keeps the length of each literal, so "\0\xff" is two bytes and not an empty
    // string.
    for (const std::string& bytes : {""s, "a"s, "\0\xff"s, "Film \xe9t\xe9.mkv"s, std::string(256, '\x80')}) {
        const std::string hex = hex_of(bytes);
        EXPECT_EQ(hex.size(), bytes.size() * 2);
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
        EXPECT_EQ(bytes_of_hex(hex), bytes);
    }
    EXPECT_EQ(hex_of("\x01\xab"), "01ab");
}

TEST(HexText, only_whole_pairs_of_hex_digits_are_read) {
    // Capital digits are accepted though hex_of writes small ones. A sign, a space or a 0x prefix
    // is refused, even where the length is even.
    const struct {
        std::string_view hex;
        std::optional<std::string> bytes;
    } cases[] = {
        {"4142", "AB"},       {"4A4b", "JK"},        {"414", std::nullopt},  {"4g", std::nullopt},
        {"-1", std::nullopt}, {" 41", std::nullopt}, {"0x41", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(bytes_of_hex(c.hex), c.bytes) << c.hex;
}

}  // namespace
}  // namespace qb::support
