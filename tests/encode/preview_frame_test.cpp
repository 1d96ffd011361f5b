// The frame preview's positions, its ffmpeg arguments and its refusals.

#include "core/encode/preview_frame.h"

#include <gtest/gtest.h>

#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"

namespace qb::encode {
namespace {

// Position i lies at (2i + 1) / 20 of the duration: for two hours, index 1 gives 7,200,000 × 3 /
// 20 = 1,080,000 ms. Index 10 would give 21 / 20 and is held at 98 percent, as is a huge index.
// Fractions are dropped, so 999 / 20 becomes 49.
TEST(PreviewFrame, ten_positions_fall_in_the_middle_of_ten_stretches_and_stop_at_98_percent) {
    const std::vector<std::tuple<std::int64_t, std::uint64_t, std::int64_t>> cases{
        // clang-format off
        {7'200'000, 0, 360'000},      {7'200'000, 1, 1'080'000},    {7'200'000, 9, 6'840'000},
        {7'200'000, 10, 7'056'000},   {7'200'000, 4'000'000'000, 7'056'000},
        {0, 5, 0},                    {999, 0, 49},                 {6'000, 3, 2'100},
    };
    // clang-format on
    for (const auto& [duration, index, seek] : cases) {
        EXPECT_EQ(preview_seek_ms(duration, index), seek) << duration << " at " << index;
    }
}

TEST(PreviewFrame, the_seek_is_the_shortest_decimal_of_seconds_and_the_image_goes_to_standard_output) {
    // Trailing zeros and a bare decimal point are left off, and a negative position becomes "0".
    const std::vector<std::pair<std::int64_t, std::string>> seeks{
        {12'345, "12.345"}, {90'000, "90"}, {500, "0.5"}, {-40, "0"}, {0, "0"}};
    for (const auto& [ms, text] : seeks) {
        // The filters are joined with commas into one -vf value. The comma inside min(960,iw) is
        // protected by its quotes.
        auto args = preview_frame_args("/v/My Film.mkv", ms, {"crop=10:10:0:0", "scale='min(960,iw)':'-2'"});
        EXPECT_EQ(args, (std::vector<std::string>{"-ss", text, "-i", "/v/My Film.mkv", "-an", "-sn", "-vf",
                                                  "crop=10:10:0:0,scale='min(960,iw)':'-2'", "-frames:v", "1", "-q:v",
                                                  "5", "-f", "image2", "-"}))
            << ms;
    }
}

TEST(PreviewFrame, no_ffmpeg_and_a_file_without_pictures_are_refused_in_words) {
    // Holds no tool paths, so the refusal comes before the file matters.
    tools::ToolPaths none;
    auto missing = encode_preview_frame(none, "/v/film.mkv", 0, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "ffmpeg not found — cannot generate a preview. Ensure QuillBarrow's bundled copy is present, or install "
              "ffmpeg.");

    auto tools = tools::tool_paths();
    QB_REQUIRE(tools.ffmpeg, "ffmpeg needed");
    auto garbage =
        encode_preview_frame(tools, test::garbage_mkv().string(), 0, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("could not extract a preview frame: ")) << garbage.error();
    EXPECT_GT(garbage.error().size(), std::string_view("could not extract a preview frame: ").size());
    // Allows for 300 characters of ffmpeg's own message at up to four bytes each in UTF-8.
    EXPECT_LE(garbage.error().size(), std::string_view("could not extract a preview frame: ").size() + 300 * 4);
}

}  // namespace
}  // namespace qb::encode
