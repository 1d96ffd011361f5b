/*
 * Checks how encode settings become ffmpeg's video arguments, first as text and then by running
 * them. One table of cases holds a change to the settings, the exact arguments and the expected
 * warnings; the software-encoder test picks some of these cases by name, encodes a short clip with
 * the produced fragment and compares what ffprobe reports. That way a spelling ffmpeg wouldn't
 * accept shows up for the chosen cases even if the text matches the table. A last test measures
 * whether the bitrate mode reaches its target.
 */
#include "core/encode/video_encoder_options.h"

#include <functional>

#include <gtest/gtest.h>

#include "tests/encode/encode_runs.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

using Args = std::vector<std::string>;

// Puts profile, level, tune and colour range on values that add no arguments, so a case's expected
// list holds only what its own change and the remaining defaults bring. The change runs last and
// can set any of these again.
EncodeSettings auto_options_with(const std::function<void(EncodeSettings&)>& change) {
    EncodeSettings settings = default_encode_settings();
    settings.profile = "auto";
    settings.level = "auto";
    settings.tune = "none";
    settings.color_range = "auto";
    change(settings);
    return settings;
}

// The options of the settings, read once as the job builder reads them.
Args encoder_args(const EncodeSettings& settings, std::vector<std::string>& warnings) {
    return video_encoder_args(settings, read_encode_options(settings), warnings);
}
// For tests that only run the arguments; the warnings are dropped.
Args encoder_args(const EncodeSettings& settings) {
    std::vector<std::string> warnings;
    return encoder_args(settings, warnings);
}

struct OptionsCase {
    // Also the key by which the running test finds a case, so renaming one means changing its
    // expectation too.
    const char* name;
    std::function<void(EncodeSettings&)> change;
    Args expected;
    // Empty unless given, and still compared, so a case without warnings fails if one turns up.
    std::vector<std::string> warnings = {};
};

// Every case, as text. Those whose encoder this ffmpeg has are also run below.
const std::vector<OptionsCase>& options_cases() {
    // Built once and returned by reference, so every call gives the same vector. The search
    // further down needs this: it takes its begin and end from separate calls.
    static const std::vector<OptionsCase> table = {
        {"x265_medium_quality_10_bit",
         [](auto& s) {
             // A whole-number quality is written without decimals: "20", not "20.0".
             s.encoder = "x265";
             s.quality = 20;
             s.bit_depth = "10";
         },
         {"-c:v", "libx265", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p10le"}},
        {"nvenc_slow_bitrate_main10_level_limited",
         [](auto& s) {
             // In bitrate mode "-b:v" takes the place of the "-rc" and "-cq" pair. The hardware
             // encoder gets p010le for 10-bit where the software ones get yuv420p10le, and
             // "limited" is written "tv" in ffmpeg's terms.
             s.encoder = "nvenc";
             s.vpreset = "slow";
             s.quality_mode = "bitrate";
             s.bitrate = 6000;
             s.profile = "main10";
             s.level = "4.1";
             s.bit_depth = "10";
             s.color_range = "limited";
         },
         {"-c:v", "hevc_nvenc", "-preset", "p5", "-b:v", "6000k", "-profile:v", "main10", "-level", "4.1", "-pix_fmt",
          "p010le", "-color_range", "tv"}},
        {"amf_veryfast_quality_rounds_half_up",
         [](auto& s) {
             // The quantiser is a whole number here, so 22.5 becomes 23, and the same value is
             // given for I, P and B frames.
             s.encoder = "amf";
             s.vpreset = "veryfast";
             s.quality = 22.5;
         },
         {"-c:v", "hevc_amf", "-quality", "speed", "-rc", "cqp", "-qp_i", "23", "-qp_p", "23", "-qp_b", "23"}},
        {"copy_ignores_everything_else",
         [](auto& s) {
             // A known "copy" adds nothing else, because profile, level and range mean nothing
             // when no encoding takes place.
             s.encoder = "copy";
             s.profile = "main";
             s.level = "4.1";
             s.color_range = "full";
         },
         {"-c:v", "copy"}},
        {"unknown_encoder_copies_with_profile_level_range",
         [](auto& s) {
             // An encoder name that isn't known also falls back to copying, but unlike the real
             // "copy" it keeps the profile, level and range arguments. Quality and pixel format
             // are left out.
             s.encoder = "mpeg2";
             s.profile = "main";
             s.level = "4.1";
             s.color_range = "full";
         },
         {"-c:v", "copy", "-profile:v", "main", "-level", "4.1", "-color_range", "pc"}},
        {"x264_12_bit_has_no_pixel_format",
         [](auto& s) {
             // The encoder isn't set, so this is the default x264. There is no 12-bit format for
             // it: "-pix_fmt" is left out, and the source's own format decides.
             s.bit_depth = "12";
             s.vpreset = "ultrafast";
         },
         {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "22"}},
        {"nvenc_8_bit_has_no_pixel_format",
         [](auto& s) { s.encoder = "nvenc"; },
         {"-c:v", "hevc_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "22"}},
        {"qsv_drops_level",
         [](auto& s) {
             // The level vanishes without a warning, while the 10-bit format is still written.
             s.encoder = "qsv";
             s.level = "4.1";
             s.bit_depth = "10";
         },
         {"-c:v", "hevc_qsv", "-preset", "medium", "-global_quality", "22", "-pix_fmt", "p010le"}},
        {"svtav1_drops_profile_and_level",
         [](auto& s) {
             // SVT-AV1 takes numbered presets, where "ultrafast" is 12. Unlike NVENC it gets its
             // pixel format even at 8 bits.
             s.encoder = "svtav1";
             s.vpreset = "ultrafast";
             s.profile = "main";
             s.level = "4.1";
         },
         {"-c:v", "libsvtav1", "-preset", "12", "-crf", "22", "-pix_fmt", "yuv420p"}},
        {"svtav1_quality_70_is_63",
         [](auto& s) {
             // The scale ends at 63 here, not at 51 as for x264, so 70 is held at 63.
             s.encoder = "svtav1";
             s.vpreset = "ultrafast";
             s.quality = 70;
         },
         {"-c:v", "libsvtav1", "-preset", "12", "-crf", "63", "-pix_fmt", "yuv420p"}},
        {"svtav1_10_bit_rounds_22_5",
         [](auto& s) {
             // Rounded to a whole number, unlike x264 and x265, which keep the half.
             s.encoder = "svtav1";
             s.vpreset = "ultrafast";
             s.quality = 22.5;
             s.bit_depth = "10";
         },
         {"-c:v", "libsvtav1", "-preset", "12", "-crf", "23", "-pix_fmt", "yuv420p10le"}},
        {"x264_keeps_22_5_and_tune",
         [](auto& s) {
             // The only case that sets a tune for an encoder that takes one; it goes between the
             // preset and the quality.
             s.quality = 22.5;
             s.tune = "film";
             s.vpreset = "ultrafast";
         },
         {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "film", "-crf", "22.5", "-pix_fmt", "yuv420p"}},
        {"x264_quality_70_is_51",
         [](auto& s) {
             s.quality = 70;
             s.vpreset = "ultrafast";
         },
         {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "51", "-pix_fmt", "yuv420p"}},
        {"x264_quality_minus_3_is_0",
         [](auto& s) {
             // A negative quality is held at 0, the lowest value of this scale.
             s.quality = -3;
             s.vpreset = "ultrafast";
         },
         {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "0", "-pix_fmt", "yuv420p"}},
        {"nvenc_quality_0_is_1",
         [](auto& s) {
             // The lowest value for NVENC is 1, not 0. In ffmpeg a "-cq" of 0 means automatic, so
             // passing 0 through would lose the requested quality.
             s.encoder = "nvenc";
             s.quality = 0;
         },
         {"-c:v", "hevc_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "1"}},
        {"qsv_quality_0_is_1",
         [](auto& s) {
             // Quick Sync shares NVENC's lowest value of 1.
             s.encoder = "qsv";
             s.quality = 0;
         },
         {"-c:v", "hevc_qsv", "-preset", "medium", "-global_quality", "1"}},
        {"amf_quality_minus_3_is_0",
         [](auto& s) {
             // AMF does accept 0, so its range starts lower than that of the other two hardware
             // encoders.
             s.encoder = "amf";
             s.quality = -3;
         },
         {"-c:v", "hevc_amf", "-quality", "balanced", "-rc", "cqp", "-qp_i", "0", "-qp_p", "0", "-qp_b", "0"}},
        {"nvenc_gets_no_tune",
         [](auto& s) {
             // The tune names belong to the software encoders, so "film" is dropped here without a
             // warning.
             s.encoder = "nvenc";
             s.tune = "film";
         },
         {"-c:v", "hevc_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "22"}},
        {"x265_extra_options_safe",
         [](auto& s) {
             // Extra options travel as one value of "-x265-params", colons included, between the
             // quality and the pixel format.
             s.encoder = "x265";
             s.vpreset = "ultrafast";
             s.extra_options = "aq-mode=3:psy-rd=1.0";
         },
         {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "22", "-x265-params", "aq-mode=3:psy-rd=1.0", "-pix_fmt",
          "yuv420p"}},
        {"x264_extra_options_writing_a_file_are_left_out",
         [](auto& s) {
             // An option naming a file to write is dropped, and the rest of the command is built
             // as if none had been given. No warning is added at this point.
             s.vpreset = "ultrafast";
             s.extra_options = "stats=/tmp/x.log";
         },
         {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "22", "-pix_fmt", "yuv420p"}},
        {"x264_bitrate_mode_0_kbps",
         [](auto& s) {
             // A bitrate of 0 is written as it stands, not replaced by a default, and a depth that
             // isn't recognised gives no pixel format.
             s.quality_mode = "bitrate";
             s.bitrate = 0;
             s.bit_depth = "x";
         },
         {"-c:v", "libx264", "-preset", "medium", "-b:v", "0k"}},
        {"x264_unoffered_preset_passes_unchanged",
         [](auto& s) { s.vpreset = "superfast"; },
         {"-c:v", "libx264", "-preset", "superfast", "-crf", "22", "-pix_fmt", "yuv420p"}},
        {"svtav1_unoffered_preset_is_6",
         [](auto& s) {
             // A preset name without a number of its own maps to the middle value 6; at 12 bits
             // SVT-AV1 gets no pixel format either.
             s.encoder = "svtav1";
             s.vpreset = "superfast";
             s.bit_depth = "12";
         },
         {"-c:v", "libsvtav1", "-preset", "6", "-crf", "22"}},
        {"nvenc_unoffered_preset_is_p4",
         [](auto& s) {
             // Names that x264 and x265 would understand have to be translated for this encoder,
             // so an unoffered one becomes the middle step, p4. x264 gets the same name unchanged.
             s.encoder = "nvenc";
             s.vpreset = "superfast";
         },
         {"-c:v", "hevc_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "22"}},
        {"qsv_unoffered_preset_is_medium",
         [](auto& s) {
             s.encoder = "qsv";
             s.vpreset = "superfast";
         },
         {"-c:v", "hevc_qsv", "-preset", "medium", "-global_quality", "22"}},
        {"amf_unoffered_preset_is_balanced",
         [](auto& s) {
             s.encoder = "amf";
             s.vpreset = "superfast";
         },
         {"-c:v", "hevc_amf", "-quality", "balanced", "-rc", "cqp", "-qp_i", "22", "-qp_p", "22", "-qp_b", "22"}},
        {"x264_full_range_main_level",
         [](auto& s) {
             s.vpreset = "veryfast";
             s.profile = "main";
             s.level = "3.1";
             s.color_range = "full";
         },
         {"-c:v", "libx264", "-preset", "veryfast", "-crf", "22", "-profile:v", "main", "-level", "3.1", "-pix_fmt",
          "yuv420p", "-color_range", "pc"}},
        {"x265_bitrate_12_bit_main12_limited",
         [](auto& s) {
             // Despite the case's name no "-profile:v" is written: the profile stays on "auto" and
             // the encoder derives it from the 12-bit format.
             s.encoder = "x265";
             s.vpreset = "ultrafast";
             s.quality_mode = "bitrate";
             s.bitrate = 400;
             s.bit_depth = "12";
             s.color_range = "limited";
         },
         {"-c:v", "libx265", "-preset", "ultrafast", "-b:v", "400k", "-pix_fmt", "yuv420p12le", "-color_range", "tv"}},
        // Profiles the software encoders refuse at the chosen depth.
        {"x264_high_at_10_bit_becomes_high10",
         [](auto& s) {
             // x264's high profile holds only 8-bit video and the encoder would refuse the
             // combination, so the depth wins and the profile is raised, with a warning that names
             // both.
             s.vpreset = "ultrafast";
             s.profile = "high";
             s.bit_depth = "10";
         },
         {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "22", "-profile:v", "high10", "-pix_fmt", "yuv420p10le"},
         {"H.264 (x264) can't use the high profile for 10-bit video, so the high10 profile is used instead."}},
        {"x264_baseline_at_8_bit_stays",
         [](auto& s) {
             s.vpreset = "ultrafast";
             s.profile = "baseline";
         },
         {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "22", "-profile:v", "baseline", "-pix_fmt", "yuv420p"}},
        {"x265_rext_at_8_bit_is_main",
         [](auto& s) {
             // x265 knows no profile by this name, so one is picked to match the depth: main for 8
             // bits, main12 for 12.
             s.encoder = "x265";
             s.vpreset = "ultrafast";
             s.profile = "rext";
         },
         {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "22", "-profile:v", "main", "-pix_fmt", "yuv420p"},
         {"H.265 (x265) has no profile called rext, so the main profile is used for 8-bit video."}},
        {"x265_rext_at_12_bit_is_main12",
         [](auto& s) {
             s.encoder = "x265";
             s.vpreset = "ultrafast";
             s.profile = "rext";
             s.bit_depth = "12";
         },
         {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "22", "-profile:v", "main12", "-pix_fmt", "yuv420p12le"},
         {"H.265 (x265) has no profile called rext, so the main12 profile is used for 12-bit video."}},
        {"x265_rext_without_depth_is_left_to_the_encoder",
         [](auto& s) {
             // A depth of 16 has no pixel format and so nothing to pick a profile by. Both
             // arguments are left out, and the warning says that the encoder decides.
             s.encoder = "x265";
             s.vpreset = "ultrafast";
             s.profile = "rext";
             s.bit_depth = "16";
         },
         {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "22"},
         {"H.265 (x265) has no profile called rext, so the encoder chooses the profile itself."}},
        {"x265_main10_at_12_bit_becomes_main12",
         [](auto& s) {
             // A profile too small for the depth is raised to the one that fits it: main10 becomes
             // main12 for 12 bits, as main becomes main10 for 10 bits.
             s.encoder = "x265";
             s.vpreset = "ultrafast";
             s.profile = "main10";
             s.bit_depth = "12";
         },
         {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "22", "-profile:v", "main12", "-pix_fmt", "yuv420p12le"},
         {"H.265 (x265) can't use the main10 profile for 12-bit video, so the main12 profile is used instead."}},
        {"x265_main_at_10_bit_becomes_main10",
         [](auto& s) {
             s.encoder = "x265";
             s.vpreset = "ultrafast";
             s.profile = "main";
             s.bit_depth = "10";
         },
         {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "22", "-profile:v", "main10", "-pix_fmt", "yuv420p10le"},
         {"H.265 (x265) can't use the main profile for 10-bit video, so the main10 profile is used instead."}},
        {"x265_main10_at_8_bit_stays",
         [](auto& s) {
             // Profiles are only raised, never lowered: main10 can hold 8-bit video, so it stays
             // and there is no warning.
             s.encoder = "x265";
             s.vpreset = "ultrafast";
             s.profile = "main10";
         },
         {"-c:v", "libx265", "-preset", "ultrafast", "-crf", "22", "-profile:v", "main10", "-pix_fmt", "yuv420p"}},
        {"nvenc_rext_is_passed_to_the_hardware_encoder",
         [](auto& s) {
             // The replacement of "rext" applies to x265 alone; NVENC has a profile of that name.
             s.encoder = "nvenc";
             s.profile = "rext";
         },
         {"-c:v", "hevc_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "22", "-profile:v", "rext"}},
    };
    return table;
}

TEST(VideoEncoderOptions, each_case_gives_its_arguments_and_warnings) {
    for (const OptionsCase& c : options_cases()) {
        SCOPED_TRACE(c.name);
        // A new list for each case, so warnings can't carry over from the one before.
        std::vector<std::string> warnings;
        EXPECT_EQ(encoder_args(auto_options_with(c.change), warnings), c.expected);
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST(VideoEncoderOptions, names_and_quality_ranges_follow_the_family) {
    struct Row {
        const char* encoder;
        const char* ffmpeg;
        const char* display;
        // The quality that comes out for inputs of 70, −3 and 22.5: the upper limit, the lower
        // limit, and whether halves are kept or rounded up to 23.
        double at_70;
        double at_minus_3;
        double at_22_5;
    };
    // Names match by exact letter case, so "X264" and an empty name count as copying. Copying
    // still has a quality range, the same 0 to 51 as x264, although its arguments never use it.
    const Row rows[] = {
        {"x264", "libx264", "H.264 (x264)", 51, 0, 22.5},
        {"x265", "libx265", "H.265 (x265)", 51, 0, 22.5},
        {"svtav1", "libsvtav1", "AV1 (SVT-AV1)", 63, 0, 23},
        {"nvenc", "hevc_nvenc", "H.265 (NVENC)", 51, 1, 22.5},
        {"qsv", "hevc_qsv", "H.265 (Quick Sync)", 51, 1, 22.5},
        {"amf", "hevc_amf", "H.265 (AMD AMF)", 51, 0, 23},
        {"copy", "copy", "Passthrough (no re-encode)", 51, 0, 22.5},
        {"X264", "copy", "Passthrough (no re-encode)", 51, 0, 22.5},
        {"", "copy", "Passthrough (no re-encode)", 51, 0, 22.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.encoder);
        EXPECT_EQ(ffmpeg_encoder_name(row.encoder), row.ffmpeg);
        EXPECT_EQ(encoder_display_name(row.encoder), row.display);
        const VideoEncoder encoder = video_encoder_of(row.encoder);
        EXPECT_EQ(clamped_quality(encoder, 70), row.at_70);
        EXPECT_EQ(clamped_quality(encoder, -3), row.at_minus_3);
        EXPECT_EQ(clamped_quality(encoder, 22.5), row.at_22_5);
    }
}

// What ffprobe reports for each runnable case.
struct Expectation {
    // Has to equal the name of a case in the table above; a name that isn't found there ends the
    // test.
    const char* name;
    const char* codec;
    const char* profile;  // "" when not checked
    const char* pix_fmt;
    // Empty means not checked, as for the profile.
    const char* color_range = "";
};

// Only software encoders and copying are run, since the hardware ones need a matching graphics
// device.
TEST(VideoEncoderOptions, software_encoder_fragments_run_on_ffmpeg) {
    const Expectation expectations[] = {
        {"x265_medium_quality_10_bit", "hevc", "Main 10", "yuv420p10le"},
        {"copy_ignores_everything_else", "h264", "", "yuv420p"},
        {"x264_12_bit_has_no_pixel_format", "h264", "", "yuv420p10le"},
        {"svtav1_drops_profile_and_level", "av1", "Main", "yuv420p"},
        {"svtav1_10_bit_rounds_22_5", "av1", "Main", "yuv420p10le"},
        {"x264_keeps_22_5_and_tune", "h264", "", "yuv420p"},
        {"x265_extra_options_safe", "hevc", "Main", "yuv420p"},
        {"x264_extra_options_writing_a_file_are_left_out", "h264", "", "yuv420p"},
        // ffprobe names full-range 4:2:0 "yuvj420p".
        {"x264_full_range_main_level", "h264", "Main", "yuvj420p", "pc"},
        {"x265_bitrate_12_bit_main12_limited", "hevc", "Rext", "yuv420p12le", "tv"},
        {"x264_high_at_10_bit_becomes_high10", "h264", "High 10", "yuv420p10le"},
        {"x264_baseline_at_8_bit_stays", "h264", "Constrained Baseline", "yuv420p"},
        {"x265_rext_at_8_bit_is_main", "hevc", "Main", "yuv420p"},
        {"x265_rext_at_12_bit_is_main12", "hevc", "Rext", "yuv420p12le"},
        {"x265_rext_without_depth_is_left_to_the_encoder", "hevc", "Main 10", "yuv420p10le"},
        {"x265_main10_at_12_bit_becomes_main12", "hevc", "Rext", "yuv420p12le"},
        {"x265_main_at_10_bit_becomes_main10", "hevc", "Main 10", "yuv420p10le"},
        // x265 accepts a deeper profile and marks the stream by what it holds.
        {"x265_main10_at_8_bit_stays", "hevc", "Main", "yuv420p"},
    };
    qb::test::TempDir dir;
    for (const Expectation& expected : expectations) {
        SCOPED_TRACE(expected.name);
        // The names are compared as strings; comparing the two char pointers would compare
        // addresses and might miss equal texts.
        const auto found = std::ranges::find_if(
            options_cases(), [&](const OptionsCase& c) { return std::string(c.name) == expected.name; });
        // Has to stop here, because the iterator is dereferenced below.
        ASSERT_NE(found, options_cases().end());
        // The 12-bit and no-depth cases read the 10-bit clip: they show what
        // the encoder does with a deeper source.
        const bool deep = std::string(expected.pix_fmt).find("10le") != std::string::npos ||
                          std::string(expected.pix_fmt).find("12le") != std::string::npos;
        const auto source = deep ? runs::clip_10bit() : runs::clip_8bit();
        const auto out = dir / (std::string(expected.name) + ".mkv");
        // Takes only the first second and the first video stream, which keeps the slow encoders
        // quick. The input options come first, then the fragment under test, then the output.
        std::vector<std::string> args = {"-i", source.string(), "-t", "1", "-map", "0:v:0"};
        const auto fragment = encoder_args(auto_options_with(found->change));
        args.insert(args.end(), fragment.begin(), fragment.end());
        args.push_back(out.string());
        const auto run = runs::run_ffmpeg(args);
        // Carries ffmpeg's own error text and ends the test, since there would be no usable file
        // to probe.
        ASSERT_TRUE(run.ok) << run.stderr_text;
        const auto stream = runs::first_stream(runs::probe(out), "video");
        EXPECT_EQ(stream.value("codec_name", ""), expected.codec);
        EXPECT_EQ(stream.value("pix_fmt", ""), expected.pix_fmt);
        // Looks at the first character, so an empty text skips the check.
        if (*expected.profile) {
            EXPECT_EQ(stream.value("profile", ""), expected.profile);
        }
        if (*expected.color_range) {
            EXPECT_EQ(stream.value("color_range", ""), expected.color_range);
        }
    }
}

TEST(VideoEncoderOptions, the_average_bit_rate_mode_hits_its_rate) {
    qb::test::TempDir dir;
    for (const char* encoder : {"x264", "x265", "svtav1"}) {
        SCOPED_TRACE(encoder);
        // The lambda captures `encoder` by reference, which works because it is called before this
        // statement ends.
        const auto settings = auto_options_with([&](auto& s) {
            s.encoder = encoder;
            s.vpreset = "ultrafast";
            s.quality_mode = "bitrate";
            // Well above what the smallest frames take (SVT-AV1 spends at
            // least that on each: at 300 kb/s a picture this small came out
            // at 1.57 to 1.60 times the rate), and away from what each
            // encoder's own default quality gives it (190 to 600 kb/s).
            s.bitrate = 900;
        });
        // Written as MP4, where ffprobe can report a bit rate for the stream itself; for Matroska
        // it often has none.
        const auto out = dir / (std::string(encoder) + ".mp4");
        // Two seconds of a moving picture: enough for the rate control to settle.
        std::vector<std::string> args = {"-f",   "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=2",
                                         "-map", "0:v:0"};
        const auto fragment = encoder_args(settings);
        args.insert(args.end(), fragment.begin(), fragment.end());
        args.push_back(out.string());
        const auto run = runs::run_ffmpeg(args);
        ASSERT_TRUE(run.ok) << run.stderr_text;
        const auto stream = runs::first_stream(runs::probe(out), "video");
        // A missing bit rate reads as 0 and then fails the lower limit instead of passing
        // unnoticed.
        const double rate = std::stod(stream.value("bit_rate", "0"));
        // The rate has to land between 630,000 and 1,260,000 bits per second. The band is wide
        // because two seconds give the rate control little time to even out.
        EXPECT_GT(rate, 900'000 * 0.7);
        EXPECT_LT(rate, 900'000 * 1.4);
    }
}

}  // namespace
}  // namespace qb::encode
