/*
 * Checks how encode settings become an ordered list of ffmpeg video filters, first as text and
 * then by running the lists through ffmpeg. A case starts from settings with nothing switched on,
 * applies its own change, and builds the chain from the settings, the options read from them and
 * inputs from outside, such as a detected crop or a subtitle file. The text cases compare whole
 * chains, so they fix the order of the stages as well as their wording. The ffmpeg cases encode a
 * short clip and check size, frame count and pixel format; the subtitle test looks for bright
 * pixels on black.
 */
#include "core/encode/filter_chain.h"

#include <functional>

#include <gtest/gtest.h>

#include "tests/encode/encode_runs.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

using Chain = std::vector<std::string>;

// Everything off: an empty chain.
EncodeSettings plain() {
    EncodeSettings settings = default_encode_settings();
    // Crop is the one stage switched off by hand. The others rely on the defaults leaving them
    // out, which the all_off case checks by expecting an empty chain.
    settings.crop_mode = "off";
    return settings;
}

EncodeSettings plain_with(const std::function<void(EncodeSettings&)>& change) {
    EncodeSettings settings = plain();
    change(settings);
    return settings;
}

// The chain of the settings, their options read once as the job builder
// reads them.
Chain chain_of(const EncodeSettings& settings, const FilterChainInputs& inputs) {
    return video_filter_chain(settings, read_encode_options(settings), inputs);
}

// Stretches the width by the sample aspect ratio and rounds down to an even number: 720 wide at
// 32:27 is 853.3, which becomes 852. The expected chains put setsar=1 after it, because the
// rounding can leave the ratio slightly off 1:1.
const std::string square_pixels = "scale=trunc(iw*sar/2)*2:ih";

// One row of the text table. The change is applied to plain settings, and an empty expected chain
// means that no filter may appear at all.
struct ChainCase {
    const char* name;
    std::function<void(EncodeSettings&)> change;
    FilterChainInputs inputs;
    Chain expected;
};

const std::vector<ChainCase>& chain_cases() {
    static const std::vector<ChainCase> table = {
        {"all_off", [](auto&) {}, {}, {}},
        {"defaults_without_a_detected_crop", [](auto& s) { s = default_encode_settings(); }, {}, {}},
        {"whole_example",
         [](auto& s) {
             // Switches on eight stages to fix their order. idet has to come before the
             // deinterlacer, since it marks the frames that deint=interlaced then picks out. Crop
             // comes before scale, so its rectangle counts in unscaled pixels.
             s.detelecine = "default";
             s.deinterlace = "bwdif_frame";
             s.interlace_detect = "default";
             s.deblock = "light";
             s.denoise = "hqdn3d";
             s.denoise_preset = "medium";
             s.crop_mode = "manual";
             s.crop_rect = "320:136:0:22";
             s.resolution_limit = "1080p";
             s.sharpen = "unsharp";
         },
         {},
         {"detelecine", "idet=intl_thres=1.04:prog_thres=1.5:rep_thres=3", "bwdif=mode=send_frame:deint=interlaced",
          "deblock=filter=weak:alpha=0.098:beta=0.05:gamma=0.05:delta=0.05", "hqdn3d=4:3:6:4.5", "crop=320:136:0:22",
          "scale=w='min(1920,iw)':h='min(1080,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2",
          "unsharp=5:5:0.8"}},
        {"yadif_field_without_detection",
         [](auto& s) { s.deinterlace = "yadif_field"; },
         {},
         {"yadif=mode=send_field:deint=all"}},
        {"unsafe_custom_detection_leaves_only_the_deinterlacer",
         [](auto& s) {
             // The comma would end idet and start another filter, so the whole idet element is
             // dropped. The deinterlacer still gets deint=interlaced, because that follows from a
             // detection mode being set and not from idet being present; the row above, without
             // detection, gets deint=all.
             s.deinterlace = "bwdif_frame";
             s.interlace_detect = "custom";
             s.interlace_detect_custom = "a,b";
         },
         {},
         {"bwdif=mode=send_frame:deint=interlaced"}},
        {"empty_custom_detection",
         [](auto& s) {
             s.deinterlace = "yadif_frame";
             s.interlace_detect = "custom";
         },
         {},
         {"yadif=mode=send_frame:deint=interlaced"}},
        {"safe_custom_detection",
         [](auto& s) {
             s.deinterlace = "yadif_frame";
             s.interlace_detect = "custom";
             s.interlace_detect_custom = "intl_thres=2";
         },
         {},
         {"idet=intl_thres=2", "yadif=mode=send_frame:deint=interlaced"}},
        {"fast_detection",
         [](auto& s) {
             s.deinterlace = "bwdif_field";
             s.interlace_detect = "fast";
         },
         {},
         {"idet=intl_thres=1.04:prog_thres=1.5:rep_thres=3:half_life=1", "bwdif=mode=send_field:deint=interlaced"}},
        {"less_sensitive_detection",
         [](auto& s) {
             s.deinterlace = "yadif_frame";
             // The value has three s in a row and is matched in that spelling. Its thresholds are
             // higher than the default ones, 2.0 against 1.04 and 2.5 against 1.5.
             s.interlace_detect = "lesssensitive";
         },
         {},
         {"idet=intl_thres=2.0:prog_thres=2.5:rep_thres=4", "yadif=mode=send_frame:deint=interlaced"}},
        {"deinterlace_without_underscore",
         [](auto& s) {
             // The value needs both the filter and the send mode, as in yadif_frame. Without the
             // mode there is no deinterlacer, and idet is left out with it although detection is
             // on.
             s.deinterlace = "yadif";
             s.interlace_detect = "default";
         },
         {},
         {}},
        {"custom_detelecine_of_129_bytes",
         [](auto& s) {
             s.detelecine = "custom";
             // One byte more than the 128 that filter_param_is_safe accepts. Unlike idet, the
             // stage stays in the chain and runs with the filter's own defaults.
             s.detelecine_custom = std::string(129, 'a');
         },
         {},
         {"detelecine"}},
        {"custom_detelecine",
         [](auto& s) {
             s.detelecine = "custom";
             s.detelecine_custom = "first_field=top:pattern=23";
         },
         {},
         {"detelecine=first_field=top:pattern=23"}},
        {"deblock_strengths",
         [](auto& s) { s.deblock = "verystrong"; },
         {},
         {"deblock=filter=strong:alpha=0.6:beta=0.3:gamma=0.3:delta=0.3"}},
        {"deblock_unknown_is_medium",
         [](auto& s) { s.deblock = "huge"; },
         {},
         {"deblock=filter=strong:alpha=0.098:beta=0.05:gamma=0.05:delta=0.05"}},
        {"hqdn3d_custom",
         [](auto& s) {
             s.denoise = "hqdn3d";
             s.denoise_preset = "custom";
             s.denoise_custom = "3:2:3:2";
         },
         {},
         {"hqdn3d=3:2:3:2"}},
        {"hqdn3d_refused_custom_is_medium",
         [](auto& s) {
             s.denoise = "hqdn3d";
             s.denoise_preset = "custom";
             // A refused text falls back to the medium preset, so denoising stays on. The same
             // numbers stand before the comma, but the refused nlmeans text further down shows the
             // fallback with numbers that differ from its text.
             s.denoise_custom = "4:3:6:4.5,drawtext";
         },
         {},
         {"hqdn3d=4:3:6:4.5"}},
        {"hqdn3d_strong",
         [](auto& s) {
             s.denoise = "hqdn3d";
             s.denoise_preset = "strong";
         },
         {},
         {"hqdn3d=8:6:8:9"}},
        {"nlmeans_on_the_graphics_card",
         [](auto& s) {
             // The upload format in the inputs is what moves nlmeans to the graphics card.
             // Convert, upload, filter, download and convert again form one element, as the steps
             // only work together in this order. The sprite tune gives patch size 5 and range 7;
             // without a card the same settings get range 3.
             s.denoise = "nlmeans";
             s.denoise_preset = "strong";
             s.denoise_tune = "sprite";
         },
         {.vulkan_upload_format = "yuv420p"},
         {"format=yuv420p,hwupload,nlmeans_vulkan=s=6.0:p=5:r=7,hwdownload,format=yuv420p"}},
        {"nlmeans_on_the_processor",
         [](auto& s) {
             s.denoise = "nlmeans";
             s.denoise_preset = "strong";
             s.denoise_tune = "sprite";
         },
         {},
         {"nlmeans=s=6.0:p=5:r=3"}},
        {"nlmeans_custom_always_on_the_processor",
         [](auto& s) {
             s.denoise = "nlmeans";
             s.denoise_preset = "custom";
             s.denoise_custom = "s=2:p=5:r=5";
         },
         {.vulkan_upload_format = "yuv420p10le"},
         {"nlmeans=s=2:p=5:r=5"}},
        {"nlmeans_refused_custom_on_the_processor",
         [](auto& s) {
             // The custom preset keeps nlmeans on the processor even when its text is refused and
             // an upload format is given. The strength then falls back to the 3.0 of medium.
             s.denoise = "nlmeans";
             s.denoise_preset = "custom";
             s.denoise_custom = "s=2;x";
         },
         {.vulkan_upload_format = "yuv420p"},
         {"nlmeans=s=3.0:p=7:r=3"}},
        {"rotate_180_is_one_element", [](auto& s) { s.rotate = "180"; }, {}, {"transpose=2,transpose=2"}},
        {"rotate_90", [](auto& s) { s.rotate = "90"; }, {}, {"transpose=1"}},
        {"rotate_270", [](auto& s) { s.rotate = "270"; }, {}, {"transpose=2"}},
        {"square_pixels_and_720p",
         [](auto& s) {
             // Each scale has its own setsar=1. ffmpeg's scale adjusts the sample aspect ratio to
             // keep the displayed shape, so rounding to even sizes in the second scale could bring
             // back a ratio other than 1:1.
             s.anamorphic = "off";
             s.resolution_limit = "720p";
         },
         {},
         {square_pixels, "setsar=1",
          "scale=w='min(1280,iw)':h='min(720,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2",
          "setsar=1"}},
        {"fill_with_width_only",
         [](auto& s) {
             // Fill squares the pixels without anamorphic being set. With only a width there is no
             // box to pad; -2 derives the height from the aspect ratio and keeps it even.
             s.pad_mode = "fill";
             s.width = 1920;
         },
         {},
         {square_pixels, "setsar=1", "scale=1920:-2", "setsar=1"}},
        {"fill_to_1080p_box",
         [](auto& s) {
             // The limit serves as the box. min() stops the scale from enlarging, then pad centres
             // the picture: one of 1440x1080 gets (1920-1440)/2 = 240 columns on each side.
             s.pad_mode = "fill";
             s.resolution_limit = "1080p";
         },
         {},
         {square_pixels, "setsar=1",
          "scale=w='min(1920,iw)':h='min(1080,ih)':force_original_aspect_ratio=decrease:force_divisible_by=2",
          "pad=1920:1080:(ow-iw)/2:(oh-ih)/2", "setsar=1"}},
        {"negative_width_counts_as_unset",
         [](auto& s) {
             // The negative width doesn't block the resolution limit, as a real width would.
             // Allowed upscaling removes the min() from the box, so small sources grow as well.
             s.width = -5;
             s.resolution_limit = "4k";
             s.allow_upscaling = true;
         },
         {},
         {"scale=w=3840:h=2160:force_original_aspect_ratio=decrease:force_divisible_by=2"}},
        {"exact_size",
         [](auto& s) {
             s.width = 640;
             s.height = 360;
         },
         {},
         {"scale=640:360"}},
        {"height_only", [](auto& s) { s.height = 90; }, {}, {"scale=-2:90"}},
        {"exact_size_filled",
         [](auto& s) {
             // With fill the exact size turns into a box, and there is no min(), so a small source
             // is enlarged even without allow_upscaling. A 16:9 picture becomes 640x360 with
             // (480-360)/2 = 60 rows above and below.
             s.width = 640;
             s.height = 480;
             s.pad_mode = "fill";
         },
         {},
         {square_pixels, "setsar=1", "scale=w=640:h=480:force_original_aspect_ratio=decrease:force_divisible_by=2",
          "pad=640:480:(ow-iw)/2:(oh-ih)/2", "setsar=1"}},
        {"auto_crop_detected",
         [](auto& s) { s.crop_mode = "auto"; },
         {.auto_crop = "320:136:0:22"},
         {"crop=320:136:0:22"}},
        {"manual_crop_refused",
         [](auto& s) {
             s.crop_mode = "manual";
             s.crop_rect = "320:136:0:22,hflip";
         },
         {},
         {}},
        {"manual_crop_ignores_auto",
         [](auto& s) {
             s.crop_mode = "manual";
             s.crop_rect = "100:100:0:0";
         },
         {.auto_crop = "320:136:0:22"},
         {"crop=100:100:0:0"}},
        {"hdr_tail_between_geometry_and_subtitles",
         [](auto& s) {
             // The HDR filters come from the inputs and go after the rotation but before
             // sharpening and grayscale. Subtitles come last, so they are neither rotated, flipped
             // nor sharpened.
             s.rotate = "90";
             s.sharpen = "lapsharp";
             s.grayscale = true;
         },
         {.burn_in_file = "/tmp/subs.srt", .hdr_tail_filters = {"hflip", "vflip"}},
         {"transpose=1", "hflip", "vflip", "unsharp=7:7:1.5", "format=gray", "subtitles=filename=/tmp/subs.srt"}},
        {"burn_in_path_with_bracket_is_left_out", [](auto&) {}, {.burn_in_file = "/tmp/[x]/subs.srt"}, {}},
        {"burn_in_path_with_comma_is_left_out", [](auto&) {}, {.burn_in_file = "/tmp/a,b.srt"}, {}},
        {"burn_in_path_quotes_colons_backslashes",
         [](auto&) {},
         {.burn_in_file = "/tmp/it's a:b\\c;d.srt"},
         {"subtitles=filename=/tmp/it\\\\\\'s a\\\\:b\\\\\\\\c\\;d.srt"}},
        {"unknown_sharpen", [](auto& s) { s.sharpen = "strong"; }, {}, {}},
    };
    return table;
}

TEST(FilterChain, each_case_gives_its_chain) {
    for (const ChainCase& c : chain_cases()) {
        SCOPED_TRACE(c.name);
        // Comparing lists also checks the grouping: the half turn must be one element holding two
        // transposes, which the joined text couldn't tell from two elements.
        EXPECT_EQ(chain_of(plain_with(c.change), c.inputs), c.expected);
    }
}

// Preset and tune act apart. The preset sets the strength s, and the tune sets the patch size p
// and, on the card, the range r; on the processor r is 3 in each row. Strong with animation thus
// gives s=6.0:p=9:r=15 on the card and s=6.0:p=9:r=3 on the processor. A custom or empty preset
// counts as medium, and Grain with a capital isn't taken for grain.
TEST(FilterChain, nlmeans_parameters_by_preset_and_tune) {
    struct Row {
        const char* preset;
        const char* tune;
        const char* card;
        const char* processor;
    };
    const Row rows[] = {
        {"ultralight", "none", "s=1.0:p=7:r=15", "s=1.0:p=7:r=3"},
        {"light", "grain", "s=2.0:p=9:r=15", "s=2.0:p=9:r=3"},
        {"medium", "tape", "s=3.0:p=9:r=15", "s=3.0:p=9:r=3"},
        {"strong", "animation", "s=6.0:p=9:r=15", "s=6.0:p=9:r=3"},
        {"custom", "sprite", "s=3.0:p=5:r=7", "s=3.0:p=5:r=3"},
        {"", "highmotion", "s=3.0:p=7:r=9", "s=3.0:p=7:r=3"},
        {"medium", "film", "s=3.0:p=7:r=15", "s=3.0:p=7:r=3"},
        {"medium", "Grain", "s=3.0:p=7:r=15", "s=3.0:p=7:r=3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.preset) + "/" + row.tune);
        const auto settings = plain_with([&](auto& s) {
            s.denoise_preset = row.preset;
            s.denoise_tune = row.tune;
        });
        const EncodeOptions options = read_encode_options(settings);
        EXPECT_EQ(nlmeans_params(options, DenoiseDevice::GraphicsCard), row.card);
        EXPECT_EQ(nlmeans_params(options, DenoiseDevice::Processor), row.processor);
    }
}

// Deblock and sharpen are switched on to show that geometry_filters leaves them out. The crop
// comes before the rotation, so its rectangle refers to the unrotated picture.
TEST(FilterChain, geometry_alone_is_the_geometry_part_of_the_chain) {
    const auto settings = plain_with([](auto& s) {
        s.deblock = "strong";
        s.crop_mode = "manual";
        s.crop_rect = "320:136:0:22";
        s.rotate = "270";
        s.sharpen = "unsharp";
    });
    EXPECT_EQ(geometry_filters(settings, read_encode_options(settings), std::nullopt),
              (Chain{"crop=320:136:0:22", "transpose=2"}));
}

// ---- The chains through ffmpeg ----

struct Picture {
    // These defaults are also what a failed encode returns, so the size checks fail with it.
    int width = 0;
    int height = 0;
    std::string pix_fmt;
    std::string sar;
    int frames = 0;
};

// Sends at most one second of the first video stream through the chain and probes the written
// file. An empty chain leaves out -vf altogether, and the clip is encoded as it is.
Picture encode(const std::filesystem::path& source, const Chain& chain, const std::filesystem::path& out) {
    std::string joined;
    for (const auto& filter : chain) joined += (joined.empty() ? "" : ",") + filter;
    std::vector<std::string> args = {"-i", source.string(), "-t", "1", "-map", "0:v:0"};
    if (!joined.empty()) args.insert(args.end(), {"-vf", joined});
    // Lossless and format-preserving: the output shows what the chain made.
    args.insert(args.end(), {"-c:v", "ffv1", out.string()});
    const auto run = runs::run_ffmpeg(args);
    EXPECT_TRUE(run.ok) << run.stderr_text;
    // EXPECT_TRUE records the failure and goes on, and ASSERT_TRUE can't be used in a function
    // that returns a value. This return keeps the probe away from a file that may not exist.
    if (!run.ok) return {};
    const auto stream = runs::first_stream(runs::probe(out), "video");
    return {stream.value("width", 0), stream.value("height", 0), stream.value("pix_fmt", ""),
            stream.value("sample_aspect_ratio", ""), std::stoi(stream.value("nb_read_frames", "0"))};
}

TEST(FilterChain, chains_run_on_ffmpeg_and_shape_the_picture) {
    struct Run {
        const char* name;
        std::function<std::filesystem::path()> source;
        std::function<void(EncodeSettings&)> change;
        FilterChainInputs inputs;
        int width;
        int height;
        // Zero leaves the frame count unchecked.
        int frames;
        const char* pix_fmt = "yuv420p";
    };
    const Run runs[] = {
        {"whole_example_on_interlaced",
         runs::clip_interlaced,
         [](auto& s) {
             // The frame count drops from 10 to 8 in detelecine, and bwdif in frame mode keeps it.
             // The crop sets the height to 136, and the 1080p limit changes nothing because the
             // picture is already smaller.
             s.detelecine = "default";
             s.deinterlace = "bwdif_frame";
             s.interlace_detect = "default";
             s.deblock = "light";
             s.denoise = "hqdn3d";
             s.crop_mode = "manual";
             s.crop_rect = "320:136:0:22";
             s.resolution_limit = "1080p";
             s.sharpen = "unsharp";
         },
         {},
         320,
         136,
         8},
        {"yadif_sends_each_field",
         runs::clip_interlaced,
         [](auto& s) {
             s.deinterlace = "yadif_field";
             s.interlace_detect = "default";
         },
         {},
         320,
         180,
         20},
        {"bwdif_every_frame", runs::clip_interlaced, [](auto& s) { s.deinterlace = "bwdif_field"; }, {}, 320, 180, 20},
        {"letterbox_cropped_by_hand",
         runs::clip_letterboxed,
         [](auto& s) {
             s.crop_mode = "manual";
             s.crop_rect = "320:136:0:22";
         },
         {},
         320,
         136,
         10},
        {"letterbox_cropped_as_detected",
         runs::clip_letterboxed,
         [](auto& s) { s.crop_mode = "auto"; },
         {.auto_crop = "320:136:0:22"},
         320,
         136,
         10},
        {"anamorphic_made_square", runs::clip_anamorphic, [](auto& s) { s.anamorphic = "off"; }, {}, 320, 180, 10},
        {"small_source_padded_to_480p_box",
         runs::clip_8bit,
         [](auto& s) {
             // The 320x180 picture may not be enlarged, so padding does all the work: (720-320)/2
             // = 200 columns on each side and (480-180)/2 = 150 rows above and below.
             s.pad_mode = "fill";
             s.resolution_limit = "480p";
         },
         {},
         720,
         480,
         10},
        {"upscaled_to_720p",
         runs::clip_8bit,
         [](auto& s) {
             s.resolution_limit = "720p";
             s.allow_upscaling = true;
         },
         {},
         1280,
         720,
         10},
        {"not_upscaled_without_permission",
         runs::clip_8bit,
         [](auto& s) { s.resolution_limit = "720p"; },
         {},
         320,
         180,
         10},
        {"width_only_keeps_shape", runs::clip_8bit, [](auto& s) { s.width = 160; }, {}, 160, 90, 10},
        {"rotated", runs::clip_8bit, [](auto& s) { s.rotate = "90"; }, {}, 180, 320, 10},
        {"rotated_half_turn", runs::clip_8bit, [](auto& s) { s.rotate = "180"; }, {}, 320, 180, 10},
        {"hqdn3d_and_deblock_keep_ten_bit",
         runs::clip_10bit,
         [](auto& s) {
             // A filter that took only eight bits would make ffmpeg insert a conversion, and the
             // pixel format of the output would show it.
             s.denoise = "hqdn3d";
             s.denoise_preset = "strong";
             s.deblock = "verystrong";
         },
         {},
         320,
         180,
         10,
         "yuv420p10le"},
        {"nlmeans_on_the_processor",
         runs::clip_8bit,
         [](auto& s) {
             // Without an upload format the processor filter is chosen, so this run needs no
             // graphics card.
             s.denoise = "nlmeans";
             s.denoise_preset = "light";
             s.denoise_tune = "grain";
         },
         {},
         320,
         180,
         10},
        {"custom_texts",
         runs::clip_interlaced,
         [](auto& s) {
             s.detelecine = "custom";
             s.detelecine_custom = "first_field=top:pattern=23";
             s.deinterlace = "yadif_frame";
             s.interlace_detect = "custom";
             s.interlace_detect_custom = "intl_thres=2.0";
             s.denoise = "hqdn3d";
             s.denoise_preset = "custom";
             s.denoise_custom = "3:2:3:2";
         },
         {},
         320,
         180,
         8},
        {"greyscale_with_hdr_tail_and_sharpening",
         runs::clip_8bit,
         [](auto& s) {
             s.grayscale = true;
             s.sharpen = "lapsharp";
         },
         {.hdr_tail_filters = {"hflip"}},
         320,
         180,
         10,
         "gray"},
    };
    qb::test::TempDir dir;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const auto chain = chain_of(plain_with(run.change), run.inputs);
        const auto picture = encode(run.source(), chain, dir / (std::string(run.name) + ".mkv"));
        EXPECT_EQ(picture.width, run.width);
        EXPECT_EQ(picture.height, run.height);
        EXPECT_EQ(picture.pix_fmt, run.pix_fmt);
        // Telecine removal drops one frame in five; sending fields doubles.
        if (run.frames != 0) {
            EXPECT_EQ(picture.frames, run.frames);
        }
        // The right size alone doesn't prove square pixels: with the old ratio still set, a player
        // would stretch the picture a second time.
        if (std::string(run.name) == "anamorphic_made_square") {
            EXPECT_EQ(picture.sar, "1:1");
        }
    }
}

// The brightest byte of the first frame drawn on black.
int brightest(const std::filesystem::path& subtitle, const qb::test::TempDir& dir) {
    FilterChainInputs inputs{.burn_in_file = subtitle.string()};
    const auto chain = chain_of(plain(), inputs);
    EXPECT_EQ(chain.size(), 1u);
    const auto out = dir / "frame.gray";
    // The null filter passes frames through unchanged. It keeps an empty chain from being indexed,
    // and the frame then simply stays dark.
    const auto run = runs::run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=320x180:rate=10:duration=1", "-vf",
                                       chain.empty() ? "null" : chain[0], "-frames:v", "1", "-f", "rawvideo",
                                       "-pix_fmt", "gray", out.string()});
    EXPECT_TRUE(run.ok) << run.stderr_text;
    const std::string bytes = qb::test::read_file(out);
    int most = 0;
    // Read as unsigned, since a signed char would turn bytes above 127 into negative numbers.
    for (unsigned char c : bytes) most = std::max(most, int{c});
    return most;
}

// The path is read twice by ffmpeg, first by the filter graph and then by the options of the
// subtitles filter, and each reading removes one level of escaping. A colon is therefore written
// with two backslashes before it: the graph leaves one, and the option parser turns that into a
// plain colon. A single backslash in the name needs four. A semicolon means something only to the
// graph, so one backslash is enough.
TEST(FilterChain, burn_in_draws_files_whose_names_hold_quotes_colons_and_backslashes) {
    qb::test::TempDir dir;
    // The folder name holds special characters itself, so even plain.srt needs the escaping.
    const auto folder = dir / "it's: a \\ folder; x";
    std::filesystem::create_directories(folder);
    for (const char* name : {"plain.srt", "it's here.srt", "a:b.srt", "back\\slash.srt"}) {
        SCOPED_TRACE(name);
        const auto subtitle = folder / name;
        // The cue starts at zero, so it covers the first frame, the only one written out.
        qb::test::write_file(subtitle, "1\n00:00:00,000 --> 00:00:01,000\nHELLO WORLD\n\n");
        // Subtitles are white by default and the source is black, so half the byte range tells
        // drawn text from none.
        EXPECT_GT(brightest(subtitle, dir), 128);
    }
}

}  // namespace
}  // namespace qb::encode
