// The comparison picture of a sample: its ffmpeg arguments for each kind of
// picture, a real PNG of the asked size, and its refusals in words.

#include "core/encode/comparison_frame.h"

#include <gtest/gtest.h>

#include "core/encode/hdr_plan.h"
#include "core/tools/tool_lookup.h"
#include "tests/encode/encode_runs.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The "-vf" value of an argument list.
std::string filter_chain(const Args& args) {
    // Stopping one short of the end keeps args[i + 1] valid when "-vf" is the last argument. A
    // missing chain is recorded with ADD_FAILURE, since the fatal gtest checks can only be used in
    // functions that return void.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-vf") return args[i + 1];
    }
    ADD_FAILURE() << "no -vf";
    return {};
}

// Joins filters the way ffmpeg expects them in one "-vf" value, so expected chains can be built
// from the same lists the code under test uses.
std::string joined(const std::vector<std::string>& filters) {
    std::string out;
    for (const auto& filter : filters) out += (out.empty() ? "" : ",") + filter;
    return out;
}

// Without `dovi` the transfer alone decides about tone mapping: "bt709" needs none, while
// "smpte2084" and "arib-std-b67" do.
media::VideoTrack video(std::string transfer, std::optional<media::DoviConfig> dovi = std::nullopt) {
    media::VideoTrack track;
    track.codec = "hevc";
    track.color_transfer = std::move(transfer);
    track.dovi = dovi;
    return track;
}

// Milliseconds become seconds with three decimals, so 1250 gives "1.250". A negative offset is
// held at zero, as there is no picture before the start. "-ss" stands before "-i", which makes
// ffmpeg seek in the input instead of decoding everything up to that point.
TEST(ComparisonFrameArgs, the_offset_has_three_decimals_and_the_picture_goes_to_standard_output_as_png) {
    const std::vector<std::pair<std::int64_t, std::string>> offsets{
        {90'000, "90.000"}, {1'250, "1.250"}, {3'600'000, "3600.000"}, {0, "0.000"}, {-40, "0.000"}};
    for (const auto& [ms, text] : offsets) {
        EXPECT_EQ(comparison_frame_args("/v/My Film.mkv", ms, std::nullopt, {}, std::nullopt, false),
                  (Args{"-v", "error", "-ss", text, "-i", "/v/My Film.mkv", "-an", "-sn", "-vf", "format=rgb24",
                        "-frames:v", "1", "-c:v", "png", "-f", "image2", "-"}))
            << ms;
    }
}

// The caller's filters come first because a crop such as 1920:800:0:140 counts pixels of the
// source picture and would be wrong after scaling. The RGB conversion stays last, so the PNG
// encoder receives the finished colours.
TEST(ComparisonFrameArgs, extra_filters_then_the_size_then_tone_mapping_then_rgb) {
    const std::optional<FrameSize> hd = FrameSize{1280, 720};
    EXPECT_EQ(filter_chain(comparison_frame_args("/v/a.mkv", 0, video("bt709"), {"crop=1920:800:0:140"}, hd, false)),
              "crop=1920:800:0:140,scale=1280:720:flags=lanczos,format=rgb24");

    // A PQ or HLG picture is mapped to SDR after the scaling.
    for (const std::string transfer : {"smpte2084", "arib-std-b67"}) {
        const media::VideoTrack track = video(transfer);
        // The expected filters come from `tonemap_filters_for`, so this checks where they stand in
        // the chain and leaves their content to other tests.
        const auto tone = tonemap_filters_for(&track);
        ASSERT_FALSE(tone.empty());
        EXPECT_EQ(filter_chain(comparison_frame_args("/v/a.mkv", 0, track, {"pad=8:8"}, hd, false)),
                  "pad=8:8,scale=1280:720:flags=lanczos," + joined(tone) + ",format=rgb24")
            << transfer;
    }

    // Dolby Vision without a compatible base layer: on the graphics card
    // before anything else, with its device, or not mapped at all.
    const auto dv5 = video("smpte2084", media::DoviConfig{5, 0});
    const Args mapped = comparison_frame_args("/v/a.mkv", 0, dv5, {"crop=8:8:0:0"}, hd, true);
    const auto device = vulkan_device_args();
    // Stops the test before `std::equal` and the index below could read past the end of a shorter
    // list.
    ASSERT_GE(mapped.size(), device.size());
    EXPECT_TRUE(std::equal(device.begin(), device.end(), mapped.begin()));
    EXPECT_EQ(mapped[device.size()], "-v");
    EXPECT_EQ(filter_chain(mapped),
              joined(libplacebo_filters(ToneTarget::Sdr)) + ",crop=8:8:0:0,scale=1280:720:flags=lanczos,format=rgb24");
    // The track is still marked as PQ, yet the ordinary tone mapping isn't used as a substitute
    // when the graphics card is unavailable: only crop, scale and RGB remain.
    const Args plain = comparison_frame_args("/v/a.mkv", 0, dv5, {"crop=8:8:0:0"}, hd, false);
    EXPECT_EQ(plain.front(), "-v");
    EXPECT_EQ(filter_chain(plain), "crop=8:8:0:0,scale=1280:720:flags=lanczos,format=rgb24");
    // Profile 8.1 has a base layer of its own: its HDR10 is mapped as usual.
    const auto dv81 = video("smpte2084", media::DoviConfig{8, 1});
    // Passing true for the graphics card makes no difference to this profile; the chain still
    // holds the processor's "tonemap" filter.
    EXPECT_NE(filter_chain(comparison_frame_args("/v/a.mkv", 0, dv81, {}, std::nullopt, true)).find("tonemap"),
              std::string::npos);
}

TEST(ComparisonFramePng, a_real_frame_is_a_png_of_the_asked_size) {
    const auto tools = qb::tools::tool_paths();
    QB_REQUIRE(tools.ffmpeg && tools.ffprobe, "ffmpeg needed");
    const std::string clip = runs::clip_8bit().string();  // 320x180
    qb::test::TempDir dir;
    // Checks the eight signature bytes, then lets ffprobe read the size back. The same file is
    // overwritten on each call, so the probe has to finish before the next picture is written.
    const auto size_of = [&](const std::string& png) {
        EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << "not a PNG";
        const fs::path file = dir / "frame.png";
        qb::test::write_file(file, png);
        const auto stream = runs::first_stream(runs::probe(file), "video");
        return std::pair{stream.value("width", 0), stream.value("height", 0)};
    };
    auto as_is = comparison_frame_png(tools, clip, 500, std::nullopt, {}, std::nullopt);
    ASSERT_TRUE(as_is) << as_is.error();
    EXPECT_EQ(size_of(*as_is), (std::pair{320, 180}));
    // The crop leaves 160x120 and the scale halves it, so 80x60 shows that both steps ran and that
    // the asked size wins.
    auto shaped = comparison_frame_png(tools, clip, 500, std::nullopt, {"crop=160:120:0:0"}, FrameSize{80, 60});
    ASSERT_TRUE(shaped) << shaped.error();
    EXPECT_EQ(size_of(*shaped), (std::pair{80, 60}));
}

TEST(ComparisonFramePng, no_ffmpeg_a_bad_file_and_a_silent_ffmpeg_are_refused_in_words) {
    // An empty set of tools is refused before the file matters; the path given doesn't need to
    // exist.
    auto missing = comparison_frame_png({}, "/v/a.mkv", 0, std::nullopt, {}, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "ffmpeg not found — cannot show the comparison.");

    qb::test::TempDir dir;
    // Replaces the fake ffmpeg with a new script body on each call, so exit code, output and error
    // text can be set independently.
    const auto with_fake = [&](const std::string& body) {
        qb::test::write_script(dir / "ffmpeg", body);
        return comparison_frame_png({.ffmpeg = dir / "ffmpeg"}, "/v/a.mkv", 0, std::nullopt, {}, std::nullopt);
    };
    // Exit 0 with nothing on standard output is no picture.
    EXPECT_EQ(with_fake("exit 0").error(), "couldn't take the comparison frame: ffmpeg failed");
    // The last line of the error output, trimmed, whatever came before.
    EXPECT_EQ(with_fake("printf 'first\\n  [png @ 0x1] last words  \\r\\n' >&2\nexit 1").error(),
              "couldn't take the comparison frame: [png @ 0x1] last words");
    // Bytes on standard output don't count when the exit code is not 0. With no error text to
    // quote, the general words are used.
    EXPECT_EQ(with_fake("echo 'a picture' \nexit 3").error(), "couldn't take the comparison frame: ffmpeg failed");
    EXPECT_TRUE(comparison_frame_png({.ffmpeg = dir / "absent"}, "/v/a.mkv", 0, std::nullopt, {}, std::nullopt)
                    .error()
                    .starts_with("couldn't run ffmpeg for the comparison: "));

    const auto tools = qb::tools::tool_paths();
    QB_REQUIRE(tools.ffmpeg, "ffmpeg needed");
    auto garbage = comparison_frame_png(tools, qb::test::garbage_mkv().string(), 0, std::nullopt, {}, std::nullopt);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("couldn't take the comparison frame: ")) << garbage.error();
    // The message has to fit on one line, however many lines ffmpeg wrote about the broken file.
    EXPECT_EQ(garbage.error().find('\n'), std::string::npos) << garbage.error();
}

}  // namespace
}  // namespace qb::encode
