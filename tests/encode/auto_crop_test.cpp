// Automatic crop: where it measures, which reported crop wins, which crops
// are believed, that a file is measured once, and the real cropdetect on
// generated clips with known black bars.

#include "core/encode/auto_crop.h"

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "core/media/media_probe.h"
#include "core/tools/tool_lookup.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

media::ProbedFile made_up_probe(std::string path, std::int64_t duration_ms, std::int64_t width, std::int64_t height) {
    media::ProbedFile probe;
    probe.path = std::move(path);
    probe.duration_ms = duration_ms;
    if (width > 0 || height > 0) {
        media::VideoTrack video;
        video.width = width;
        video.height = height;
        probe.video_tracks.push_back(video);
    }
    return probe;
}

// A fake ffmpeg that appends its "-ss" value to a record and prints the
// given cropdetect lines on stderr.
struct FakeCropdetect {
    test::TempDir dir;
    std::filesystem::path record = dir / "positions.txt";
    tools::ToolPaths tools;

    explicit FakeCropdetect(std::string_view stderr_lines) {
        const auto script = dir / "ffmpeg";
        test::write_script(script, "prev=''\nfor a in \"$@\"; do\n  if [ \"$prev\" = '-ss' ]; then echo \"$a\" >> '" +
                                       record.string() + "'; fi\n  prev=\"$a\"\ndone\nprintf '%s' '" +
                                       std::string(stderr_lines) + "' >&2\n");
        tools.ffmpeg = script;
    }
    std::string positions() const { return std::filesystem::exists(record) ? test::read_file(record) : ""; }
};

TEST(AutoCrop, short_videos_are_measured_once_from_the_start_longer_ones_at_six_places) {
    struct Case {
        std::int64_t duration_ms;
        std::vector<double> positions;
    };
    const std::vector<Case> cases = {
        {1, {0.0}},
        {8000, {0.0}},
        {8001, {8.001 * 0.10, 8.001 * 0.25, 8.001 * 0.40, 8.001 * 0.55, 8.001 * 0.70, 8.001 * 0.85}},
        {10000, {1.0, 2.5, 4.0, 5.5, 7.0, 8.5}},
    };
    for (const auto& c : cases) EXPECT_EQ(auto_crop_positions(c.duration_ms), c.positions) << c.duration_ms;
    EXPECT_DOUBLE_EQ(auto_crop_positions(8001)[0], 0.8001);
}

TEST(AutoCrop, the_largest_reported_area_wins_and_the_first_of_equal_ones) {
    struct Case {
        std::vector<std::string> outputs;
        std::optional<std::string> crop;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"frame=  10 fps=0.0 q=-0.0 Lsize=N/A\n"}, std::nullopt},
        {{"[Parsed_cropdetect_0 @ 0x1] x1:0 x2:1919 y1:140 y2:939 w:1920 h:800 x:0 y:140 pts:1 t:0.04 "
          "crop=1920:800:0:140\n",
          "[Parsed_cropdetect_0 @ 0x1] crop=1920:1080:0:0\n"},
         "1920:1080:0:0"},
        // Same area: the earlier run wins, and within one run the earlier line.
        {{"crop=800:200:0:10\ncrop=400:400:4:4\n", "crop=200:800:2:2\n"}, "800:200:0:10"},
        {{"crop=-1:200:0:0 crop=10:20:0:0"}, "10:20:0:0"},
        // Numbers too long for any picture still compare without overflow.
        {{"crop=99999999999999999999:99999999999999999999:0:0 crop=10:10:0:0"},
         "99999999999999999999:99999999999999999999:0:0"},
        // Bytes that are not UTF-8 around a match do not hide it.
        {{std::string("\xff\xfe crop=640:268:0:46 \xc3")}, "640:268:0:46"},
    };
    for (const auto& c : cases) EXPECT_EQ(largest_reported_crop(c.outputs), c.crop) << c.outputs.size();
}

TEST(AutoCrop, a_crop_is_believed_only_when_it_keeps_at_least_half_of_each_side_inside_the_picture) {
    struct Case {
        std::string_view crop;
        std::int64_t width, height;
        bool believable;
    };
    const std::vector<Case> cases = {
        {"1920:800:0:140", 1920, 1080, true},
        {"1920:1080:0:0", 1920, 1080, true},
        {"960:540:0:0", 1920, 1080, true},
        {"900:1080:0:0", 1920, 1080, false},    // less than half the width
        {"1920:539:0:0", 1920, 1080, false},    // less than half the height
        {"1920:1080:8:0", 1920, 1080, false},   // runs off the right edge
        {"1920:800:0:281", 1920, 1080, false},  // runs off the bottom
        {"0:800:0:0", 1920, 1080, false},
        {"1920:0:0:0", 1920, 1080, false},
        {"1234567:800:0:0", 0, 0, false},  // seven digits
        {"1920:800:0", 0, 0, false},
        {"", 0, 0, false},
        {"5000:5000:9000:9000", 0, 0, true},  // no video track: any sane numbers
        {"5000:5000:9000:9000", 1920, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crop_is_believable(c.crop, c.width, c.height), c.believable)
            << c.crop << " on " << c.width << "x" << c.height;
    }
}

TEST(AutoCrop, next_int_field_skips_pieces_that_are_not_integers) {
    const std::vector<std::string_view> pieces = {"12", "x", "", "-7", "9223372036854775808", "3"};
    std::size_t next = 0;
    EXPECT_EQ(next_int_field(pieces, next), 12);
    EXPECT_EQ(next_int_field(pieces, next), -7);
    EXPECT_EQ(next_int_field(pieces, next), 3);
    EXPECT_EQ(next_int_field(pieces, next), std::nullopt);
}

TEST(AutoCrop, a_file_is_measured_once_and_every_later_call_is_answered_from_the_cache) {
    FakeCropdetect fake("crop=1920:800:0:140\n[x @ 0x2] crop=1920:1080:0:0\n");
    CropCache cache;
    const auto probe = made_up_probe("/videos/film.mkv", 10000, 1920, 1080);
    EXPECT_EQ(detect_auto_crop(cache, fake.tools, probe.path, probe), "1920:1080:0:0");
    EXPECT_EQ(fake.positions(), "1\n2.5\n4\n5.5\n7\n8.5\n");
    EXPECT_EQ(detect_auto_crop(cache, fake.tools, probe.path, probe), "1920:1080:0:0");
    EXPECT_EQ(fake.positions(), "1\n2.5\n4\n5.5\n7\n8.5\n");
    EXPECT_EQ(cache.at(probe.path), "1920:1080:0:0");
}

TEST(AutoCrop, an_implausible_crop_is_logged_and_remembered_as_none) {
    FakeCropdetect fake("crop=900:1080:0:0\n");
    CropCache cache;
    const auto probe = made_up_probe("/videos/odd.mkv", 4000, 1920, 1080);
    EXPECT_EQ(detect_auto_crop(cache, fake.tools, probe.path, probe), std::nullopt);
    EXPECT_NE(
        test::log_text().find("automatic crop 900:1080:0:0 of a 1920x1080 picture is not believable; not cropping"),
        std::string::npos);
    ASSERT_TRUE(cache.contains(probe.path));
    EXPECT_EQ(cache.at(probe.path), std::nullopt);
    EXPECT_EQ(detect_auto_crop(cache, fake.tools, probe.path, probe), std::nullopt);
    EXPECT_EQ(fake.positions(), "0\n");
}

TEST(AutoCrop, without_a_length_nothing_runs_and_nothing_is_remembered) {
    FakeCropdetect fake("crop=1920:800:0:140\n");
    CropCache cache;
    auto probe = made_up_probe("/videos/unknown.mkv", 0, 1920, 1080);
    EXPECT_EQ(detect_auto_crop(cache, fake.tools, probe.path, probe), std::nullopt);
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(fake.positions(), "");
    // Once the length is known, the file is measured.
    probe.duration_ms = 3000;
    EXPECT_EQ(detect_auto_crop(cache, fake.tools, probe.path, probe), "1920:800:0:140");
}

TEST(AutoCrop, without_ffmpeg_or_without_crop_lines_the_answer_is_a_remembered_none) {
    CropCache cache;
    const auto probe = made_up_probe("/videos/a.mkv", 3000, 0, 0);
    EXPECT_EQ(detect_auto_crop(cache, tools::ToolPaths{}, probe.path, probe), std::nullopt);
    ASSERT_TRUE(cache.contains(probe.path));
    EXPECT_EQ(cache.at(probe.path), std::nullopt);

    FakeCropdetect silent("frame=1\n");
    const auto other = made_up_probe("/videos/b.mkv", 3000, 0, 0);
    EXPECT_EQ(detect_auto_crop(cache, silent.tools, other.path, other), std::nullopt);
    EXPECT_TRUE(cache.contains(other.path));
    // A cached none is an answer: the ffmpeg that would now find a crop is not asked.
    FakeCropdetect finds("crop=10:10:0:0\n");
    EXPECT_EQ(detect_auto_crop(cache, finds.tools, other.path, other), std::nullopt);
    EXPECT_EQ(finds.positions(), "");
}

// Real cropdetect on 640x360 clips of a coloured picture padded with black.
TEST(AutoCrop, the_real_cropdetect_finds_the_exact_picture_inside_known_black_bars) {
    struct Case {
        std::string_view name;
        std::vector<std::string> args;
        std::string crop;
    };
    const std::vector<Case> cases = {
        // 2.39:1 in 16:9: 640x268 with 46 rows of black above and below.
        {"letterboxed-239.mkv",
         {"-f", "lavfi", "-i", "color=c=0x3070C0:s=640x268:d=1:r=10", "-vf", "pad=640:360:0:46:black", "-c:v",
          "libx264", "-pix_fmt", "yuv420p"},
         "640:268:0:46"},
        // 4:3 in 16:9: 480x360 with 80 columns of black left and right.
        {"pillarboxed-43.mkv",
         {"-f", "lavfi", "-i", "testsrc2=s=480x360:d=1:r=10", "-vf", "pad=640:360:80:0:black", "-c:v", "libx264",
          "-pix_fmt", "yuv420p"},
         "480:360:80:0"},
        {"unboxed.mkv",
         {"-f", "lavfi", "-i", "testsrc2=s=640x360:d=1:r=10", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
         "640:360:0:0"},
    };
    const auto tools = tools::tool_paths();
    ASSERT_TRUE(tools.ffmpeg);
    for (const auto& c : cases) {
        const auto clip = test::ffmpeg_fixture(c.name, c.args);
        auto probe = media::probe_media_file(clip.string());
        ASSERT_TRUE(probe) << probe.error();
        ASSERT_EQ(probe->video_tracks.size(), 1u);
        EXPECT_EQ(probe->video_tracks[0].width, 640);
        CropCache cache;
        EXPECT_EQ(detect_auto_crop(cache, tools, clip.string(), *probe), c.crop) << c.name;
        EXPECT_EQ(cache.at(clip.string()), c.crop);
    }
}

}  // namespace
}  // namespace qb::encode
