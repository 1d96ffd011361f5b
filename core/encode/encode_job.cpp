/*
 * Turns one file's settings, probe and track decisions into a job: ffmpeg passes, subtitle files
 * to prepare, warnings and paths to delete. gather_encode_job_facts asks the tools about the
 * machine and files; plan_encode_job then passes one JobDraft through the steps and stops at the
 * first refusal. The step order matters, as the burn-in file feeds the filter chain and dropped
 * subtitles must be gone before inputs are numbered. The caller runs prepare_subtitle_files before
 * the passes and remove_cleanup_paths after them.
 */
#include "core/encode/encode_job.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/encode/audio_plan.h"
#include "core/encode/encode_options.h"
#include "core/encode/encode_run_helpers.h"
#include "core/encode/filter_chain.h"
#include "core/encode/hdr_plan.h"
#include "core/encode/pass_args.h"
#include "core/encode/video_encoder_options.h"
#include "core/media/dolby_vision_mux.h"
#include "core/media/media_probe.h"
#include "core/subtitles/track_extraction.h"
#include "core/support/checked_int.h"
#include "core/support/number_text.h"
#include "core/support/temp_file.h"
#include "core/support/text_fill.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/tools/tool_runner.h"
#include "core/utf8/utf8.h"

namespace qb::encode {

namespace {

using support::fill;

// Shared by the whole process and atomic, so jobs built on several threads at once still get
// different statistics names.
std::atomic<std::uint64_t> two_pass_counter{0};

constexpr std::string_view no_ffmpeg =
    "ffmpeg not found — cannot compress. Ensure QuillBarrow's bundled copy is present, or install ffmpeg.";
constexpr std::string_view mp4_pictures =
    "MP4 can't hold picture-based subtitles (PGS or VobSub). Write this file as MKV, or remove those subtitles or "
    "convert them to text in Organise.";

// WebM is spelt in mixed case, which upper-casing would lose; other names are upper-cased, such as
// "mp4" to "MP4".
std::string container_display_name(Container container, std::string_view text) {
    if (container == Container::Webm) return "WebM";
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// WebM holds AV1, VP8 and VP9 video only.
std::optional<std::string> webm_video_refusal(const EncodeSettings& s, const EncodeOptions& o,
                                              const media::ProbedFile& probe) {
    if (o.container != Container::Webm) return std::nullopt;
    // SVT-AV1 always fits. A copy depends on the source's codec, and any other encoder falls
    // through to the refusal at the end.
    if (o.encoder == VideoEncoder::SvtAv1) return std::nullopt;
    if (o.encoder == VideoEncoder::Copy) {
        // Without a video track there is nothing for WebM to refuse.
        if (probe.video_tracks.empty()) return std::nullopt;
        const std::string codec = support::to_ascii_lower(probe.video_tracks.front().codec);
        for (std::string_view ok : {"av1", "vp8", "vp9"}) {
            // A lower-case substring match, so a longer spelling such as "V_VP9" is accepted as
            // well.
            if (codec.find(ok) != std::string::npos) return std::nullopt;
        }
        return "WebM can only hold AV1, VP8 or VP9 video, and this file's video is " +
               probe.video_tracks.front().codec + ". Choose SVT-AV1, or write MKV or MP4.";
    }
    return fill(
        "WebM can only hold AV1, VP8 or VP9 video, so {} can't be written into it. Choose SVT-AV1, or write "
        "MKV or MP4.",
        {encoder_display_name(s.encoder)});
}

// Temporary files made while building; deleted again when the build fails.
struct Placeholders {
    std::vector<std::string> made;
    // Set once the build has succeeded; from then on the files are the job's to delete, through
    // its cleanup_paths.
    bool keep = false;

    std::string make(std::string_view suffix) {
        made.push_back(support::secure_temp_path(suffix).string());
        return made.back();
    }
    ~Placeholders() {
        if (keep) return;
        // The error_code form of remove doesn't throw for a file that can't be deleted, which
        // matters in a destructor.
        std::error_code ignored;
        for (const auto& path : made) std::filesystem::remove(path, ignored);
    }
};

// The start time an attached file reports, in milliseconds. Without ffprobe, or when it fails, the
// answer is 0, so the encode goes ahead with the user's offset alone instead of being refused.
std::int64_t probed_start_ms(const tools::ToolPaths& tools, const std::string& path, const support::Cancel& cancel) {
    if (!tools.ffprobe) return 0;
    // "csv=p=0" leaves out the section name, so the output is the bare value, for example
    // "1.500000".
    const auto out = tools::run_tool_cancellable(
        {*tools.ffprobe, {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", path}, {}, {}, {}},
        cancel);
    if (!out || out->exit_code != 0) return 0;
    return start_time_ms(out->stdout_bytes);
}

// Makes a name only and creates no file. The process id separates running programs, the time
// separates runs that get the same id, and the counter separates jobs within one process.
std::string two_pass_prefix() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Dividing and multiplying by 100 clears the last two digits, so 1234567 becomes 1234500. Two
    // calls can land on the same value, which the counter then tells apart.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100 * 100;
    const auto count = two_pass_counter.fetch_add(1);
    const std::string name =
        "quillbarrow_2pass_" + std::to_string(::getpid()) + std::to_string(ns) + std::to_string(count);
    return (support::temp_folder() / name).string();
}

}  // namespace

// "1.5\n" gives 1500. Blank or unreadable text and NaN give 0, the same as a file that starts at
// zero.
std::int64_t start_time_ms(std::string_view answer) {
    const auto first = answer.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return 0;
    const auto last = answer.find_last_not_of(" \t\r\n");
    // Read as ffprobe writes it, whatever the locale's decimal mark.
    const auto read = support::read_tool_number(answer.substr(first, last - first + 1));
    // NaN would pass both range checks below, and casting it to an integer is undefined.
    if (!read || std::isnan(*read)) return 0;
    const double seconds = *read;
    const double ms = std::round(seconds * 1000.0);
    // This constant is 2^63, one more than the largest int64. That largest value has no exact
    // double, so the test is >=, and values out of range, infinities included, are clamped before
    // the cast can overflow.
    if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

namespace {

// Refusals that need nothing but the inputs: no ffmpeg, an encoder we don't
// know, a video WebM can't hold.
std::optional<std::string> request_refusal(const EncodeJobInputs& in, const EncodeOptions& o) {
    const EncodeSettings& s = in.settings;
    // Comes first because JobDraft's constructor reads tools.ffmpeg without another check.
    if (!in.tools.ffmpeg) return std::string(no_ffmpeg);
    if (o.encoder == VideoEncoder::Other) {
        return fill(
            "\"{}\" isn't a video encoder QuillBarrow knows. Choose x264, x265, SVT-AV1, "
            "NVENC, Quick Sync, AMF or Passthrough.",
            {s.encoder});
    }
    return webm_video_refusal(s, o, in.probe);
}

// Asked both when start times are gathered and when tracks are planned, so the two agree on
// whether subtitles go along.
bool carries_subtitles(Container container) { return container == Container::Mkv || container == Container::Mp4; }

// Gathering and planning share this test, so the upload format is looked up in just the cases
// where the plan reads it. A custom preset stays on the processor, and a copy runs no filters.
bool wants_nlmeans_on_graphics_card(const EncodeOptions& o) {
    return o.denoise == Denoise::Nlmeans && o.denoise_preset != DenoisePreset::Custom &&
           o.encoder != VideoEncoder::Copy;
}

// The job as it is being built. Its temporary names are deleted again
// unless the build gets through to the end.
struct JobDraft {
    // The draft holds references to the inputs, settings, options and facts, so these have to
    // outlive it; plan_encode_job keeps them alive until it returns.
    const EncodeJobInputs& in;
    const EncodeJobFacts& facts;
    const EncodeSettings& s;
    const EncodeOptions& o;
    const bool copy;
    EncodeJob job;
    // The description that ffmpeg_pass_args turns into arguments. The steps fill it in, and
    // plan_passes reads it last.
    EncodePlan plan;
    Placeholders temp;
    SubtitlePlan subs;
    // The file the burn-in filter reads: the extracted track, or its re-timed copy when the track
    // has an offset.
    std::optional<std::string> burn_file;
    std::optional<std::string> upload_format;
    HdrPlan hdr;
    const media::VideoTrack* video = nullptr;

    JobDraft(const EncodeJobInputs& inputs, const EncodeOptions& options, const EncodeJobFacts& gathered)
        : in(inputs), facts(gathered), s(inputs.settings), o(options), copy(options.encoder == VideoEncoder::Copy) {
        // Needs request_refusal to have passed, since it reads the ffmpeg path unchecked.
        plan.ffmpeg_path = in.tools.ffmpeg->string();
        plan.settings = s;
        plan.options = o;
        plan.video_copy = copy;
        // Only the first video track counts for HDR and Dolby Vision; the pointer stays null when
        // the file has none.
        if (!in.probe.video_tracks.empty()) video = &in.probe.video_tracks.front();
    }

    // Each sentence once, in the order the steps give them.
    void warn(std::string sentence) {
        if (std::ranges::find(job.warnings, sentence) == job.warnings.end())
            job.warnings.push_back(std::move(sentence));
    }
    // A temporary file the job deletes once its passes are over.
    std::string make_temp(std::string_view suffix) {
        // The name is listed twice on purpose: temp deletes the file when the build fails, and
        // cleanup_paths leads to its removal after a finished job. It is returned as a copy, as
        // the list can move its strings when it grows.
        job.cleanup_paths.push_back(temp.make(suffix));
        return job.cleanup_paths.back();
    }
};

using Step = std::expected<void, std::string>;

Step plan_audio(JobDraft& d) {
    for (const auto& analysis : d.in.tracks) {
        if (media::is_audio(analysis) && is_kept(analysis)) {
            d.plan.audio_tracks.emplace_back(analysis);
        }
    }
    auto audio = plan_audio_tracks(d.plan.audio_tracks, d.s);
    if (!audio) return std::unexpected(audio.error());
    // Both lists come from the same kept tracks, so a plan belongs to the track at its index.
    d.plan.audio_plans = std::move(audio->plans);
    for (auto& sentence : audio->warnings) d.warn(std::move(sentence));
    return {};
}

// Which subtitle tracks go along, and the burn-in: its track extracted (and
// re-timed) to a temporary file before the first pass.
Step plan_subtitle_tracks(JobDraft& d) {
    d.subs = plan_subtitles(d.in.tracks, d.s, d.o);
    if (d.o.container == Container::Mp4) {
        // MP4 subtitles are written as mov_text, which holds text only, so a single picture-based
        // track or attached file refuses the job.
        const bool pictures =
            std::ranges::any_of(d.subs.kept, [](const TrackRef& e) { return subtitle_of(e.get())->is_image_based; }) ||
            std::ranges::any_of(d.in.external_subtitles,
                                [](const auto& f) { return is_picture_subtitle_file(f.path); });
        if (pictures) return std::unexpected(std::string(mp4_pictures));
    }
    // Warns only when a burn-in would have picked a track; a request that matches none changes
    // nothing and stays quiet.
    if (d.copy && d.o.sub_burn_in != BurnIn::None && pick_burn_in_track(d.subs.kept, d.o.sub_burn_in)) {
        d.warn(
            "Passthrough copies the video as it is, so subtitles can't be burnt in. The track is kept as a normal "
            "subtitle instead.");
    }
    if (d.copy || !d.subs.burn_in) return {};
    const auto& track = *subtitle_of(d.subs.burn_in->get());
    // Asked before any temporary file is made.
    if (auto refused = burn_in_refusal(d.in.tracks, d.s)) return std::unexpected(std::move(*refused));
    // The re-timing command names no output format, so ffmpeg takes it from this extension.
    const std::string suffix = "." + std::string(subtitles::subtitle_file_extension(track.codec));
    const std::string first = d.make_temp(suffix);
    // Only queued here; prepare_subtitle_files does the extraction later.
    d.job.subtitle_preparations.emplace_back(ExtractStep{track, d.in.probe.path, first});
    d.burn_file = first;
    if (track.sync_offset_ms != 0) {
        // ffmpeg can't rewrite a file while reading it, so re-timing needs a second one. Its step
        // has to follow the extraction, whose result it reads.
        const std::string second = d.make_temp(suffix);
        d.job.subtitle_preparations.emplace_back(RetimeStep{track.sync_offset_ms, first, second});
        d.burn_file = second;
    }
    // Tried here so that a path the filter can't take refuses the job now, instead of failing in
    // the middle of the encode.
    if (!burn_in_filter(*d.burn_file)) {
        return std::unexpected(
            std::string("The temporary folder's path holds a character (\",\", \"[\" or \"]\") "
                        "the subtitle burn-in can't read. Set TMPDIR to a plain folder, or "
                        "don't burn in subtitles."));
    }
    return {};
}

// The subtitle codec the container takes, or no subtitles at all where it
// can't carry them; then the default flags of what is written.
void plan_subtitle_output(JobDraft& d) {
    if (d.o.container == Container::Mkv) d.plan.subtitle_codec = "copy";
    if (d.o.container == Container::Mp4) d.plan.subtitle_codec = "mov_text";
    d.plan.include_external_subtitles = !d.in.external_subtitles.empty();
    if (!carries_subtitles(d.o.container)) {
        // Counts embedded and attached subtitles together: two kept tracks and one attached file
        // are reported as 3.
        const std::size_t count = d.subs.kept.size() + d.in.external_subtitles.size();
        if (count > 0) {
            d.warn(support::fill_values("{} can't carry subtitle tracks — {} track(s) will be dropped from the output.",
                                        container_display_name(d.o.container, d.s.container), count));
            // Emptying the list keeps plan_subtitle_inputs from adding inputs for dropped tracks.
            // The burn-in is untouched, as its picture becomes part of the video and needs no
            // subtitle track.
            d.subs.kept.clear();
            d.plan.include_external_subtitles = false;
        }
    }
    // An empty list stands in for attached files that won't be written, so the default flag isn't
    // given to a track missing from the output.
    const std::vector<ExternalSubtitleFile> none_written;
    d.plan.subtitle_default_flags =
        subtitle_default_flags(d.subs.kept, d.plan.include_external_subtitles ? d.in.external_subtitles : none_written,
                               d.o.sub_default_track, d.in.preferred_language);
}

// NLMeans and HDR conversion on the graphics card when the gathered facts
// say one is there.
Step plan_graphics_card_work(JobDraft& d) {
    if (wants_nlmeans_on_graphics_card(d.o)) {
        d.upload_format = d.facts.nlmeans_upload_format;
        // The upload format doubles as the answer to whether a usable card was found.
        d.plan.nlmeans_on_vulkan = d.upload_format.has_value();
        if (!d.upload_format) {
            d.warn(
                "NLMeans runs on the processor here, as no graphics card it can use was found, so it uses a smaller "
                "search. Expect the encode to take about a quarter longer.");
        }
    }
    // A copy isn't decoded, so nothing is converted and d.hdr keeps its empty filters.
    if (d.copy) return {};
    auto decided = plan_hdr_with(d.video, d.o.bit_depth, d.facts.hdr);
    if (!decided) return std::unexpected(decided.error());
    d.hdr = std::move(*decided);
    if (d.hdr.message) d.warn(*d.hdr.message);
    d.plan.hdr_on_vulkan = d.hdr.on_vulkan;
    return {};
}

// The filters and the encoder's options; a passthrough keeps neither.
void plan_video(JobDraft& d) {
    // Built for a copy as well: a chain that isn't empty shows that the settings ask for something
    // a copy ignores, which is what the warning is for.
    std::vector<std::string> chain = video_filter_chain(d.s, d.o,
                                                        {.auto_crop = d.in.auto_crop,
                                                         .burn_in_file = d.burn_file,
                                                         .vulkan_upload_format = d.upload_format,
                                                         .hdr_tail_filters = d.hdr.tail_filters});
    if (d.copy) {
        if (!chain.empty()) {
            d.warn("Passthrough copies the video as it is, so cropping, resizing and filters are skipped.");
            chain.clear();
        }
        if (d.o.fps != FrameRate::Same)
            d.warn("Passthrough copies the video as it is, so it keeps the source frame rate.");
    }
    // The HDR front filters run ahead of cropping, scaling and the rest, while the tail filters
    // were handed to video_filter_chain above. For a copy both parts are empty by now.
    d.plan.video_filters = d.hdr.front_filters;
    push_args(d.plan.video_filters, chain);

    std::vector<std::string> encoder_warnings;
    d.plan.video_args = video_encoder_args(d.s, d.o, encoder_warnings);
    for (auto& sentence : encoder_warnings) d.warn(std::move(sentence));
    // Only copied video can carry the source's Dolby Vision data over unchanged, so these muxing
    // arguments are left out when encoding.
    if (d.copy && d.video != nullptr) {
        push_args(d.plan.video_args,
                  media::dolby_vision_mux_args(d.video->dovi.has_value(), d.video->codec, d.s.container));
    }
}

// The subtitle inputs beside the source: attached files with their offsets,
// and embedded tracks read through an extra input (a WebVTT track of a
// Matroska source as an extracted copy, a re-timed track as the source
// read again with its offset).
void plan_subtitle_inputs(JobDraft& d) {
    d.plan.external_subtitles = d.in.external_subtitles;
    if (d.plan.include_external_subtitles) {
        for (std::size_t i = 0; i < d.in.external_subtitles.size(); ++i) {
            // The facts can hold fewer start times than there are files, for instance none at all;
            // a missing one counts as 0.
            const std::int64_t start = i < d.facts.external_start_ms.size() ? d.facts.external_start_ms[i] : 0;
            // ffmpeg shifts an input so that its own start becomes zero, so that start is added
            // back to the user's offset: 500 with a start of 1500 gives 2000. The sum is held at
            // the integer limits instead of overflowing.
            d.plan.external_subtitle_offsets_ms.push_back(
                support::saturating_add(d.in.external_subtitles[i].sync_offset_ms, start));
        }
    }
    // Input 0 is the source and attached files follow it, so with two of them the first extra
    // input is number 3.
    d.plan.extra_subtitle_input_base = 1 + (d.plan.include_external_subtitles ? d.in.external_subtitles.size() : 0);
    for (const auto& entry : d.subs.kept) {
        const auto& track = *subtitle_of(entry.get());
        if (media::is_matroska_path(d.in.probe.path) && !track.is_image_based &&
            support::to_ascii_lower(track.codec).find("webvtt") != std::string::npos) {
            const std::string vtt = d.make_temp(".vtt");
            d.job.subtitle_preparations.emplace_back(ExtractStep{track, d.in.probe.path, vtt});
            // The extracted file holds this track alone, so its stream is "0"; the source's track
            // index is kept beside it to tell which track it replaces.
            d.plan.extra_subtitle_inputs.push_back({vtt, "0", track.track_index, track.sync_offset_ms});
        } else if (track.sync_offset_ms != 0) {
            // Here the source itself is opened again, so the stream keeps its own index. An offset
            // applies to a whole input, which is why a re-timed track can't share input 0 with the
            // video. Tracks that meet neither condition get no extra input.
            d.plan.extra_subtitle_inputs.push_back(
                {d.in.probe.path, std::to_string(track.track_index), track.track_index, track.sync_offset_ms});
        }
    }
    d.plan.source_path = d.in.probe.path;
    d.plan.subtitle_tracks = d.subs.kept;
    d.plan.container_title = d.in.title;
}

// Two passes need an average bit rate (x264's second pass fails on
// constant quality) and an encoder that reads its statistics back.
void plan_passes(JobDraft& d) {
    bool two_pass = d.s.two_pass && !d.copy;
    // Clearing two_pass here also skips the next check, so at most one of the two warnings is
    // given.
    if (two_pass && d.o.quality_mode == QualityMode::Quality) {
        d.warn("Two passes only help an average bit rate, so this constant-quality encode runs in one pass.");
        two_pass = false;
    }
    if (two_pass && !runs_two_passes(d.o.encoder)) {
        d.warn(fill("{} can't run two passes through ffmpeg, so this encode runs in one pass.",
                    {encoder_display_name(d.s.encoder)}));
        two_pass = false;
    }
    EncodePlan plan = d.plan;
    // The pass arguments are built from a copy that holds the decision made above, not the user's
    // request.
    plan.settings.two_pass = two_pass;
    if (!two_pass) {
        d.job.passes.push_back(ffmpeg_pass_args(plan, PassRole::Only, d.in.output_path));
        return;
    }
    // One prefix for both passes, because the second reads the statistics the first wrote. The
    // first pass writes its video to the null output, as only those statistics are wanted.
    const std::string prefix = two_pass_prefix();
    d.job.passes.push_back(
        insert_passlogfile(prefix, ffmpeg_pass_args(plan, PassRole::FirstOfTwo, d.plan.null_output)));
    d.job.passes.push_back(insert_passlogfile(prefix, ffmpeg_pass_args(plan, PassRole::SecondOfTwo, d.in.output_path)));
    // ffmpeg adds "-0.log" for the first video stream, and the encoder puts its tree data beside
    // it. The ".temp" names are those of files still being written, which an interrupted pass can
    // leave behind. Names that were not used do no harm, as their removal is allowed to fail.
    const std::string log = prefix + "-0.log";
    const std::string tree = log + (d.o.encoder == VideoEncoder::X265 ? ".cutree" : ".mbtree");
    for (const auto& path : {log, tree, log + ".temp", tree + ".temp"}) d.job.cleanup_paths.push_back(path);
}

}  // namespace

EncodeJobFacts gather_encode_job_facts(const EncodeJobInputs& in) {
    EncodeJobFacts facts;
    const EncodeOptions o = read_encode_options(in.settings);
    // The same test opens plan_encode_job, so no tool is run for a job that will be refused there
    // anyway.
    if (request_refusal(in, o)) return facts;
    if (wants_nlmeans_on_graphics_card(o))
        facts.nlmeans_upload_format = nlmeans_upload_format(in.tools, in.probe.path, in.cancel);
    // The two HDR questions are asked only for video that is encoded and needs converting;
    // otherwise facts.hdr keeps its defaults.
    if (o.encoder != VideoEncoder::Copy && !in.probe.video_tracks.empty() &&
        hdr_needs_conversion(in.probe.video_tracks.front(), o.bit_depth)) {
        facts.hdr = {.libplacebo = libplacebo_available(in.tools), .side_data_types = known_side_data_types(in.tools)};
    }
    if (carries_subtitles(o.container)) {
        for (const auto& file : in.external_subtitles) {
            // Adds an entry for text files too, without running ffprobe, so entry i belongs to
            // attached file i.
            facts.external_start_ms.push_back(
                is_picture_subtitle_file(file.path) ? probed_start_ms(in.tools, file.path, in.cancel) : 0);
        }
    }
    return facts;
}

std::expected<EncodeJob, std::string> plan_encode_job(const EncodeJobInputs& in, const EncodeJobFacts& facts) {
    const EncodeOptions options = read_encode_options(in.settings);
    if (auto refusal = request_refusal(in, options)) return std::unexpected(std::move(*refusal));
    JobDraft draft(in, options, facts);
    // Each early return destroys the draft, and with it any temporary files made so far.
    if (auto done = plan_audio(draft); !done) return std::unexpected(done.error());
    if (auto done = plan_subtitle_tracks(draft); !done) return std::unexpected(done.error());
    // Stands between choosing the tracks and building their inputs, since it can empty the list
    // that plan_subtitle_inputs reads.
    plan_subtitle_output(draft);
    if (auto done = plan_graphics_card_work(draft); !done) return std::unexpected(done.error());
    plan_video(draft);
    plan_subtitle_inputs(draft);
    plan_passes(draft);
    // Comes after the last step that can fail; set sooner, a later refusal would leave its
    // temporary files behind.
    draft.temp.keep = true;
    return std::move(draft.job);
}

std::expected<EncodeJob, std::string> build_encode_job(const EncodeJobInputs& in) {
    return plan_encode_job(in, gather_encode_job_facts(in));
}

// A sample is built just like a full encode, so whatever sets it apart has to be in the inputs.
std::expected<EncodeJob, std::string> build_sample_encode_job(const EncodeJobInputs& inputs) {
    return build_encode_job(inputs);
}

// Runs the steps in list order, since a re-timing reads the file the extraction before it wrote.
// The first failure ends the run, and files written by then stay until remove_cleanup_paths is
// called.
std::expected<void, std::string> prepare_subtitle_files(const EncodeJob& job, const tools::ToolPaths& tools,
                                                        const support::Cancel& cancel) {
    for (const auto& step : job.subtitle_preparations) {
        if (const auto* extract = std::get_if<ExtractStep>(&step)) {
            auto done = subtitles::extract_subtitle_track(subtitles::tool_source_path(extract->source_path),
                                                          extract->track, extract->destination, cancel, tools);
            if (!done) {
                return std::unexpected(fill(
                    "could not extract subtitle track {} for the encode: {}",
                    {std::to_string(extract->track.track_index), std::string(support::trim_unicode(done.error()))}));
            }
            continue;
        }
        const auto& retime = std::get<RetimeStep>(step);
        if (!tools.ffmpeg) return std::unexpected(std::string("ffmpeg not found"));
        // "-itsoffset" applies to the input after it, so it has to stand before "-i". The
        // subtitles are copied, so only their times move; "-y" lets ffmpeg write over a file
        // already at the destination instead of stopping.
        const auto out = tools::run_tool_cancellable(
            {.program = *tools.ffmpeg,
             .args = {"-nostdin", "-v", "error", "-y", "-itsoffset", offset_seconds(retime.offset_ms), "-i",
                      retime.from, "-c", "copy", retime.to}},
            cancel);
        if (!out) return std::unexpected(fill("could not re-time the burn-in subtitle: {}", {out.error()}));
        // A run that started but failed is told by ffmpeg's own words, which may not be valid
        // UTF-8 and are converted before they go into the message.
        if (out->exit_code != 0) {
            const std::string said = utf8::to_valid_utf8(out->stderr_bytes);
            return std::unexpected(
                fill("could not re-time the burn-in subtitle: {}", {std::string(support::trim_unicode_end(said))}));
        }
    }
    return {};
}

// Belongs after the last pass, as the passes still read the burn-in and WebVTT files. Errors are
// ignored because some paths may not exist, such as statistics of a pass that didn't run, so a
// second call changes nothing.
void remove_cleanup_paths(const EncodeJob& job) {
    std::error_code ignored;
    for (const auto& path : job.cleanup_paths) std::filesystem::remove(path, ignored);
}

}  // namespace qb::encode
