// The encode job: run helpers, HDR and Dolby Vision decisions, the subtitle
// plan, pass arguments and whole jobs run through the real ffmpeg on short
// generated clips, each output read back with ffprobe.

#include "core/encode/encode_job.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/encode/encode_run_helpers.h"
#include "core/encode/hdr_plan.h"
#include "core/encode/pass_args.h"
#include "core/encode/subtitle_plan.h"
#include "core/media/dolby_vision_mux.h"
#include "core/media/media_probe.h"
#include "core/support/file_display_name.h"
#include "core/support/temp_file.h"
#include "core/tools/tool_runner.h"
#include "tests/encode/encode_runs.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::encode {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Finds `run` as neighbouring arguments in the given order, each compared whole. An option is
// therefore tied to its value: {"-map", "0:1"} isn't found where the two stand apart.
bool contains(const Args& args, const Args& run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

// The entry is kept and decided, as neither `remove` nor `pending` is set. `picture` must be
// passed explicitly: the codec name alone doesn't mark a track as image-based.
media::TrackAnalysis subtitle_entry(std::int64_t index, std::string codec, std::string language,
                                    media::SubtitleKind kind = media::SubtitleKind::Full, bool picture = false) {
    media::SubtitleTrack sub;
    sub.track_index = index;
    sub.codec = std::move(codec);
    sub.language = std::move(language);
    sub.kind = kind;
    sub.is_image_based = picture;
    return media::TrackAnalysis{sub};
}

// Leaves name, language and rate unset, so arguments that carry them come only from what a test
// adds.
media::TrackAnalysis audio_entry(std::int64_t index, std::string codec, std::int64_t channels) {
    media::AudioTrack audio;
    audio.track_index = index;
    audio.codec = std::move(codec);
    audio.channels = channels;
    return media::TrackAnalysis{audio};
}

// An empty transfer together with a Dolby Vision configuration shows what is decided from the
// profile and its compatibility number alone.
media::VideoTrack video_with(std::string transfer, std::optional<media::DoviConfig> dovi = std::nullopt) {
    media::VideoTrack video;
    video.codec = "hevc";
    video.color_transfer = std::move(transfer);
    video.dovi = dovi;
    return video;
}

// Counts by prefix instead of remembering names, so a test compares the figure before and after a
// build that fails. The result only means something while no other process writes to the same
// folder, which is why the callers point TMPDIR at a folder of their own.
std::size_t temp_files_named_quillbarrow() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(support::temp_folder())) {
        if (entry.path().filename().string().starts_with("quillbarrow_")) ++count;
    }
    return count;
}

// ---- Run helpers ----

TEST(EncodeRunHelpers, pass_weights_follow_the_encoder_and_fall_back_to_equal_shares) {
    EncodeSettings s;
    EXPECT_EQ(pass_progress_weights(s), std::vector<double>{1.0});
    s.two_pass = true;
    // The turbo setting shortens the first pass for x265 only; x264 has the short weight without
    // it. A copy stays at one weight although `two_pass` is set, and an encoder with no special
    // figure, such as NVENC, gets equal shares.
    const struct {
        const char* encoder;
        bool turbo;
        std::vector<double> weights;
    } rows[] = {{"x265", false, {1.0, 1.0}},    {"x265", true, {0.45, 1.0}}, {"x264", false, {0.45, 1.0}},
                {"svtav1", false, {0.25, 1.0}}, {"copy", true, {1.0}},       {"nvenc", true, {1.0, 1.0}}};
    for (const auto& row : rows) {
        s.encoder = row.encoder;
        s.turbo_first = row.turbo;
        EXPECT_EQ(pass_progress_weights(s), row.weights) << row.encoder;
    }
    // The list has to fit the number of passes really run. Two weights for one pass become a
    // single 1.0, a weight of zero makes the whole list equal, a usable list is left as it is, and
    // no passes give no weights.
    EXPECT_EQ(normalize_pass_weights({0.45, 1.0}, 1), std::vector<double>{1.0});
    EXPECT_EQ(normalize_pass_weights({0.0, 1.0}, 2), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(normalize_pass_weights({0.25, 1.0}, 2), (std::vector<double>{0.25, 1.0}));
    EXPECT_TRUE(normalize_pass_weights({}, 0).empty());
}

TEST(EncodeRunHelpers, error_lines_name_files_by_their_display_name) {
    const Args args = {"ffmpeg", "-i", "/films/a.mkv", "-i", "/films/a.mkv.extra", "-i", "/x/bbbbbbbbbbbb", "/o.mkv"};
    // Longest path first, so that a path which begins with another one is handled as a whole
    // before the shorter one is searched for. The final argument, the output, is included although
    // no "-i" precedes it. Paths of equal length keep their order here.
    EXPECT_EQ(input_paths(args), (Args{"/films/a.mkv.extra", "/x/bbbbbbbbbbbb", "/films/a.mkv", "/o.mkv"}));
    EXPECT_EQ(input_paths({"ffmpeg", "-i", "/a/1.mkv", "-i", "/a/2.mkv", "/o.mkv"}),
              (Args{"/a/1.mkv", "/a/2.mkv", "/o.mkv"}));
    EXPECT_TRUE(input_paths({}).empty());

    StderrCapture capture;
    capture.add_line("[matroska @ 0x55d] /films/a.mkv: bad header in /films/a.mkv.extra");
    // The capture is moved in and returned changed. Redaction comes before the prefix is stripped,
    // so the line kept in `head` is already free of folders.
    capture = redact_input_paths(std::move(capture), input_paths(args));
    EXPECT_EQ(capture.head.at(0), "[matroska @ 0x55d] …/a.mkv: bad header in …/a.mkv.extra");
    EXPECT_EQ(strip_ffmpeg_log_prefix(capture), "…/a.mkv: bad header in …/a.mkv.extra");

    StderrCapture many;
    for (int i = 1; i <= 35; ++i) many.add_line("  line " + std::to_string(i) + "  ");
    many.add_line("   ");
    const auto lines = stderr_tail_lines(many);
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[9], "line 10");
    EXPECT_EQ(lines[10], "(5 more)");
    EXPECT_EQ(lines[11], "line 16");
    EXPECT_EQ(lines[30], "line 35");

    // Only a prefix with an address, such as "[matroska @ 0x55d]", is removed. This label says
    // which output the message is about, so it stays. An empty capture gives no line at all.
    StderrCapture labelled;
    labelled.add_line("[out#0/matroska] nothing written");
    EXPECT_EQ(strip_ffmpeg_log_prefix(labelled), "[out#0/matroska] nothing written");
    EXPECT_EQ(strip_ffmpeg_log_prefix(StderrCapture{}), std::nullopt);
}

TEST(EncodeRunHelpers, names_extensions_and_labels) {
    EXPECT_EQ(support::file_display_name("/media/films/film.mkv"), "…/film.mkv");
    // A path that ends in no real file name, the root or "..", shows the ellipsis alone.
    EXPECT_EQ(support::file_display_name("/"), "…");
    EXPECT_EQ(support::file_display_name("/media/.."), "…");
    for (const char* yes : {"/a/b.MKV", "c.webm", "d.mka"}) EXPECT_TRUE(media::is_matroska_path(yes)) << yes;
    // ".mkv" as a complete name is a hidden file without an extension, so it doesn't count as
    // Matroska; neither does a plain "mkv" without the dot.
    for (const char* no : {"/a/b.mp4", "/a/.mkv", "/a/mkv", ".."}) EXPECT_FALSE(media::is_matroska_path(no)) << no;
    // The compatibility number is shown only when it isn't zero: {8, 1} reads 8.1, {5, 0} reads 5.
    EXPECT_EQ(dolby_vision_label({8, 1}), "Dolby Vision 8.1");
    EXPECT_EQ(dolby_vision_label({5, 0}), "Dolby Vision 5");
    // The number is far above the highest process id Linux hands out, so the call must report an
    // error and can't touch a real process.
    EXPECT_FALSE(resume_process(0x7ffffff0).has_value());
}

// ---- HDR and Dolby Vision ----

TEST(HdrPlan, side_data_removal_names_only_the_types_this_ffmpeg_knows) {
    // Asks the installed ffmpeg which side data types it knows, so the checks below follow the
    // build in use instead of a fixed list.
    const auto& known = known_side_data_types(tools::tool_paths());
    ASSERT_TRUE(known.contains("MASTERING_DISPLAY_METADATA"));
    EXPECT_TRUE(known.contains("CONTENT_LIGHT_LEVEL"));
    const auto filters = strip_hdr_side_data_filters(known);
    ASSERT_FALSE(filters.empty());
    EXPECT_EQ(filters.front(), "sidedata=mode=delete:type=MASTERING_DISPLAY_METADATA");
    // The type name is what follows the last "=" in the filter. It has to be one the probe
    // reported, because ffmpeg rejects a chain that names an unknown type.
    for (const auto& filter : filters) {
        EXPECT_TRUE(known.contains(filter.substr(filter.rfind('=') + 1))) << filter;
    }
    // Every named type really runs on this ffmpeg.
    std::string chain = "format=yuv420p";
    for (const auto& filter : filters) chain += "," + filter;
    EXPECT_TRUE(runs::run_ffmpeg({"-f", "lavfi", "-i", "color=s=64x64:d=0.1", "-vf", chain, "-f", "null", "-"}).ok);
    // With a made-up set, the result depends on the argument alone: the known Dolby Vision type
    // gives its filter and "OTHER" gives none.
    EXPECT_EQ(strip_hdr_side_data_filters({"DOVI_METADATA", "OTHER"}), Args{"sidedata=mode=delete:type=DOVI_METADATA"});
}

TEST(HdrPlan, decisions_for_hdr_and_dolby_vision_sources) {
    // The two tool sets below are written by hand and differ only in `libplacebo`. The decisions
    // can then be tested for a machine with a usable graphics card and one without, whatever this
    // machine has.
    const std::set<std::string> all = {"MASTERING_DISPLAY_METADATA", "CONTENT_LIGHT_LEVEL", "DYNAMIC_HDR_PLUS",
                                       "DYNAMIC_HDR_VIVID",          "DOVI_METADATA",       "DOVI_RPU_BUFFER"};
    const BitDepth ten = BitDepth::Ten;
    const BitDepth eight = BitDepth::Eight;
    const HdrConversionTools processor{.libplacebo = false, .side_data_types = all};
    const HdrConversionTools card{.libplacebo = true, .side_data_types = all};

    const auto hdr10 = video_with("smpte2084");
    // Ten bits can carry HDR10 as it is, so the plan equals an empty one: no filters and no
    // message.
    EXPECT_EQ(*plan_hdr_with(&hdr10, ten, processor), HdrPlan{});
    auto cpu = *plan_hdr_with(&hdr10, eight, processor);
    // Twelve entries: six conversion filters at 0 to 5, then one deletion for each of the six side
    // data types. Index 6 is where the deletions start. They follow the conversion, so the HDR
    // data is removed from a picture that is already SDR.
    ASSERT_EQ(cpu.tail_filters.size(), 12u);
    EXPECT_EQ(cpu.tail_filters[0], "zscale=tin=smpte2084:t=linear:npl=100");
    EXPECT_EQ(cpu.tail_filters[6], "sidedata=mode=delete:type=MASTERING_DISPLAY_METADATA");
    EXPECT_FALSE(cpu.on_vulkan);
    EXPECT_EQ(cpu.message,
              "This video is HDR10. 8-bit video can't carry HDR, so it's converted to standard dynamic "
              "range (SDR) as it's encoded, and looks right on any screen. Set Bit depth to 10 to keep "
              "HDR10.");

    const auto hlg = video_with("arib-std-b67");
    // The graphics card path needs fewer steps, 4 + 6 = 10, with libplacebo second. `on_vulkan`
    // has to be set along with it, since the filters need a device.
    auto gpu = *plan_hdr_with(&hlg, eight, card);
    EXPECT_EQ(gpu.tail_filters.size(), 10u);
    EXPECT_EQ(gpu.tail_filters[1],
              "libplacebo=colorspace=bt709:color_primaries=bt709:color_trc=bt709:range=tv:"
              "format=yuv420p");
    EXPECT_TRUE(gpu.on_vulkan);
    EXPECT_NE(gpu.message->find("This video is HLG."), std::string::npos);

    // The 1 in {8, 1} says that the base layer is HDR10. At ten bits nothing has to be converted,
    // so the plan only explains what is lost.
    const auto p81 = video_with("", media::DoviConfig{8, 1});
    EXPECT_EQ(plan_hdr_with(&p81, ten, processor)->message,
              "This video is Dolby Vision 8.1. Re-encoding keeps its HDR10 picture, which is what players without "
              "Dolby Vision show, but not the Dolby Vision itself. Choose Passthrough to keep it.");
    // Compatibility 2 means an SDR base layer. Eight bits are enough for that, and tone mapping it
    // would spoil a correct picture, so the filter list stays empty.
    const auto p82 = video_with("", media::DoviConfig{8, 2});
    const auto sdr_base = *plan_hdr_with(&p82, eight, processor);
    EXPECT_TRUE(sdr_base.tail_filters.empty());
    EXPECT_NE(sdr_base.message->find("keeps its SDR picture"), std::string::npos);

    const auto p7 = video_with("", media::DoviConfig{7, 6});
    const auto p7_plan = *plan_hdr_with(&p7, eight, processor);
    // The track names no transfer, yet the conversion starts from PQ: the base layer of profile 7
    // is HDR10, and the profile decides this.
    EXPECT_EQ(p7_plan.tail_filters.front(), "zscale=tin=smpte2084:t=linear:npl=100");
    EXPECT_NE(p7_plan.message->find("This video is Dolby Vision 7. 8-bit"), std::string::npos);
    EXPECT_NE(p7_plan.message->find("neither HDR10 nor the Dolby Vision"), std::string::npos);

    // Compatibility 0 means there is no base layer an ordinary player could show. Without a
    // graphics card this is an error rather than a warning, because an encode would have wrong
    // colours.
    const auto p5 = video_with("", media::DoviConfig{5, 0});
    const std::string refusal =
        "This video is Dolby Vision 5, whose colours only look right on a Dolby Vision player. Re-encoding it needs a "
        "graphics card ffmpeg can use through Vulkan, to convert it to HDR10, and none was found. Choose Passthrough "
        "to keep the video as it is.";
    EXPECT_EQ(plan_hdr_with(&p5, ten, processor).error(), refusal);
    // The same words are available before a job is built, and copying the video lifts the refusal
    // because the picture isn't decoded.
    EXPECT_EQ(dolby_vision_blocker_with({p5}, VideoEncoder::X265, processor), refusal);
    EXPECT_EQ(dolby_vision_blocker_with({p5}, VideoEncoder::Copy, processor), std::nullopt);
    const auto p5_gpu = *plan_hdr_with(&p5, ten, card);
    // The conversion goes to the front of the chain, unlike the tone mapping above. Cropping,
    // scaling and other filters then work on a picture with proper colours.
    EXPECT_EQ(p5_gpu.front_filters, libplacebo_filters(ToneTarget::Hdr10));
    EXPECT_NE(p5_gpu.message->find("converted to HDR10"), std::string::npos);
    // A profile without special handling and with compatibility 0 is refused as well, instead of
    // being encoded as if it were ordinary video.
    const auto p9 = video_with("", media::DoviConfig{9, 0});
    EXPECT_FALSE(plan_hdr_with(&p9, ten, processor).has_value());
    // No hardware Vulkan device here: the probe says so, and the refusal comes
    // from the real probe as well.
    EXPECT_FALSE(libplacebo_available(tools::tool_paths()));
    EXPECT_EQ(plan_hdr(&p5, ten, tools::tool_paths()).error(), refusal);

    // Codec and container names are compared without regard to case. Matroska needs the tag, MP4
    // needs the relaxed standard setting, and WebM or a track without Dolby Vision gets no
    // arguments.
    EXPECT_EQ(media::dolby_vision_mux_args(true, "HEVC", "MKV"), (Args{"-tag:v:0", "hvc1"}));
    EXPECT_EQ(media::dolby_vision_mux_args(true, "hevc", "mp4"), (Args{"-strict", "unofficial"}));
    EXPECT_TRUE(media::dolby_vision_mux_args(true, "hevc", "webm").empty());
    EXPECT_TRUE(media::dolby_vision_mux_args(false, "hevc", "mkv").empty());
    // Takes the answer as ffprobe prints it, with a trailing comma and line break. Formats that
    // can't be used directly are replaced by a 4:2:0 one: the deeper grey goes to ten bits, NV21
    // and a blank answer to eight.
    EXPECT_EQ(upload_format_for("yuv420p10le,\n"), "yuv420p10le");
    EXPECT_EQ(upload_format_for("gray16le"), "yuv420p10le");
    EXPECT_EQ(upload_format_for("nv21"), "yuv420p");
    EXPECT_EQ(upload_format_for(" "), "yuv420p");
}

// ---- Subtitle plan ----

TEST(SubtitlePlan, kept_burnt_in_and_default_tracks) {
    EncodeSettings s;
    std::vector<media::TrackAnalysis> tracks = {
        subtitle_entry(2, "subrip", "eng"), subtitle_entry(3, "subrip", "fre", media::SubtitleKind::ForeignLanguage),
        subtitle_entry(4, "hdmv_pgs_subtitle", "ger", media::SubtitleKind::Sdh, true)};
    // Track 2 is marked for removal but still waiting for a decision. It must neither be dropped
    // nor be burnt in, so "first" moves on to track 3. Tracks 2 and 4 remain, which makes two
    // kept.
    tracks[0].remove = true;
    tracks[0].pending = true;
    s.sub_burn_in = "first";
    auto plan = plan_subtitles(tracks, s, read_encode_options(s));
    ASSERT_TRUE(plan.burn_in.has_value());
    EXPECT_EQ(subtitle_of(plan.burn_in->get())->track_index, 3);  // the pending track is never burnt in
    ASSERT_EQ(plan.kept.size(), 2u);

    // A copied video can't have text drawn on it, so no track is used up by the burn-in and the
    // three stay as tracks.
    s.encoder = "copy";
    EXPECT_EQ(plan_subtitles(tracks, s, read_encode_options(s)).kept.size(), 3u);
    s.encoder = "x264";
    // "foreign" picks track 3 by its kind. With forced tracks only, neither the pending track nor
    // the SDH one stays, so the kept list is empty while the burn-in remains.
    s.sub_burn_in = "foreign";
    s.sub_forced_only = true;
    plan = plan_subtitles(tracks, s, read_encode_options(s));
    EXPECT_TRUE(plan.kept.empty());
    EXPECT_EQ(subtitle_of(plan.burn_in->get())->track_index, 3);

    // MP4 becomes MKV for a kept picture track, not for a burnt-in one.
    EncodeSettings mp4;
    mp4.container = "mp4";
    const std::vector<media::TrackAnalysis> pgs = {
        subtitle_entry(4, "hdmv_pgs_subtitle", "ger", media::SubtitleKind::Full, true)};
    // Returns changed settings together with a note for the user; the settings passed in keep
    // "mp4", which the next checks reuse.
    auto resolved = resolve_output_container(mp4, pgs, {});
    EXPECT_EQ(resolved.settings.container, "mkv");
    EXPECT_NE(resolved.note->find("Written as MKV"), std::string::npos);
    mp4.sub_burn_in = "first";
    EXPECT_EQ(resolve_output_container(mp4, pgs, {}).settings.container, "mp4");
    mp4.sub_burn_in = "none";
    // An attached VobSub counts as pictures only where its .idx has its .sub.
    qb::test::TempDir vobsub;
    const std::string idx = (vobsub.path() / "b.idx").string();
    std::ofstream(idx) << "# VobSub index file, v7\n";
    EXPECT_EQ(resolve_output_container(mp4, {}, {{idx, "", "eng", {}, 0}}).settings.container, "mp4");
    // An empty file is enough here: what changes the answer is that the .sub exists beside the
    // .idx.
    std::ofstream(vobsub.path() / "b.sub") << "";
    EXPECT_EQ(resolve_output_container(mp4, {}, {{idx, "", "eng", {}, 0}}).settings.container, "mkv");

    std::vector<media::TrackAnalysis> langs = {subtitle_entry(2, "subrip", "fre"), subtitle_entry(3, "subrip", "eng")};
    // The French track is the source's default and the English one is the preferred language, so
    // the two rules give different results. Preferred "eng" marks the second track. "spa" matches
    // neither track, so the existing default is used. None clears both.
    langs[0].flags.is_default = true;
    const std::vector<TrackRef> kept(langs.begin(), langs.end());
    EXPECT_EQ(subtitle_default_flags(kept, {}, DefaultSubtitle::Preferred, "eng"), (std::vector<bool>{false, true}));
    EXPECT_EQ(subtitle_default_flags(kept, {}, DefaultSubtitle::Preferred, "spa"), (std::vector<bool>{true, false}));
    EXPECT_EQ(subtitle_default_flags(kept, {}, DefaultSubtitle::None, "eng"), (std::vector<bool>{false, false}));
    langs[0].pending = true;
    const std::vector<TrackRef> kept2(langs.begin(), langs.end());
    // Two tracks go in but one flag comes out. A pending track has no entry, so the list is
    // counted over decided tracks only, and this `true` belongs to the English one.
    EXPECT_EQ(subtitle_default_flags(kept2, {}, DefaultSubtitle::FirstKept, "eng"), (std::vector<bool>{true}));
}

// ---- Pass arguments ----

TEST(PassArgs, groups_offsets_audio_filters_and_passes) {
    // Three decimals, with the sign kept: -250 ms gives "-0.250". A subtitle may start earlier
    // than the film, so the offset isn't held at zero as it is for a comparison picture.
    EXPECT_EQ(offset_seconds(1500), "1.500");
    EXPECT_EQ(offset_seconds(-250), "-0.250");
    EXPECT_EQ(offset_seconds(0), "0.000");

    std::vector<media::TrackAnalysis> tracks = {audio_entry(1, "aac", 2), audio_entry(2, "ac3", 6),
                                                subtitle_entry(3, "subrip", "eng")};
    tracks[0].pending = true;
    // Filled in by hand instead of through `build_encode_job`, so that single arguments can be
    // traced to single fields. `options` is read from the settings once and doesn't follow later
    // changes to them.
    EncodePlan plan;
    plan.ffmpeg_path = "ffmpeg";
    plan.source_path = "/in.mkv";
    plan.video_args = {"-c:v", "libx265", "-preset", "medium", "-b:v", "900k", "-x265-params", "aq-mode=2"};
    plan.settings.encoder = "x265";
    plan.settings.fps = "25";
    plan.settings.fps_mode = "vfr";
    plan.options = read_encode_options(plan.settings);
    plan.audio_tracks = {tracks[0], tracks[1]};
    AudioTrackPlan encoded;
    encoded.encoder = "opus";
    encoded.bitrate = "96";
    encoded.gain = "-2.5";
    encoded.drc = "0.25";
    // Matches `audio_tracks` by position. The default plan copies the first track, and the second
    // is encoded to Opus.
    plan.audio_plans = {AudioTrackPlan{}, encoded};
    plan.subtitle_tracks = {tracks[2]};
    plan.subtitle_codec = "copy";
    // The film is opened a second time because "-itsoffset" shifts a whole input. The subtitle is
    // then mapped as 1:3, from the shifted copy, and the video as 0:v:0 from the unshifted one.
    plan.extra_subtitle_inputs = {{"/in.mkv", "3", 3, 1500}};
    plan.subtitle_default_flags = {true};

    const auto single = ffmpeg_pass_args(plan, PassRole::Only, "/out.mkv");
    EXPECT_TRUE(contains(single, {"-i", "/in.mkv", "-itsoffset", "1.500", "-i", "/in.mkv", "-map", "0:v:0"}));
    // A variable frame rate turns 25 into an upper limit instead of a fixed rate.
    EXPECT_TRUE(contains(single, {"-fpsmax", "25"}));
    // Per-stream options carry the output position, so the Opus settings use ":1". The DRC of 0.25
    // comes out as a ratio of 1.0, the lowest the compressor accepts and one that changes nothing.
    EXPECT_TRUE(contains(single, {"-c:a:0", "copy", "-c:a:1", "libopus", "-b:a:1", "96k", "-filter:a:1",
                                  "volume=-2.5dB,acompressor=ratio=1.0"}));
    EXPECT_FALSE(contains(single, {"-metadata:s:a:0"}));  // pending
    // An empty title is written on purpose: ffmpeg copies a stream's tags by default, so leaving
    // the argument out would keep the source's title.
    EXPECT_TRUE(contains(single, {"-metadata:s:a:1", "title="}));
    EXPECT_TRUE(contains(single, {"-map", "1:3", "-c:s", "copy"}));
    EXPECT_TRUE(contains(single, {"-disposition:s:0", "default"}));
    EXPECT_TRUE(contains(
        single, {"-map", "0:t?", "-c:t", "copy", "-map_chapters", "0", "-avoid_negative_ts", "make_zero", "/out.mkv"}));

    plan.settings.two_pass = true;
    plan.settings.turbo_first = true;
    // The same log prefix goes into both passes, as the second reads what the first wrote. x265
    // takes its statistics file through its own parameters, so the pass number and path are put in
    // front of the user's "aq-mode=2". "slow-firstpass=0" comes from the turbo setting and appears
    // in the first pass only.
    const auto first = insert_passlogfile("/tmp/log", ffmpeg_pass_args(plan, PassRole::FirstOfTwo, "/dev/null"));
    const auto second = insert_passlogfile("/tmp/log", ffmpeg_pass_args(plan, PassRole::SecondOfTwo, "/out.mkv"));
    EXPECT_TRUE(contains(first, {"-x265-params", "slow-firstpass=0:pass=1:stats=/tmp/log-0.log:aq-mode=2"}));
    EXPECT_TRUE(contains(second, {"-x265-params", "pass=2:stats=/tmp/log-0.log:aq-mode=2"}));
    // The first pass only gathers statistics, so it leaves out audio and subtitles and writes to
    // the null format.
    EXPECT_TRUE(contains(first, {"-an", "-sn", "-passlogfile", "/tmp/log", "-pass", "1", "-f", "null", "/dev/null"}));
    EXPECT_EQ(first.back(), "/dev/null");
    EXPECT_TRUE(contains(second, {"-passlogfile", "/tmp/log", "-pass", "2", "-map", "0:1"}));

    plan.settings.encoder = "svtav1";
    // The parsed options have to be changed by hand together with the settings, since they were
    // read before this point.
    plan.options.encoder = VideoEncoder::SvtAv1;
    plan.video_args = {"-c:v", "libsvtav1"};
    const auto av1 = insert_passlogfile("/tmp/log", ffmpeg_pass_args(plan, PassRole::FirstOfTwo, "/dev/null"));
    EXPECT_TRUE(contains(av1, {"-an", "-sn", "-passlogfile", "/tmp/log", "-pass", "1", "-f", "null", "/dev/null"}));

    plan.audio_tracks.clear();
    plan.audio_plans.clear();
    plan.subtitle_tracks.clear();
    plan.settings.container = "webm";
    plan.options.container = Container::Webm;
    plan.settings.two_pass = false;
    // With no tracks left, audio and subtitles are switched off explicitly, otherwise ffmpeg would
    // choose streams by itself. WebM also gets no attachments.
    const auto bare = ffmpeg_pass_args(plan, PassRole::Only, "/out.webm");
    EXPECT_TRUE(contains(bare, {"-an", "-sn", "-map_chapters"}));
    EXPECT_FALSE(contains(bare, {"-map", "0:t?"}));
}

// The application runs under the user's locale, which may write decimals
// with a comma; what ffprobe answers and what the settings hold are written
// with a point either way.
TEST(PassArgs, a_track_waiting_for_a_decision_gets_only_what_the_user_set_on_it) {
    // `own` lists what the user changed; the values themselves come from the plan on the track.
    // The same expectations cover an audio and a subtitle track, so both follow one rule.
    struct Case {
        const char* what;
        media::OwnEdits own;
        Args expected;  // the arguments for audio stream 0 and subtitle stream 0
    };
    // clang-format off
    const Case cases[] = {
        {"nothing set",        {},                                             {}},
        {"a name",             {.name = true},                                 {"-metadata:s:a:0", "title=Mine", "-metadata:s:s:0", "title=Mine"}},
        {"a language",         {.language = true},                             {"-metadata:s:a:0", "language=ger", "-metadata:s:s:0", "language=ger"}},
        {"forced and default", {.flags = {.is_default = true, .forced = true}}, {"-disposition:a:0", "+forced-default", "-disposition:s:0", "+forced-default"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<media::TrackAnalysis> tracks = {audio_entry(1, "aac", 2), subtitle_entry(2, "subrip", "eng")};
        for (auto& track : tracks) {
            // The plan suggests all of this; the user took only `own`.
            track.planned_name = "Mine";
            track.planned_language = "ger";
            // The plan says forced and not default. In the last case the user owns both flags, so
            // both are written from these values: "+forced" adds one and "-default" takes the
            // other away. In the other cases no disposition is written and the source's own flags
            // stay.
            track.flags = {.forced = true};
            track.pending = true;
            track.own_edits = c.own;
        }
        EncodePlan plan;
        plan.ffmpeg_path = "ffmpeg";
        plan.source_path = "/in.mkv";
        plan.video_args = {"-c:v", "libx264"};
        plan.options = read_encode_options(plan.settings);
        plan.audio_tracks = {tracks[0]};
        plan.audio_plans = {AudioTrackPlan{}};
        plan.subtitle_tracks = {tracks[1]};
        // Empty because a pending subtitle has no entry in this list, as the subtitle plan tests
        // show.
        plan.subtitle_default_flags = {};
        const auto args = ffmpeg_pass_args(plan, PassRole::Only, "/out.mkv");
        Args written;
        // Collects only stream tags and dispositions, each with its value, and compares the
        // complete result. An extra argument fails the test as surely as a missing one. The limit
        // keeps args[i + 1] in range.
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i].starts_with("-metadata:s:") || args[i].starts_with("-disposition:")) {
                written.insert(written.end(), {args[i], args[i + 1]});
            }
        }
        EXPECT_EQ(written, c.expected);
    }
}

TEST(PassArgs, numbers_are_read_with_a_decimal_point_under_a_decimal_comma_locale) {
    qb::test::TempDir locales;
    // Builds a locale with a decimal comma in a temporary folder, so the test doesn't depend on
    // which locales are installed. glibc finds it through LOCPATH, which must be set before
    // `setlocale` is called.
    const auto made = tools::run_tool_output(
        {.program = "/usr/bin/localedef", .args = {"-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()}});
    QB_REQUIRE(made && made->exit_code == 0, "localedef and the de_DE locale source (Debian package locales)");
    // Copied into a string, because a later `setlocale` call may overwrite the text this pointer
    // refers to. The old LOCPATH is copied below for the same reason.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const char* old_path = std::getenv("LOCPATH");
    const std::string kept_path = old_path ? old_path : "";
    setenv("LOCPATH", locales.path().c_str(), 1);
    const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // Locale and environment belong to the whole process, so later tests would inherit them. No
    // check between the switch and the call of `restore` may leave the function early; the check
    // of the decimal point is therefore an EXPECT.
    const auto restore = [&] {
        std::setlocale(LC_NUMERIC, before.c_str());
        if (old_path) {
            setenv("LOCPATH", kept_path.c_str(), 1);
        } else {
            unsetenv("LOCPATH");
        }
    };
    if (!comma) {
        restore();
        FAIL() << "the generated de_DE.UTF-8 locale could not be set";
    }
    // Shows that the comma is really in force; without this, the test could pass under the
    // ordinary locale.
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");

    std::vector<media::TrackAnalysis> tracks = {audio_entry(1, "ac3", 6)};
    EncodePlan plan;
    plan.ffmpeg_path = "ffmpeg";
    plan.source_path = "/in.mkv";
    plan.video_args = {"-c:v", "libx264"};
    plan.options = read_encode_options(plan.settings);
    plan.audio_tracks = {tracks[0]};
    AudioTrackPlan encoded;
    encoded.encoder = "aac";
    encoded.gain = "2.5";
    encoded.drc = "1.5";
    plan.audio_plans = {encoded};
    // Both ways of reading numbers run while the comma is active: the track's gain and DRC, and a
    // start time as ffprobe prints it. A reader that follows the locale would stop at the point
    // and take "0.080000" as 0 instead of 80 ms.
    const auto args = ffmpeg_pass_args(plan, PassRole::Only, "/out.mkv");
    const auto start = start_time_ms("0.080000\n");
    restore();

    // Checks writing as well as reading: the gain has to be printed with a point, because a comma
    // separates filters in a chain. The DRC of 1.5 gives a ratio of 3.0.
    EXPECT_TRUE(contains(args, {"-filter:a:0", "volume=2.5dB,acompressor=ratio=3.0"}));
    EXPECT_EQ(start, 80);
}

// ---- Whole jobs ----

struct JobRun {
    // The job is kept along with its result, so a test can compare what was planned (passes,
    // warnings, clean-up paths) with what ffprobe found in the output.
    EncodeJob job;
    fs::path output;
    nlohmann::json probed;
};

// Gives the tracks as they are before the user changes anything: kept and decided, audio first and
// then subtitles. A subtitle's own name is carried over as the planned one.
std::vector<media::TrackAnalysis> analyses_of(const media::ProbedFile& file) {
    std::vector<media::TrackAnalysis> tracks;
    for (const auto& audio : file.audio_tracks) tracks.push_back(media::TrackAnalysis{audio});
    for (const auto& sub : file.subtitle_tracks) {
        media::TrackAnalysis entry{sub};
        entry.planned_name = sub.name;
        tracks.push_back(entry);
    }
    return tracks;
}

// Runs complete jobs against the real ffmpeg. A test changes its settings and calls `run` once per
// encode, and the temporary folder keeps the outputs until that test ends, so two results can be
// compared.
class EncodeJobRuns : public ::testing::Test {
protected:
    qb::test::TempDir dir;

    // Throws instead of using ASSERT, which can't be used in a function that returns a value.
    // gtest reports the exception as a failure of the test.
    media::ProbedFile probe_of(const fs::path& source) {
        auto probed = media::probe_media_file(source.string());
        if (!probed) throw std::runtime_error(probed.error());
        return *probed;
    }

    // Builds, prepares, runs every pass and cleans up, as the queue does.
    JobRun run(const fs::path& source, const EncodeSettings& settings, const std::string& name,
               std::vector<media::TrackAnalysis> tracks = {}, bool use_probe_tracks = true) {
        const auto file = probe_of(source);
        // The probed tracks replace the argument unless the caller says otherwise; edited tracks
        // need `use_probe_tracks` set to false to take effect.
        if (use_probe_tracks) tracks = analyses_of(file);
        // The container is part of the name, so the same `name` can be used twice in one test only
        // with different containers.
        const fs::path output = dir.path() / (name + "." + settings.container);
        const std::vector<ExternalSubtitleFile> none;
        auto built = build_encode_job(
            {file, tracks, none, settings, output.string(), "eng", std::nullopt, tools::tool_paths(), std::nullopt});
        if (!built) throw std::runtime_error(built.error());
        JobRun result{*built, output, {}};
        // Has to come before the passes, which read the subtitle files prepared here.
        const auto prepared = prepare_subtitle_files(result.job, tools::tool_paths());
        EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error());
        for (const auto& pass : result.job.passes) {
            // A pass is a full command line: its first entry is the program and the rest are its
            // arguments. The options inserted at the front keep ffmpeg from reading standard input
            // and limit its output to errors.
            tools::ToolCommand command{pass.front(), {pass.begin() + 1, pass.end()}, {}, {}, {}};
            command.args.insert(command.args.begin(), {"-nostdin", "-v", "error"});
            const auto out = tools::run_tool_output(command);
            EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->stderr_bytes : out.error());
        }
        for (const auto& path : result.job.cleanup_paths) {
            // Shows that the job predicted the log's name correctly. If ffmpeg wrote its
            // statistics elsewhere, the clean-up would find nothing to remove and the real file
            // would stay behind.
            if (path.ends_with(".log")) {
                EXPECT_TRUE(fs::exists(path)) << path;
            }
        }
        remove_cleanup_paths(result.job);
        for (const auto& path : result.job.cleanup_paths) EXPECT_FALSE(fs::exists(path)) << path;
        // Probed after the clean-up, which also shows that the output itself isn't among the
        // removed paths.
        result.probed = runs::probe(output);
        return result;
    }
};

std::size_t streams_of(const nlohmann::json& probed, const std::string& type) {
    std::size_t n = 0;
    // The comparison counts as 1 or 0 in the sum; a stream without a type counts as none.
    for (const auto& stream : probed["streams"]) n += stream.value("codec_type", "") == type;
    return n;
}

TEST_F(EncodeJobRuns, x264_x265_and_svtav1_in_one_and_two_passes) {
    EncodeSettings s;
    s.vpreset = "ultrafast";
    s.crop_mode = "none";
    auto one = run(runs::clip_8bit(), s, "x264-one");
    EXPECT_EQ(one.job.passes.size(), 1u);
    EXPECT_EQ(runs::first_stream(one.probed, "video")["codec_name"], "h264");

    // Asking for two passes at constant quality isn't an error: the job falls back to one and says
    // why. The bitrate mode set further down is what makes the second pass real.
    s.two_pass = true;
    auto crf_two = run(runs::clip_8bit(), s, "x264-crf-two");
    EXPECT_EQ(crf_two.job.passes.size(), 1u);
    EXPECT_NE(std::ranges::find(crf_two.job.warnings,
                                "Two passes only help an average bit rate, so this "
                                "constant-quality encode runs in one pass."),
              crf_two.job.warnings.end());

    s.quality_mode = "bitrate";
    s.bitrate = 300;
    auto two = run(runs::clip_8bit(), s, "x264-two");
    ASSERT_EQ(two.job.passes.size(), 2u);
    EXPECT_EQ(two.job.passes[0].back(), "/dev/null");
    EXPECT_EQ(runs::first_stream(two.probed, "video")["codec_name"], "h264");

    s.encoder = "x265";
    s.bit_depth = "10";
    // Also exercises the short first pass with the real encoder, whose second pass must accept the
    // statistics it leaves.
    s.turbo_first = true;
    auto x265 = run(runs::clip_8bit(), s, "x265-two");
    ASSERT_EQ(x265.job.passes.size(), 2u);
    // x265 writes a second statistics file next to the log. It has to be on the clean-up list too,
    // or it would stay in the temporary folder.
    EXPECT_TRUE(
        std::ranges::any_of(x265.job.cleanup_paths, [](const std::string& p) { return p.ends_with(".cutree"); }));
    const auto video = runs::first_stream(x265.probed, "video");
    EXPECT_EQ(video["codec_name"], "hevc");
    EXPECT_EQ(video["pix_fmt"], "yuv420p10le");

    // Two builds never share a log prefix.
    const auto file = probe_of(runs::clip_8bit());
    const std::vector<media::TrackAnalysis> none;
    const std::vector<ExternalSubtitleFile> no_files;
    const EncodeJobInputs inputs{file,        none, no_files, s, "/o.mkv", "eng", std::nullopt, tools::tool_paths(),
                                 std::nullopt};
    // The inputs are identical, so a name derived from them alone would be the same twice. Two
    // jobs sharing a log would overwrite each other's statistics. Nothing is encoded here;
    // building the jobs is enough.
    EXPECT_NE(build_encode_job(inputs)->cleanup_paths.front(), build_encode_job(inputs)->cleanup_paths.front());

    // The settings still ask for two passes at a bitrate, so the single pass below is due to the
    // encoder and not to the mode.
    s.encoder = "svtav1";
    s.vpreset = "veryfast";
    auto av1 = run(runs::clip_8bit(), s, "av1");
    EXPECT_EQ(av1.job.passes.size(), 1u);
    EXPECT_NE(std::ranges::find(av1.job.warnings,
                                "AV1 (SVT-AV1) can't run two passes through ffmpeg, so this encode runs in one pass."),
              av1.job.warnings.end());
    EXPECT_EQ(runs::first_stream(av1.probed, "video")["codec_name"], "av1");
}

fs::path hdr10_source() {
    // The HDR10 signal is given twice: in the x265 parameters, which write it into the video
    // stream, and as colour options for ffmpeg. The mastering display data is needed so that the
    // test can see it disappear.
    return qb::test::ffmpeg_fixture(
        "job-hdr10.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=1", "-c:v", "libx265", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p10le", "-x265-params",
         "log-level=error:hdr10=1:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:"
         "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400",
         "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"});
}

std::string first_frame_side_data(const fs::path& file) {
    // "%+#1" limits reading to the start of the file, and the frame is asked for because this data
    // can belong to a frame instead of the stream. The JSON is returned as text and searched for a
    // name.
    const auto out =
        tools::run_tool_output({*tools::tool_paths().ffprobe,
                                {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1", "-show_frames",
                                 "-show_entries", "frame=side_data_list", "-of", "json", file.string()},
                                {},
                                {},
                                {}});
    return out ? out->stdout_bytes : std::string();
}

TEST_F(EncodeJobRuns, hdr10_is_tone_mapped_for_8_bit_and_kept_at_10_bit) {
    // Confirms that the source carries the data and that the search finds it. Only then does its
    // absence from the converted file prove anything.
    ASSERT_NE(first_frame_side_data(hdr10_source()).find("Mastering display"), std::string::npos);
    EncodeSettings s;
    s.vpreset = "ultrafast";
    s.crop_mode = "none";
    // Bit depth is left at its default, which gives an 8-bit stream and so calls for the
    // conversion. Pixel format, transfer and side data are checked separately, because leftover
    // HDR data would make a player treat the SDR picture as HDR.
    auto sdr = run(hdr10_source(), s, "sdr");
    EXPECT_NE(std::ranges::find_if(sdr.job.warnings,
                                   [](const std::string& w) { return w.starts_with("This video is HDR10. 8-bit"); }),
              sdr.job.warnings.end());
    const auto video = runs::first_stream(sdr.probed, "video");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video.value("color_transfer", ""), "bt709");
    EXPECT_EQ(first_frame_side_data(sdr.output).find("Mastering display"), std::string::npos);

    s.encoder = "x265";
    s.bit_depth = "10";
    auto kept = run(hdr10_source(), s, "hdr10");
    // Keeping HDR10 at ten bits loses nothing, so the user isn't told anything.
    EXPECT_TRUE(kept.job.warnings.empty());
    const auto hdr = runs::first_stream(kept.probed, "video");
    EXPECT_EQ(hdr["pix_fmt"], "yuv420p10le");
    EXPECT_EQ(hdr.value("color_transfer", ""), "smpte2084");
}

TEST_F(EncodeJobRuns, audio_and_text_subtitles_are_copied_or_encoded) {
    EncodeSettings s;
    s.vpreset = "ultrafast";
    s.crop_mode = "none";
    auto mkv = run(qb::test::ffmpeg_tagged_mkv(), s, "tagged");
    EXPECT_EQ(streams_of(mkv.probed, "audio"), 3u);
    EXPECT_EQ(runs::first_stream(mkv.probed, "subtitle")["codec_name"], "subrip");

    // MP4 can't hold SubRip, so the text track is converted to MP4's own timed text, while the
    // number of audio tracks stays at three.
    s.container = "mp4";
    auto mp4 = run(qb::test::ffmpeg_tagged_mkv(), s, "tagged");
    EXPECT_EQ(streams_of(mp4.probed, "audio"), 3u);
    EXPECT_EQ(runs::first_stream(mp4.probed, "subtitle")["codec_name"], "mov_text");

    // MP4 timed text into Matroska becomes SRT.
    s.container = "mkv";
    auto from_mp4 = run(qb::test::mov_text_first_mp4(), s, "from-mp4");
    EXPECT_EQ(runs::first_stream(from_mp4.probed, "subtitle")["codec_name"], "subrip");
    EXPECT_EQ(runs::first_stream(from_mp4.probed, "audio")["codec_name"], "aac");
}

TEST_F(EncodeJobRuns, picture_subtitles_are_kept_in_mkv_and_turn_mp4_into_mkv) {
    EncodeSettings s;
    s.vpreset = "ultrafast";
    s.crop_mode = "none";
    auto kept = run(qb::test::pgs_mkv(), s, "pgs");
    EXPECT_EQ(runs::first_stream(kept.probed, "subtitle")["codec_name"], "hdmv_pgs_subtitle");

    EncodeSettings mp4 = s;
    mp4.container = "mp4";
    const auto file = probe_of(qb::test::pgs_mkv());
    const auto tracks = analyses_of(file);
    // Switching the container is a separate step for the caller. `build_encode_job` doesn't do it
    // by itself: given the unresolved MP4 settings, it refuses further down.
    const auto resolved = resolve_output_container(mp4, tracks, {});
    EXPECT_EQ(resolved.settings.container, "mkv");
    auto switched = run(qb::test::pgs_mkv(), resolved.settings, "pgs-switched");
    EXPECT_EQ(streams_of(switched.probed, "subtitle"), 1u);
    const std::vector<ExternalSubtitleFile> none;
    EXPECT_EQ(
        build_encode_job({file, tracks, none, mp4, "/o.mp4", "eng", std::nullopt, tools::tool_paths(), std::nullopt})
            .error(),
        "MP4 can't hold picture-based subtitles (PGS or VobSub). Write this file as MKV, or remove those subtitles "
        "or convert them to text in Organise.");
}

// The grey picture of a file at `seconds`, as raw bytes.
std::string grey_frame(const fs::path& file, const char* seconds) {
    // One byte per pixel and no header, so two frames of the same size can be compared byte by
    // byte. If ffmpeg can't be run the result is empty.
    const auto out = tools::run_tool_output({*tools::tool_paths().ffmpeg,
                                             {"-v", "error", "-ss", seconds, "-i", file.string(), "-frames:v", "1",
                                              "-vf", "format=gray", "-f", "rawvideo", "-"},
                                             {},
                                             {},
                                             {}});
    return out ? out->stdout_bytes : std::string();
}

// How many pixels of the two files' pictures at `seconds` differ clearly:
// drawn text changes hundreds, encoding noise none.
std::size_t changed_pixels(const fs::path& a, const fs::path& b, const char* seconds) {
    const std::string x = grey_frame(a, seconds);
    const std::string y = grey_frame(b, seconds);
    // Pictures of different sizes can't be compared, so this answers 0, which fails the checks
    // that expect drawn text.
    if (x.empty() || x.size() != y.size()) return 0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Going through unsigned char matters where plain char is signed: brightness 200 would
        // read as -56, and its distance from 100 would become 156 instead of 100. The limit of 60
        // ignores small coding differences, such as 104 against 100, and counts white text on a
        // dark picture.
        changed += std::abs(static_cast<int>(static_cast<unsigned char>(x[i])) -
                            static_cast<int>(static_cast<unsigned char>(y[i]))) > 60;
    }
    return changed;
}

TEST_F(EncodeJobRuns, text_subtitles_are_burnt_in_and_picture_ones_refused) {
    EncodeSettings s;
    s.vpreset = "ultrafast";
    s.crop_mode = "none";
    // The reference has the subtitles as a track and nothing drawn, so differences from it at a
    // given moment come from the burnt-in text.
    auto plain = run(qb::test::ffmpeg_tagged_mkv(), s, "plain");
    s.sub_burn_in = "first";
    auto burnt = run(qb::test::ffmpeg_tagged_mkv(), s, "burnt");
    EXPECT_EQ(burnt.job.subtitle_preparations.size(), 1u);
    // The burnt-in track isn't kept as a track as well, or the text could appear twice.
    EXPECT_EQ(streams_of(burnt.probed, "subtitle"), 0u);
    EXPECT_GT(changed_pixels(burnt.output, plain.output, "1.6"), 50u);

    // Re-timed by 2 s: the first cue now starts at 3 s, so nothing is drawn at 1.6 s.
    const auto file = probe_of(qb::test::ffmpeg_tagged_mkv());
    auto tracks = analyses_of(file);
    for (auto& t : tracks) {
        if (auto* sub = std::get_if<media::SubtitleTrack>(&t.track)) sub->sync_offset_ms = 2000;
    }
    auto retimed = run(qb::test::ffmpeg_tagged_mkv(), s, "retimed", tracks, false);
    // The order of the steps matters: the subtitle has to be prepared as a file first, and only
    // then can its times be moved.
    ASSERT_EQ(retimed.job.subtitle_preparations.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<RetimeStep>(retimed.job.subtitle_preparations[1]));
    EXPECT_LT(changed_pixels(retimed.output, plain.output, "1.6"), 10u);
    // 3.6 s is 1.6 s plus the 2 s shift, so the same cue must be visible there. Together with the
    // check before it, this shows that the text moved rather than vanished.
    EXPECT_GT(changed_pixels(retimed.output, plain.output, "3.6"), 50u);

    const auto pgs = probe_of(qb::test::pgs_mkv());
    const auto pgs_tracks = analyses_of(pgs);
    const std::vector<ExternalSubtitleFile> none;
    // Other tests share $TMPDIR: count only what this build leaves.
    qb::test::TempDir private_temp;
    qb::test::ScopedEnv private_temp_env("TMPDIR", private_temp.path().c_str());
    const auto before = temp_files_named_quillbarrow();
    EXPECT_EQ(
        build_encode_job({pgs, pgs_tracks, none, s, "/o.mkv", "eng", std::nullopt, tools::tool_paths(), std::nullopt})
            .error(),
        "Picture-based subtitles (PGS or VobSub) can't be burnt in. Burn in a text subtitle, or keep this one as "
        "a track.");
    EXPECT_EQ(temp_files_named_quillbarrow(), before);
}

TEST(EncodeJob, refusals_and_passthrough_warnings) {
    media::ProbedFile file;
    // The path doesn't exist. The refusals are decided from the probed facts and the settings, so
    // no film has to be opened.
    file.path = "/films/film.mkv";
    file.video_tracks = {video_with("")};
    const std::vector<media::TrackAnalysis> none;
    const std::vector<ExternalSubtitleFile> no_files;
    EncodeSettings s;
    tools::ToolPaths no_tools;
    EXPECT_EQ(
        build_encode_job({file, none, no_files, s, "/o.mkv", "eng", std::nullopt, no_tools, std::nullopt}).error(),
        "ffmpeg not found — cannot compress. Ensure QuillBarrow's bundled copy is present, or install ffmpeg.");
    const auto tools = tools::tool_paths();
    // Names the output after the container in the settings, so the two can't disagree when a case
    // changes the container.
    const auto build = [&](const EncodeSettings& settings, const std::vector<media::TrackAnalysis>& tracks,
                           const media::ProbedFile& probe) {
        return build_encode_job(
            {probe, tracks, no_files, settings, "/o." + settings.container, "eng", std::nullopt, tools, std::nullopt});
    };
    s.encoder = "x266";
    EXPECT_EQ(build(s, none, file).error(),
              "\"x266\" isn't a video encoder QuillBarrow knows. Choose x264, x265, SVT-AV1, NVENC, Quick Sync, AMF "
              "or Passthrough.");
    s.encoder = "x264";
    s.container = "webm";
    EXPECT_NE(build(s, none, file).error().find("WebM can only hold AV1, VP8 or VP9 video"), std::string::npos);
    // AV1 is allowed in WebM, so the same container now builds. The two subtitles are dropped with
    // a warning, unlike the picture subtitles in MP4, which stop the build.
    s.encoder = "svtav1";
    const std::vector<media::TrackAnalysis> subs = {subtitle_entry(2, "subrip", "eng"),
                                                    subtitle_entry(3, "ass", "fre")};
    auto webm = build(s, subs, file);
    ASSERT_TRUE(webm.has_value());
    EXPECT_EQ(webm->warnings.back(), "WebM can't carry subtitle tracks — 2 track(s) will be dropped from the output.");
    EXPECT_TRUE(contains(webm->passes[0], {"-sn"}));

    // Starts again from the defaults and turns on several things a copied video can't have. Each
    // of burn-in, cropping and frame rate gives one warning and is then ignored. Two passes are
    // dropped without a word, since the list below is compared in full.
    s = EncodeSettings{};
    s.encoder = "copy";
    s.sub_burn_in = "first";
    s.crop_mode = "manual";
    s.crop_rect = "100:100:0:0";
    s.fps = "25";
    s.two_pass = true;
    auto copy = build(s, {subtitle_entry(2, "subrip", "eng")}, file);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->passes.size(), 1u);
    EXPECT_TRUE(copy->cleanup_paths.empty());
    EXPECT_EQ(copy->warnings,
              (Args{"Passthrough copies the video as it is, so subtitles can't be burnt in. The track is kept as a "
                    "normal subtitle instead.",
                    "Passthrough copies the video as it is, so cropping, resizing and filters are skipped.",
                    "Passthrough copies the video as it is, so it keeps the source frame rate."}));
    EXPECT_TRUE(contains(copy->passes[0], {"-c:v", "copy", "-an", "-map"}));
    EXPECT_FALSE(contains(copy->passes[0], {"-vf"}));

    // A build that fails after making its placeholders leaves none behind.
    media::ProbedFile dv = file;
    dv.video_tracks = {video_with("", media::DoviConfig{5, 0})};
    // Burn-in makes the build create its temporary file, and the Dolby Vision refusal then ends
    // the build. The equal counts show that the file was taken away again.
    s = EncodeSettings{};
    s.sub_burn_in = "first";
    // Other tests share $TMPDIR: count only what this build leaves.
    qb::test::TempDir private_temp;
    qb::test::ScopedEnv private_temp_env("TMPDIR", private_temp.path().c_str());
    const auto before = temp_files_named_quillbarrow();
    EXPECT_NE(build(s, {subtitle_entry(2, "subrip", "eng")}, dv).error().find("Dolby Vision 5"), std::string::npos);
    EXPECT_EQ(temp_files_named_quillbarrow(), before);
    s.sub_burn_in = "none";
    // WebVTT goes through a temporary .vtt file, which becomes the second input and is mapped as
    // 1:0. Building alone already puts it on the clean-up list.
    auto webvtt = build(s, {subtitle_entry(2, "webvtt", "eng")}, file);
    ASSERT_TRUE(webvtt.has_value());
    EXPECT_EQ(webvtt->cleanup_paths.size(), 1u);
    EXPECT_TRUE(webvtt->cleanup_paths[0].ends_with(".vtt"));
    EXPECT_TRUE(contains(webvtt->passes[0], {"-map", "1:0"}));
    // No encode follows, so the test removes the placeholder itself.
    remove_cleanup_paths(*webvtt);
}

// The queue's cancel of a file reaches the probes of its facts: a hung
// ffprobe of a picture subtitle file's start is killed before it answers,
// and the fact keeps its default.
TEST(EncodeJob, a_cancel_kills_a_hung_probe_of_the_files_facts) {
    qb::test::TempDir dir;
    const fs::path pid_file = dir / "pid";
    // The script leaves its process id, hangs, and would then answer 5.000. If that answer were
    // ever used the fact would be 5000 ms, so the 0 expected below shows that it was not.
    qb::test::write_script(dir / "ffprobe", "echo $$ > '" + pid_file.string() + "'\nsleep 20\necho 5.000");
    tools::ToolPaths fake_tools;
    fake_tools.ffmpeg = "/usr/bin/ffmpeg";
    fake_tools.ffprobe = dir / "ffprobe";
    const fs::path sup = dir / "signs.sup";
    std::ofstream(sup) << "PG";
    media::ProbedFile file;
    file.path = "/films/film.mkv";
    const std::vector<media::TrackAnalysis> none;
    const std::vector<ExternalSubtitleFile> files = {{.path = sup.string(), .sync_offset_ms = 250}};
    EncodeSettings s;
    s.encoder = "x264";
    s.container = "mkv";
    const auto cancel = support::Cancel::flag();
    const EncodeJobInputs inputs{file, none, files, s, "/o.mkv", "eng", std::nullopt, fake_tools, std::nullopt, cancel};

    bool started = false;
    // Cancels from a second thread, because gathering the facts blocks this one until the probe
    // ends. It waits for the id to be written first: the shell creates the file before it fills
    // it, hence the check of its size. The cancel is raised even when the wait runs out, so the
    // test doesn't sit through the sleep.
    std::thread raiser([&] {
        started = qb::test::wait_until([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; },
                                       std::chrono::seconds(10), std::chrono::milliseconds(10));
        cancel.request();
    });
    const EncodeJobFacts facts = gather_encode_job_facts(inputs);
    // Joined before any check that can end the test, since destroying a running std::thread ends
    // the program. It also makes reading `started` safe from a data race.
    raiser.join();
    ASSERT_TRUE(started) << "the probe never ran";
    EXPECT_EQ(facts.external_start_ms, (std::vector<std::int64_t>{0}));
    const int pid = std::stoi(qb::test::read_file(pid_file));
    // An entry in /proc without a command line file is a process that no longer exists, so the
    // probe was not just abandoned but ended and collected.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/cmdline")) << "the hung probe is gone";
}

TEST(EncodeJob, planning_runs_no_tool_and_builds_on_the_gathered_facts) {
    // Tools that leave a mark when run: planning must not start one.
    qb::test::TempDir dir;
    const fs::path mark = dir / "ran";
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        // Besides leaving the mark, the script prints a plausible number, so a probe started by
        // mistake would be noticed by the file and not by a parsing error.
        qb::test::write_script(dir / name, "touch '" + mark.string() + "'\necho 0.5");
    }
    tools::ToolPaths fake_tools;
    fake_tools.ffmpeg = dir / "ffmpeg";
    fake_tools.ffprobe = dir / "ffprobe";
    const fs::path sup = dir / "signs.sup";
    std::ofstream(sup) << "PG";

    media::ProbedFile file;
    file.path = "/films/film.mkv";
    file.video_tracks = {video_with("smpte2084")};
    const std::vector<media::TrackAnalysis> none;
    const std::vector<ExternalSubtitleFile> files = {{.path = sup.string(), .sync_offset_ms = 250}};
    EncodeSettings s;
    s.encoder = "x265";
    s.bit_depth = "8";
    s.denoise = "nlmeans";
    s.denoise_preset = "light";
    const EncodeJobInputs inputs{file, none, files, s, "/o.mkv", "eng", std::nullopt, fake_tools, std::nullopt};

    // The facts that probes would normally supply are written by hand. Planning must use these and
    // ask nothing itself, which is what makes it possible to preview a job without starting a
    // tool.
    EncodeJobFacts facts;
    facts.nlmeans_upload_format = "yuv420p10le";
    facts.hdr.libplacebo = true;
    facts.external_start_ms = {1500};
    const auto job = plan_encode_job(inputs, facts);
    ASSERT_TRUE(job) << job.error();
    EXPECT_FALSE(fs::exists(mark));
    ASSERT_EQ(job->passes.size(), 1u);
    const Args& pass = job->passes.front();
    // The two offsets are added: 250 ms set by the user plus 1500 ms where the file itself starts
    // gives "1.750".
    EXPECT_TRUE(contains(pass, {"-itsoffset", "1.750", "-i", sup.string()})) << "its own offset plus its start";
    const auto filters = std::ranges::find(pass, "-vf");
    // filters[1] is the argument after "-vf", so the option has to be found before it is read.
    ASSERT_NE(filters, pass.end());
    EXPECT_NE(filters[1].find("nlmeans_vulkan"), std::string::npos);
    // The picture is converted to the format named in the facts before it is uploaded to the
    // graphics card.
    EXPECT_NE(filters[1].find("format=yuv420p10le,hwupload"), std::string::npos);
    EXPECT_NE(filters[1].find("libplacebo="), std::string::npos);

    // Without a graphics card among the facts, the same inputs plan the
    // processor's filters, still without running anything.
    const auto on_processor = plan_encode_job(inputs, EncodeJobFacts{});
    ASSERT_TRUE(on_processor) << on_processor.error();
    EXPECT_FALSE(fs::exists(mark));
    const Args& plain = on_processor->passes.front();
    // Without a known start the file counts as starting at 0, so only the user's 250 ms remain.
    EXPECT_TRUE(contains(plain, {"-itsoffset", "0.250", "-i", sup.string()}));
    EXPECT_NE(std::ranges::find(on_processor->warnings,
                                "NLMeans runs on the processor here, as no graphics card it can use was found, so it "
                                "uses a smaller search. Expect the encode to take about a quarter longer."),
              on_processor->warnings.end());
    const auto plain_filters = std::ranges::find(plain, "-vf");
    ASSERT_NE(plain_filters, plain.end());
    // Nothing may be uploaded when there is no card. Both the denoiser and the tone mapping have
    // to switch to their processor versions, as one left behind would make ffmpeg fail.
    EXPECT_EQ(plain_filters[1].find("hwupload"), std::string::npos);
    EXPECT_NE(plain_filters[1].find("nlmeans=s=2.0"), std::string::npos);
    EXPECT_NE(plain_filters[1].find("tonemap=tonemap=hable"), std::string::npos);
}

}  // namespace
}  // namespace qb::encode
