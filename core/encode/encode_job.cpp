#include "core/encode/encode_job.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "core/encode/audio_plan.h"
#include "core/encode/encode_run_helpers.h"
#include "core/encode/filter_chain.h"
#include "core/encode/hdr_plan.h"
#include "core/encode/pass_args.h"
#include "core/encode/video_encoder_options.h"
#include "core/media/dolby_vision_mux.h"
#include "core/subtitles/track_extraction.h"
#include "core/support/checked_int.h"
#include "core/support/temp_file.h"
#include "core/support/text_fill.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/support/utf8.h"
#include "core/tools/tool_runner.h"

namespace qb::encode {

namespace {

using support::fill;

std::atomic<std::uint64_t> two_pass_counter{0};

constexpr std::string_view no_ffmpeg =
    "ffmpeg not found — cannot compress. Ensure QuillBarrow's bundled copy is present, or install ffmpeg.";
constexpr std::string_view mp4_pictures =
    "MP4 can't hold picture-based subtitles (PGS or VobSub). Write this file as MKV, or remove those subtitles or "
    "convert them to text in Organise.";

bool known_encoder(std::string_view encoder) {
    for (std::string_view name : {"x264", "x265", "svtav1", "nvenc", "qsv", "amf", "copy"}) {
        if (encoder == name) return true;
    }
    return false;
}

std::string container_display_name(std::string_view container) {
    if (container == "webm") return "WebM";
    std::string out(container);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// WebM holds AV1, VP8 and VP9 video only.
std::optional<std::string> webm_video_refusal(const EncodeSettings& s, const media::ProbedFile& probe) {
    if (s.container != "webm") return std::nullopt;
    if (s.encoder == "svtav1") return std::nullopt;
    if (s.encoder == "copy") {
        if (probe.video_tracks.empty()) return std::nullopt;
        const std::string codec = support::to_ascii_lower(probe.video_tracks.front().codec);
        for (std::string_view ok : {"av1", "vp8", "vp9"}) {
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
    bool keep = false;

    std::string make(std::string_view suffix) {
        made.push_back(support::secure_temp_path(suffix).string());
        return made.back();
    }
    ~Placeholders() {
        if (keep) return;
        std::error_code ignored;
        for (const auto& path : made) std::filesystem::remove(path, ignored);
    }
};

std::int64_t probed_start_ms(const tools::ToolPaths& tools, const std::string& path) {
    if (!tools.ffprobe) return 0;
    const auto out = tools::run_tool_output(
        {*tools.ffprobe, {"-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", path}, {}, {}, {}});
    if (!out || out->exit_code != 0) return 0;
    return start_time_ms(out->stdout_bytes);
}

std::string two_pass_prefix() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100 * 100;
    const auto count = two_pass_counter.fetch_add(1);
    const std::string name =
        "quillbarrow_2pass_" + std::to_string(::getpid()) + std::to_string(ns) + std::to_string(count);
    return (support::temp_folder() / name).string();
}

}  // namespace

std::int64_t start_time_ms(std::string_view answer) {
    const auto first = answer.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return 0;
    const auto last = answer.find_last_not_of(" \t\r\n");
    const std::string text(answer.substr(first, last - first + 1));
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || std::isnan(seconds)) return 0;
    const double ms = std::round(seconds * 1000.0);
    if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

std::expected<EncodeJob, std::string> build_encode_job(const EncodeJobInputs& in) {
    const EncodeSettings& s = in.settings;
    if (!in.tools.ffmpeg) return std::unexpected(std::string(no_ffmpeg));
    if (!known_encoder(s.encoder)) {
        return std::unexpected(
            fill("\"{}\" isn't a video encoder QuillBarrow knows. Choose x264, x265, SVT-AV1, "
                 "NVENC, Quick Sync, AMF or Passthrough.",
                 {s.encoder}));
    }
    if (auto refusal = webm_video_refusal(s, in.probe)) return std::unexpected(*refusal);

    EncodeJob job;
    Placeholders temp;
    EncodePlan plan;
    plan.ffmpeg_path = in.tools.ffmpeg->string();
    plan.settings = s;
    const bool copy = s.encoder == "copy";

    // Audio.
    for (const auto& analysis : in.tracks) {
        if (std::holds_alternative<media::AudioTrack>(analysis.track) && is_kept(analysis)) {
            plan.audio_tracks.emplace_back(analysis);
        }
    }
    auto audio = plan_audio_tracks(plan.audio_tracks, s);
    if (!audio) return std::unexpected(audio.error());
    plan.audio_plans = std::move(audio->plans);
    const auto warn = [&job](std::string sentence) {
        if (std::ranges::find(job.warnings, sentence) == job.warnings.end())
            job.warnings.push_back(std::move(sentence));
    };
    for (auto& sentence : audio->warnings) warn(std::move(sentence));

    // Subtitles.
    SubtitlePlan subs = plan_subtitles(in.tracks, s);
    if (s.container == "mp4") {
        const bool pictures =
            std::ranges::any_of(subs.kept, [](const TrackRef& e) { return subtitle_of(e.get())->is_image_based; }) ||
            std::ranges::any_of(in.external_subtitles, [](const auto& f) { return is_picture_subtitle_file(f.path); });
        if (pictures) return std::unexpected(std::string(mp4_pictures));
    }
    plan.video_copy = copy;
    if (copy && s.sub_burn_in != "none" && pick_burn_in_track(subs.kept, s.sub_burn_in)) {
        warn(
            "Passthrough copies the video as it is, so subtitles can't be burnt in. The track is kept as a normal "
            "subtitle instead.");
    }
    std::optional<std::string> burn_file;
    if (!copy && subs.burn_in) {
        const auto& track = *subtitle_of(subs.burn_in->get());
        if (auto refused = burn_in_refusal(in.tracks, s)) return std::unexpected(std::move(*refused));
        const std::string suffix = "." + std::string(subtitles::subtitle_file_extension(track.codec));
        const std::string first = temp.make(suffix);
        job.cleanup_paths.push_back(first);
        job.subtitle_preparations.emplace_back(ExtractStep{track, in.probe.path, first});
        burn_file = first;
        if (track.sync_offset_ms != 0) {
            const std::string second = temp.make(suffix);
            job.cleanup_paths.push_back(second);
            job.subtitle_preparations.emplace_back(RetimeStep{track.sync_offset_ms, first, second});
            burn_file = second;
        }
        if (!burn_in_filter(*burn_file)) {
            return std::unexpected(
                std::string("The temporary folder's path holds a character (\",\", \"[\" or \"]\") "
                            "the subtitle burn-in can't read. Set TMPDIR to a plain folder, or "
                            "don't burn in subtitles."));
        }
    }

    // Subtitle codec and container.
    if (s.container == "mkv") plan.subtitle_codec = "copy";
    if (s.container == "mp4") plan.subtitle_codec = "mov_text";
    plan.include_external_subtitles = !in.external_subtitles.empty();
    if (s.container != "mkv" && s.container != "mp4") {
        const std::size_t count = subs.kept.size() + in.external_subtitles.size();
        if (count > 0) {
            warn(support::fill_values("{} can't carry subtitle tracks — {} track(s) will be dropped from the output.",
                                      container_display_name(s.container), count));
            subs.kept.clear();
            plan.include_external_subtitles = false;
        }
    }
    plan.subtitle_default_flags = subtitle_default_flags(
        subs.kept, in.external_subtitles, plan.include_external_subtitles, s.sub_default_track, in.preferred_language);

    // NLMeans on the graphics card.
    std::optional<std::string> upload_format;
    if (s.denoise == "nlmeans" && s.denoise_preset != "custom" && !copy) {
        upload_format = nlmeans_upload_format(in.tools, in.probe.path);
        plan.nlmeans_on_vulkan = upload_format.has_value();
        if (!upload_format) {
            warn(
                "NLMeans runs on the processor here, as no graphics card it can use was found, so it uses a smaller "
                "search. Expect the encode to take about a quarter longer.");
        }
    }

    // HDR and Dolby Vision.
    HdrPlan hdr;
    const media::VideoTrack* video = in.probe.video_tracks.empty() ? nullptr : &in.probe.video_tracks.front();
    if (!copy) {
        auto decided = plan_hdr(video, s, in.tools);
        if (!decided) return std::unexpected(decided.error());
        hdr = std::move(*decided);
        if (hdr.message) warn(*hdr.message);
        plan.hdr_on_vulkan = hdr.on_vulkan;
    }

    // Video filters.
    std::vector<std::string> chain =
        video_filter_chain(s, FilterChainInputs{in.auto_crop, burn_file, upload_format, hdr.tail_filters});
    if (copy) {
        if (!chain.empty()) {
            warn("Passthrough copies the video as it is, so cropping, resizing and filters are skipped.");
            chain.clear();
        }
        if (s.fps != "same") warn("Passthrough copies the video as it is, so it keeps the source frame rate.");
    }
    plan.video_filters = hdr.front_filters;
    push_args(plan.video_filters, chain);

    // Video encoder.
    std::vector<std::string> encoder_warnings;
    plan.video_args = video_encoder_args(s, encoder_warnings);
    for (auto& sentence : encoder_warnings) warn(std::move(sentence));
    if (copy && video != nullptr) {
        push_args(plan.video_args, media::dolby_vision_mux_args(video->dovi.has_value(), video->codec, s.container));
    }

    // External subtitle inputs.
    plan.external_subtitles = in.external_subtitles;
    if (plan.include_external_subtitles) {
        for (const auto& file : in.external_subtitles) {
            std::int64_t offset = file.sync_offset_ms;
            if (is_picture_subtitle_file(file.path))
                offset = support::saturating_add(offset, probed_start_ms(in.tools, file.path));
            plan.external_subtitle_offsets_ms.push_back(offset);
        }
    }

    // Embedded tracks read through an extra input.
    plan.extra_subtitle_input_base = 1 + (plan.include_external_subtitles ? in.external_subtitles.size() : 0);
    for (const auto& entry : subs.kept) {
        const auto& track = *subtitle_of(entry.get());
        if (is_matroska_path(in.probe.path) && !track.is_image_based &&
            support::to_ascii_lower(track.codec).find("webvtt") != std::string::npos) {
            const std::string vtt = temp.make(".vtt");
            job.cleanup_paths.push_back(vtt);
            job.subtitle_preparations.emplace_back(ExtractStep{track, in.probe.path, vtt});
            plan.extra_subtitle_inputs.push_back({vtt, "0", track.track_index, track.sync_offset_ms});
        } else if (track.sync_offset_ms != 0) {
            plan.extra_subtitle_inputs.push_back(
                {in.probe.path, std::to_string(track.track_index), track.track_index, track.sync_offset_ms});
        }
    }
    plan.source_path = in.probe.path;
    plan.subtitle_tracks = subs.kept;
    plan.container_title = in.title;

    // Passes. Two passes need an average bit rate (x264's second pass fails
    // on constant quality) and an encoder that reads its statistics back.
    bool two_pass = s.two_pass && !copy;
    if (two_pass && s.quality_mode == "quality") {
        warn("Two passes only help an average bit rate, so this constant-quality encode runs in one pass.");
        two_pass = false;
    }
    if (two_pass && s.encoder != "x264" && s.encoder != "x265") {
        warn(fill("{} can't run two passes through ffmpeg, so this encode runs in one pass.",
                  {encoder_display_name(s.encoder)}));
        two_pass = false;
    }
    if (two_pass) {
        EncodePlan passes_plan = plan;
        passes_plan.settings.two_pass = true;
        const std::string prefix = two_pass_prefix();
        job.passes.push_back(insert_passlogfile(prefix, ffmpeg_pass_args(passes_plan, PassRole::FirstOfTwo, plan.null_output)));
        job.passes.push_back(insert_passlogfile(prefix, ffmpeg_pass_args(passes_plan, PassRole::SecondOfTwo, in.output_path)));
        const std::string log = prefix + "-0.log";
        const std::string tree = log + (s.encoder == "x265" ? ".cutree" : ".mbtree");
        for (const auto& path : {log, tree, log + ".temp", tree + ".temp"}) job.cleanup_paths.push_back(path);
    } else {
        EncodePlan single = plan;
        single.settings.two_pass = false;
        job.passes.push_back(ffmpeg_pass_args(single, PassRole::Only, in.output_path));
    }
    temp.keep = true;
    return job;
}

std::expected<EncodeJob, std::string> build_sample_encode_job(const EncodeJobInputs& inputs) {
    return build_encode_job(inputs);
}

std::expected<void, std::string> prepare_subtitle_files(const EncodeJob& job, const tools::ToolPaths& tools,
                                                        const std::function<bool()>& cancel) {
    const std::function<bool()> never = [] { return false; };
    const auto& check = cancel ? cancel : never;
    for (const auto& step : job.subtitle_preparations) {
        if (const auto* extract = std::get_if<ExtractStep>(&step)) {
            auto done = subtitles::extract_subtitle_track(subtitles::tool_source_path(extract->source_path),
                                                          extract->track, extract->destination, check, tools);
            if (!done) {
                return std::unexpected(fill(
                    "could not extract subtitle track {} for the encode: {}",
                    {std::to_string(extract->track.track_index), std::string(support::trim_unicode(done.error()))}));
            }
            continue;
        }
        const auto& retime = std::get<RetimeStep>(step);
        if (!tools.ffmpeg) return std::unexpected(std::string("ffmpeg not found"));
        const auto out =
            tools::run_tool_cancellable({*tools.ffmpeg,
                                         {"-nostdin", "-v", "error", "-y", "-itsoffset",
                                          offset_seconds(retime.offset_ms), "-i", retime.from, "-c", "copy", retime.to},
                                         {},
                                         {},
                                         {}},
                                        check);
        if (!out) return std::unexpected(fill("could not re-time the burn-in subtitle: {}", {out.error()}));
        if (out->exit_code != 0) {
            const std::string said = support::to_valid_utf8(out->stderr_bytes);
            return std::unexpected(
                fill("could not re-time the burn-in subtitle: {}", {std::string(support::trim_unicode_end(said))}));
        }
    }
    return {};
}

void remove_cleanup_paths(const EncodeJob& job) {
    std::error_code ignored;
    for (const auto& path : job.cleanup_paths) std::filesystem::remove(path, ignored);
}

}  // namespace qb::encode
