/*
 * Turns a filled plan into the argument list of one ffmpeg run. The list follows ffmpeg's own
 * order: device options, inputs, then the maps and options of the output, and the output path
 * last. Inputs are numbered by the order they are opened in, and output streams by the order they
 * are mapped in, so the loops that open, map and label must walk the same lists in the same order.
 * A first pass ends early, before audio and subtitles. insert_passlogfile runs on a finished list
 * and fills in the statistics path.
 */
#include "core/encode/pass_args.h"

#include <algorithm>

#include "core/encode/encode_options.h"
#include "core/encode/hdr_plan.h"
#include "core/media/track_flags.h"
#include "core/support/text_fill.h"
#include "core/support/unicode_case.h"

namespace qb::encode {

namespace {

using support::fill;
using support::fill_values;

// ffmpeg_pass_args writes this key with an empty value and insert_passlogfile looks for it, so
// both must use the same text.
constexpr std::string_view x265_stats_placeholder = "stats=";

// Sets (or adds) the value of an encoder's "-…-params" key: `front` goes
// before the user's parameters.
void put_params_front(std::vector<std::string>& args, const std::string& key, const std::string& front) {
    // The loop ends one element early so that a key has a value after it. Only the first match
    // changes: "aq-mode=3" with the front "pass=1:stats=" becomes "pass=1:stats=:aq-mode=3".
    // Without the key, it is added with the front alone.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == key) {
            args[i + 1] = args[i + 1].empty() ? front : front + ":" + args[i + 1];
            return;
        }
    }
    args.push_back(key);
    args.push_back(front);
}

std::string language_of(const media::TrackAnalysis& analysis) {
    if (analysis.planned_language) return *analysis.planned_language;
    return {};
}

// A track that is neither audio nor subtitle makes std::get throw, so only those two kinds may be
// passed in.
std::int64_t source_index(const media::TrackAnalysis& analysis) {
    if (const auto* audio = std::get_if<media::AudioTrack>(&analysis.track)) return audio->track_index;
    return std::get<media::SubtitleTrack>(analysis.track).track_index;
}

// With an unchanged rate only the mode is given. A chosen rate is forced by "-r" when constant,
// but is just an upper limit by "-fpsmax" when variable, so a slower source keeps its own rate.
void frame_rate(std::vector<std::string>& args, const EncodeSettings& s, const EncodeOptions& o) {
    const bool constant = o.fps_mode == FrameRateMode::Cfr;
    if (o.fps == FrameRate::Same) {
        push_args(args, {"-fps_mode", constant ? "cfr" : "vfr"});
    } else if (constant) {
        push_args(args, {"-fps_mode", "cfr", "-r", s.fps});
    } else {
        push_args(args, {"-fpsmax", s.fps});
    }
}

// A track left as it is while it waits for Keep or Remove: only what the
// user set on it, the rest as the source has it.
void own_edit_args(std::vector<std::string>& args, char type, std::size_t stream, const media::TrackAnalysis& t) {
    // `stream` counts the output streams of this type, not the source's track number. A field that
    // isn't set gives no argument, and the disposition is written only when at least one flag was
    // changed.
    const media::WrittenFields fields = media::written_fields(t);
    const std::string metadata = "-metadata:s:" + std::string(1, type) + ":" + std::to_string(stream);
    if (fields.name) push_args(args, {metadata, "title=" + *fields.name});
    if (fields.language) push_args(args, {metadata, "language=" + *fields.language});
    if (fields.written != media::TrackFlags{}) {
        push_args(args, {"-disposition:" + std::string(1, type) + ":" + std::to_string(stream),
                         media::ffmpeg_disposition(fields.flags, media::DispositionWrite::Change, fields.written)});
    }
}

void audio(std::vector<std::string>& args, const EncodePlan& plan) {
    if (plan.audio_tracks.empty()) {
        args.emplace_back("-an");
        return;
    }
    // The maps come first because they fix the output order: the index `a` in the codec, title and
    // disposition arguments below means the a-th mapped audio stream. audio_plans must therefore
    // be in the order of audio_tracks.
    for (const auto& track : plan.audio_tracks)
        push_args(args, {"-map", fill_values("0:{}", source_index(track.get()))});
    for (std::size_t a = 0; a < plan.audio_plans.size(); ++a) push_args(args, audio_plan_args(plan.audio_plans[a], a));
    for (std::size_t a = 0; a < plan.audio_tracks.size(); ++a) {
        const auto& t = plan.audio_tracks[a].get();
        if (t.pending) {
            own_edit_args(args, 'a', a, t);
            continue;
        }
        // The title is written even when the planned name is empty, since "title=" clears the one
        // copied from the source.
        push_args(args, {fill_values("-metadata:s:a:{}", a), "title=" + t.planned_name});
        if (t.planned_language)
            push_args(args, {fill_values("-metadata:s:a:{}", a), "language=" + *t.planned_language});
        push_args(args, {fill_values("-disposition:a:{}", a),
                         media::ffmpeg_disposition(t.flags, media::DispositionWrite::Replace)});
    }
}

void subtitles(std::vector<std::string>& args, const EncodePlan& plan, const EncodeOptions& o) {
    if (plan.subtitle_tracks.empty() && !plan.include_external_subtitles) {
        args.emplace_back("-sn");
        return;
    }
    for (const auto& entry : plan.subtitle_tracks) {
        const auto index = source_index(entry.get());
        std::string map = fill_values("0:{}", index);
        // A track comes from the source unless an extra input stands in for it. With a base of 2,
        // the second extra input (i = 1) and map_stream "0" give "3:0".
        for (std::size_t i = 0; i < plan.extra_subtitle_inputs.size(); ++i) {
            if (plan.extra_subtitle_inputs[i].track_index == index) {
                map = fill_values("{}:", plan.extra_subtitle_input_base + i) + plan.extra_subtitle_inputs[i].map_stream;
                break;
            }
        }
        push_args(args, {"-map", map});
    }
    if (plan.include_external_subtitles) {
        // Input 0 is the source and the external files are opened right after it, so file k is
        // input k + 1.
        for (std::size_t k = 0; k < plan.external_subtitles.size(); ++k)
            push_args(args, {"-map", fill_values("{}:0", k + 1)});
    }
    // This sets the codec of every subtitle stream; the numbered "-c:s:N" options added below come
    // later and override it for single streams.
    push_args(args, {"-c:s", plan.subtitle_codec.value_or("copy")});
    if (o.container == Container::Mkv) {
        // Matroska can't take MP4's timed text as it is: it becomes SRT.
        for (std::size_t s = 0; s < plan.subtitle_tracks.size(); ++s) {
            const auto* sub = subtitle_of(plan.subtitle_tracks[s].get());
            const std::string codec = sub == nullptr ? std::string() : support::to_ascii_lower(sub->codec);
            if (codec == "mov_text" || codec == "tx3g") push_args(args, {fill_values("-c:s:{}", s), "srt"});
        }
    }
    // The default flags are used up in one run over the embedded tracks and then the external
    // files. A pending track takes none: for tracks A, B (pending), C and one external file,
    // entries 0, 1 and 2 go to A, C and the file. Past the end of the list the flag is false.
    std::size_t next_flag = 0;
    const auto take_flag = [&]() {
        const bool flag = next_flag < plan.subtitle_default_flags.size() && plan.subtitle_default_flags[next_flag];
        ++next_flag;
        return flag;
    };
    for (std::size_t s = 0; s < plan.subtitle_tracks.size(); ++s) {
        const auto& t = plan.subtitle_tracks[s].get();
        if (t.pending) {
            own_edit_args(args, 's', s, t);
            continue;
        }
        push_args(args, {fill_values("-metadata:s:s:{}", s), "title=" + t.planned_name});
        if (t.planned_language) push_args(args, {fill_values("-metadata:s:s:{}", s), "language=" + language_of(t)});
        auto flags = t.flags;
        flags.is_default = take_flag();
        push_args(args, {fill_values("-disposition:s:{}", s),
                         media::ffmpeg_disposition(flags, media::DispositionWrite::Replace)});
    }
    if (plan.include_external_subtitles) {
        for (std::size_t k = 0; k < plan.external_subtitles.size(); ++k) {
            const auto& file = plan.external_subtitles[k];
            // External files are mapped after the embedded tracks, so with two embedded ones the
            // first file is subtitle stream 2.
            const std::size_t s = plan.subtitle_tracks.size() + k;
            if (!file.title.empty()) push_args(args, {fill_values("-metadata:s:s:{}", s), "title=" + file.title});
            if (file.language != "und")
                push_args(args, {fill_values("-metadata:s:s:{}", s), "language=" + file.language});
            auto flags = file.flags;
            flags.is_default = take_flag();
            push_args(args, {fill_values("-disposition:s:{}", s),
                             media::ffmpeg_disposition(flags, media::DispositionWrite::Replace)});
        }
    }
}

}  // namespace

std::string offset_seconds(std::int64_t ms) {
    const bool negative = ms < 0;
    // The negation is done on the unsigned value, since negating the smallest 64-bit number as
    // signed would overflow.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
    std::string fraction = std::to_string(magnitude % 1000);
    // Pads the fraction to three digits: 1005 ms leaves "5", which becomes "005" and gives
    // "1.005". Without it the result would read as 1.5 seconds.
    fraction.insert(0, 3 - fraction.size(), '0');
    return (negative ? "-" : "") + std::to_string(magnitude / 1000) + "." + fraction;
}

std::vector<std::string> ffmpeg_pass_args(const EncodePlan& plan, PassRole role, const std::string& output) {
    const EncodeSettings& s = plan.settings;
    const EncodeOptions& o = plan.options;
    // The value for PassRole::Only isn't used, since `pass` is read only in the two-pass branch.
    const int pass = role == PassRole::SecondOfTwo ? 2 : 1;
    std::vector<std::string> args = {plan.ffmpeg_path, "-y"};
    if ((plan.nlmeans_on_vulkan || plan.hdr_on_vulkan) && !plan.video_filters.empty())
        push_args(args, vulkan_device_args());
    push_args(args, {"-i", plan.source_path});
    // The files are opened here but mapped by counting external_subtitles alone, so the offsets
    // need one entry for each file. "-itsoffset" applies to the next input, which is why it goes
    // before its "-i".
    if (plan.include_external_subtitles) {
        for (std::size_t k = 0; k < plan.external_subtitles.size() && k < plan.external_subtitle_offsets_ms.size();
             ++k) {
            if (plan.external_subtitle_offsets_ms[k] != 0) {
                push_args(args, {"-itsoffset", offset_seconds(plan.external_subtitle_offsets_ms[k])});
            }
            push_args(args, {"-i", plan.external_subtitles[k].path});
        }
    }
    // These inputs follow the external files, and extra_subtitle_input_base must match that: 1
    // without external files, 3 after two of them.
    for (const auto& extra : plan.extra_subtitle_inputs) {
        if (extra.offset_ms != 0) push_args(args, {"-itsoffset", offset_seconds(extra.offset_ms)});
        push_args(args, {"-i", extra.path});
    }
    push_args(args, {"-map", "0:v:0"});
    push_args(args, plan.video_args);
    // The video stream's own title is cleared along with setting the file's title, so an old name
    // doesn't remain there.
    if (plan.container_title)
        push_args(args, {"-metadata", "title=" + *plan.container_title, "-metadata:s:v:0", "title="});
    if (!plan.video_filters.empty()) {
        std::string joined;
        for (const auto& f : plan.video_filters) joined += (joined.empty() ? "" : ",") + f;
        push_args(args, {"-vf", joined});
    }
    // A copied picture isn't encoded, so it gets no frame rate options.
    if (!plan.video_copy) frame_rate(args, s, o);
    if (role != PassRole::Only && s.two_pass) {
        if (o.encoder == VideoEncoder::X265) {
            // libx265 ignores "-pass": the pass and its statistics file go
            // into its own parameters ("stats=" is filled in with the log
            // prefix by insert_passlogfile).
            std::string front = fill_values("pass={}:", pass) + std::string(x265_stats_placeholder);
            // The turbo setting goes before the pass, giving "slow-firstpass=0:pass=1:stats=".
            // "stats=" stays last in this text, so only a ":" or the end can follow it, as
            // insert_passlogfile expects.
            if (pass == 1 && s.turbo_first) front = "slow-firstpass=0:" + front;
            put_params_front(args, "-x265-params", front);
        } else if (pass == 1 && s.turbo_first && o.encoder == VideoEncoder::X264) {
            put_params_front(args, "-x264-params", "me=dia:subq=2:trellis=0");
        }
        // The first pass needs only the picture: it drops sound and subtitles, writes to
        // null_output and never uses `output`.
        if (pass == 1) {
            push_args(args, {"-an", "-sn", "-pass", "1", "-f", "null", plan.null_output});
            return args;
        }
        push_args(args, {"-pass", "2"});
    }
    audio(args, plan);
    subtitles(args, plan, o);
    // The "?" lets a source without attachments pass; without it ffmpeg would stop because the map
    // matches nothing.
    if (o.container == Container::Mkv) push_args(args, {"-map", "0:t?", "-c:t", "copy"});
    push_args(args, {"-map_chapters", s.chapter_markers ? "0" : "-1"});
    if (o.container == Container::Mp4 && s.web_optimized) push_args(args, {"-movflags", "+faststart"});
    if (s.align_av_start) push_args(args, {"-avoid_negative_ts", "make_zero"});
    // ffmpeg applies options to the file named after them, so the output has to follow everything
    // above.
    args.push_back(output);
    return args;
}

std::vector<std::string> insert_passlogfile(const std::string& prefix, std::vector<std::string> args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-x265-params") continue;
        auto& value = args[i + 1];
        const auto at = value.find(x265_stats_placeholder);
        // The key counts only when its value is empty, at the end of the text or before a ":". A
        // path already filled in is left alone, so a second call doesn't add another.
        const bool whole = at != std::string::npos && (at + x265_stats_placeholder.size() == value.size() ||
                                                       value[at + x265_stats_placeholder.size()] == ':');
        if (whole) {
            // The ":" and "\" of a path would end the value or escape the
            // next character inside x265's key=value list.
            std::string escaped;
            // With the prefix "/tmp/a:b" the value becomes "stats=/tmp/a\:b-0.log", and parameters
            // after it keep their place.
            for (char c : prefix + "-0.log") {
                if (c == ':' || c == '\\' || c == '\'') escaped += '\\';
                escaped += c;
            }
            value.insert(at + x265_stats_placeholder.size(), escaped);
        }
        break;
    }
    // The prefix is an argument of its own here, so it needs no escaping. A list without "-pass",
    // such as that of a single-pass encode, gets nothing added.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-pass") {
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), {"-passlogfile", prefix});
            break;
        }
    }
    return args;
}

}  // namespace qb::encode
