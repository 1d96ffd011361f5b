// Each built-in preset encodes for real: a generated 2-second clip goes
// through the filter chain and the video encoder options its settings give,
// and ffprobe reads back the codec and the pixel format they promise; a
// level asked for is the level the written stream carries.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/encode/filter_chain.h"
#include "core/encode/preset_catalogue.h"
#include "core/encode/video_encoder_options.h"
#include "tests/encode/encode_runs.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

// A copied preset reads an encoded clip and the others read generated frames. Both then share the
// same encoder arguments, output and probe. Results are looked up by the preset's encoder rather
// than its id, and `at` throws for an encoder the table lacks, so a preset with a new encoder
// needs a row here first.
TEST(BuiltinPresetEncodes, every_built_in_preset_encodes_a_short_clip) {
    struct Expected {
        std::string_view codec, pix_fmt;
    };
    const std::map<std::string_view, Expected> expected = {
        {"x265", {"hevc", "yuv420p10le"}},
        {"svtav1", {"av1", "yuv420p10le"}},
        {"x264", {"h264", "yuv420p"}},
        {"copy", {"h264", "yuv420p"}},
    };
    qb::test::TempDir dir;
    for (const auto& preset : builtin_encode_presets()) {
        SCOPED_TRACE(std::string(preset.id));
        const EncodeSettings& settings = preset.settings;
        const EncodeOptions options = read_encode_options(settings);
        const auto out = dir / (std::string(preset.id) + ".mkv");
        std::vector<std::string> args;
        if (options.encoder == VideoEncoder::Copy) {
            // A copy needs an encoded source.
            args = {"-i", runs::clip_8bit().string(), "-map", "0:v:0"};
        } else {
            // Twenty small frames (2 s at 10 per second) keep real encodes quick.
            args = {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=2", "-map", "0:v:0"};
            std::string chain;
            for (const std::string& filter : video_filter_chain(settings, options, {})) {
                chain += (chain.empty() ? "" : ",") + filter;
            }
            // ffmpeg takes the whole chain as one argument, so the filters are joined with commas.
            // A preset with no filters gets no "-vf" at all, because an empty graph isn't a valid
            // value.
            if (!chain.empty()) args.insert(args.end(), {"-vf", chain});
        }
        std::vector<std::string> warnings;
        const auto fragment = video_encoder_args(settings, options, warnings);
        args.insert(args.end(), fragment.begin(), fragment.end());
        // The output goes last because ffmpeg applies the options before a file name to that file.
        args.push_back(out.string());
        const auto run = runs::run_ffmpeg(args);
        // A failed run ends the test here, since there would be no finished file to probe.
        ASSERT_TRUE(run.ok) << run.stderr_text;
        const auto stream = runs::first_stream(runs::probe(out), "video");
        const Expected& want = expected.at(settings.encoder);
        EXPECT_EQ(stream.value("codec_name", ""), want.codec);
        EXPECT_EQ(stream.value("pix_fmt", ""), want.pix_fmt);
    }
}

TEST(BuiltinPresetEncodes, the_level_asked_for_is_the_level_of_the_written_stream) {
    struct Case {
        // `extra_options` is there to show that the user's own encoder options don't displace the
        // level.
        std::string encoder, level, extra_options;
        // ffprobe's figure: H.264 gives 10 x the level, HEVC 30 x.
        int written;
    };
    const std::vector<Case> cases = {
        {"x265", "4.1", "", 123},
        {"x265", "5.1", "aq-mode=3", 153},
        {"x264", "4.1", "", 41},
    };
    qb::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder + " " + c.level + " " + c.extra_options);
        // Starting from a complete preset leaves only the encoder, speed, level and extra options
        // to vary. The fast preset shortens the run.
        EncodeSettings settings = balanced_1080p_settings();
        settings.encoder = c.encoder;
        settings.vpreset = "ultrafast";
        settings.level = c.level;
        settings.extra_options = c.extra_options;
        // The name holds encoder and level only, so two cases that differ just in extra options
        // would write to the same path.
        const auto out = dir / (c.encoder + "-" + c.level + ".mkv");
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=1"};
        std::vector<std::string> warnings;
        const auto fragment = video_encoder_args(settings, read_encode_options(settings), warnings);
        args.insert(args.end(), fragment.begin(), fragment.end());
        args.push_back(out.string());
        const auto run = runs::run_ffmpeg(args);
        ASSERT_TRUE(run.ok) << run.stderr_text;
        // A stream without a level reads as 0, which matches no case, so a missing level fails
        // too.
        EXPECT_EQ(runs::first_stream(runs::probe(out), "video").value("level", 0), c.written);
    }
}

}  // namespace
}  // namespace qb::encode
