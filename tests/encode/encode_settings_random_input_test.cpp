// Settings texts with random damage: the reader answers with a record or an
// error, never an exception, and a record it accepts writes back to a text
// that reads as the same record.

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/encode/encode_settings_reader.h"
#include "core/encode/encode_settings_writer.h"

namespace qb::encode {
namespace {

TEST(EncodeSettingsRandomInput, damaged_settings_texts_never_throw) {
    EncodeSettings base = default_encode_settings();
    base.audio_track_overrides[2] = new_audio_choice("aac", "stereo", "192");
    std::string original;
    write_encode_settings_json(base, original);

    static const std::string replacements[] = {
        "\"", "1", "-", ".", "e", "null", "[", "]", "{", "}", ",", ":", "true", "\"loose\"", "9223372036854775808",
        "-0", "01"};
    std::mt19937 random(99);
    std::uniform_int_distribution<int> edits(1, 4);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(replacements) - 1);
    int accepted = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string text = original;
        for (int k = edits(random); k > 0 && !text.empty(); --k) {
            std::uniform_int_distribution<std::size_t> where(0, text.size() - 1);
            const std::size_t at = where(random);
            text.replace(at, random() % 4, replacements[pick(random)]);
        }
        std::expected<EncodeSettings, support::JsonError> settings;
        ASSERT_NO_THROW(settings = parse_encode_settings_json(text)) << text;
        if (!settings) continue;
        ++accepted;
        std::string written;
        write_encode_settings_json(*settings, written);
        auto again = parse_encode_settings_json(written);
        ASSERT_TRUE(again) << written;
        ASSERT_EQ(*again, *settings) << written;
    }
    EXPECT_GT(accepted, 50);
}

}  // namespace
}  // namespace qb::encode
