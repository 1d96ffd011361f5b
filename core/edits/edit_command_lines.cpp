/*
 * Turns the planned edits of one video into the argument list of mkvpropedit, mkvmerge or ffmpeg;
 * nothing is run here. The three builders share the small helpers above them: the drop and keep
 * tests decide which tracks appear, and written_fields says which name, language and flags are put
 * on the command line. A field that is not to be written mostly yields no option, so the tool
 * leaves it as it was. The order of the entries carries meaning, because mkvmerge and ffmpeg apply
 * many options to the input or output file that follows them. Each argument is an entry of its
 * own, with no shell quoting added.
 */
#include "core/edits/edit_command_lines.h"

#include <algorithm>
#include <array>
#include <variant>

#include "core/encode/subtitle_plan.h"
#include "core/media/dolby_vision_mux.h"
#include "core/media/track_flags.h"
#include "core/support/path_parts.h"
#include "core/support/unicode_case.h"

namespace qb::edits {

namespace {

// The index within the whole file, which mkvmerge takes as track id and ffmpeg as stream number.
// mkvpropedit is addressed through number_in_type instead, so the two must not be swapped.
std::int64_t track_id(const media::TrackAnalysis& track) {
    return std::visit([](const auto& t) { return t.track_index; }, track.track);
}

// Counts within the track's own type, as the mkvpropedit selectors "track:a2" and "track:s1" need.
// A track that is not audio must hold a SubtitleTrack, or std::get throws.
std::uint32_t number_in_type(const media::TrackAnalysis& track) {
    if (const auto* audio = std::get_if<media::AudioTrack>(&track.track)) return audio->audio_number;
    return std::get<media::SubtitleTrack>(track.track).subtitle_number;
}

// Builds mkvmerge's "id:value" form: 3 and "Commentary" give "3:Commentary", and an empty value
// gives "3:", which is how a name is cleared.
std::string id_and(std::int64_t id, std::string_view value) {
    std::string text = std::to_string(id);
    text += ':';
    text += value;
    return text;
}

const char* bit(bool value) { return value ? "1" : "0"; }

// The language an external subtitle is written with: none for "und"; an
// empty one is written as "und" (mkvmerge refuses "--language 0:").
std::optional<std::string> external_language(const ExternalSubtitleInput& subtitle) {
    if (subtitle.language == "und") return std::nullopt;
    if (subtitle.language.empty()) return std::string("und");
    return subtitle.language;
}

// Lower case, so that "Film.MP4" matches the comparisons in takes_mov_text; empty when the path
// has no extension.
std::string output_extension(std::string_view output) {
    const auto extension = support::path_extension(output);
    return extension ? support::to_ascii_lower(*extension) : std::string();
}

// Containers that hold text subtitles only as mov_text.
bool takes_mov_text(std::string_view extension) {
    return extension == "mp4" || extension == "m4v" || extension == "mov";
}

// The kept tracks of one type, each with its input number for ffmpeg.
struct MappedTrack {
    // Points into the caller's track vector, so it is valid only while that vector is left
    // unchanged.
    const media::TrackAnalysis* track;
    // 0 is the source itself; a re-timed subtitle has the number of its own extra input.
    std::size_t input;
};

}  // namespace

// A pending track is never dropped, even when it is marked for removal: with both set it is kept,
// yet is_edited is false for it too.
bool is_dropped(const media::TrackAnalysis& track) { return track.remove && !track.pending; }
bool is_kept(const media::TrackAnalysis& track) { return !is_dropped(track); }
bool is_edited(const media::TrackAnalysis& track) { return !track.remove && !track.pending; }

// Audio tracks report 0, which callers read as "not re-timed".
std::int64_t subtitle_sync_offset(const media::TrackAnalysis& track) {
    const auto* subtitle = std::get_if<media::SubtitleTrack>(&track.track);
    return subtitle ? subtitle->sync_offset_ms : 0;
}

std::string offset_seconds_text(std::int64_t milliseconds) {
    // Negating in unsigned arithmetic keeps the most negative 64-bit value defined, where a signed
    // negation would overflow.
    const std::uint64_t magnitude =
        milliseconds < 0 ? 0 - static_cast<std::uint64_t>(milliseconds) : static_cast<std::uint64_t>(milliseconds);
    // Pads to three digits: 40 ms leaves "40", which becomes "040" and ends as "0.040" rather than
    // "0.40". The remainder is below 1000, so the pad length can't go below zero.
    std::string fraction = std::to_string(magnitude % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    // The sign is set apart from the digits because whole seconds can be 0: -40 gives "-0.040",
    // and -1500 gives "-1.500".
    std::string text = milliseconds < 0 ? "-" : "";
    text += std::to_string(magnitude / 1000);
    text += '.';
    text += fraction;
    return text;
}

std::vector<std::string> mkvpropedit_args(std::string_view mkvpropedit, std::string_view target,
                                          const std::vector<media::TrackAnalysis>& tracks,
                                          const std::vector<media::VideoTrack>& cleared_video_tracks,
                                          const std::optional<std::string>& title) {
    std::vector<std::string> args{std::string(mkvpropedit), std::string(target)};
    for (const auto& track : tracks) {
        const WrittenFields fields = written_fields(track);
        // Without this, an --edit selector would be added with no change after it.
        if (!fields.any()) continue;
        args.emplace_back("--edit");
        args.push_back(std::string("track:") + (is_audio(track) ? "a" : "s") + std::to_string(number_in_type(track)));
        if (fields.name) {
            args.emplace_back("--set");
            args.push_back("name=" + *fields.name);
        }
        // Only flags marked in fields.written are set; their value, 0 or 1, comes from
        // fields.flags. The others stay as the file has them.
        for (const auto& flag : media::track_flag_spellings) {
            if (!(fields.written.*flag.member)) continue;
            args.emplace_back("--set");
            args.push_back(std::string(flag.mkvpropedit_property) + "=" + bit(fields.flags.*flag.member));
        }
        if (fields.language) {
            args.emplace_back("--set");
            args.push_back("language=" + *fields.language);
        }
    }
    for (const auto& video : cleared_video_tracks) {
        args.insert(args.end(), {"--edit", "track:v" + std::to_string(video.video_number), "--delete", "name"});
    }
    // An absent title leaves the file's title alone, while a present but empty one still writes
    // "title=".
    if (title) args.insert(args.end(), {"--edit", "info", "--set", "title=" + *title});
    return args;
}

std::vector<std::string> mkvmerge_remux_args(std::string_view mkvmerge, std::string_view output,
                                             std::string_view source, const std::vector<media::TrackAnalysis>& tracks,
                                             const std::vector<media::VideoTrack>& cleared_video_tracks,
                                             const std::vector<ExternalSubtitleInput>& external_subtitles,
                                             const std::optional<std::string>& title) {
    std::vector<std::string> args{std::string(mkvmerge), "-o", std::string(output)};
    if (title) args.insert(args.end(), {"--title", *title});

    // The kept tracks of one type, when at least one of that type goes.
    auto selection = [&](bool audio, std::string_view option) {
        // With audio ids 1, 2 and 3 and track 2 dropped, this gives "--audio-tracks 1,3". When
        // nothing of the type is dropped the option is left out, since mkvmerge copies all tracks
        // by default. When none is kept the list would be empty, and "-1" is passed in its place.
        bool any_dropped = false;
        std::string kept;
        for (const auto& track : tracks) {
            if (is_audio(track) != audio) continue;
            if (is_dropped(track)) {
                any_dropped = true;
                continue;
            }
            if (!kept.empty()) kept += ',';
            kept += std::to_string(track_id(track));
        }
        if (any_dropped) args.insert(args.end(), {std::string(option), kept.empty() ? "-1" : kept});
    };
    selection(true, "--audio-tracks");
    selection(false, "--subtitle-tracks");

    for (const auto& track : tracks) {
        const WrittenFields fields = written_fields(track);
        const std::int64_t id = track_id(track);
        if (fields.name) args.insert(args.end(), {"--track-name", id_and(id, *fields.name)});
        for (const auto& flag : media::track_flag_spellings) {
            if (!(fields.written.*flag.member)) continue;
            args.insert(args.end(), {std::string(flag.mkvmerge_option), id_and(id, bit(fields.flags.*flag.member))});
        }
        if (fields.language) args.insert(args.end(), {"--language", id_and(id, *fields.language)});
    }
    for (const auto& video : cleared_video_tracks) {
        // The empty name after the colon clears the video track's name.
        args.insert(args.end(), {"--track-name", id_and(video.track_index, "")});
    }
    for (const auto& track : tracks) {
        // mkvmerge takes the shift in whole milliseconds, so the offset goes in unconverted,
        // unlike ffmpeg's seconds.
        if (is_audio(track) || is_dropped(track) || subtitle_sync_offset(track) == 0) continue;
        args.insert(args.end(), {"--sync", id_and(track_id(track), std::to_string(subtitle_sync_offset(track)))});
    }
    // Everything from the track selection down to here belongs to the source because it stands
    // before its path. An option for a source track added after this line would apply to the next
    // input instead.
    args.emplace_back(source);

    for (const auto& subtitle : external_subtitles) {
        // Each attached file is an input of its own, so its track is addressed as id 0 whatever
        // ids the source uses. The name and every flag are written even when empty or off, unlike
        // those of the source's tracks.
        args.insert(args.end(), {"--track-name", "0:" + subtitle.name});
        if (auto language = external_language(subtitle)) args.insert(args.end(), {"--language", "0:" + *language});
        for (const auto& flag : media::track_flag_spellings) {
            args.insert(args.end(), {std::string(flag.mkvmerge_option), id_and(0, bit(subtitle.flags.*flag.member))});
        }
        if (subtitle.sync_offset_ms != 0) {
            args.insert(args.end(), {"--sync", "0:" + std::to_string(subtitle.sync_offset_ms)});
        }
        args.push_back(subtitle.path);
    }
    return args;
}

std::vector<std::string> ffmpeg_remux_args(std::string_view ffmpeg, std::string_view source,
                                           const std::vector<media::VideoTrack>& video_tracks,
                                           const std::vector<media::TrackAnalysis>& tracks,
                                           const std::vector<ExternalSubtitleInput>& external_subtitles,
                                           std::string_view output, const std::optional<std::string>& title) {
    const std::string extension = output_extension(output);
    // Only errors on stderr: the failure message is its last lines.
    std::vector<std::string> args{std::string(ffmpeg), "-hide_banner", "-loglevel", "error", "-y", "-i",
                                  std::string(source)};

    // -itsoffset shifts only the input named by the next -i, so it must directly precede it.
    // Attached files become inputs 1, 2 and so on, in list order.
    for (const auto& subtitle : external_subtitles) {
        if (subtitle.sync_offset_ms != 0) {
            args.insert(args.end(), {"-itsoffset", offset_seconds_text(subtitle.sync_offset_ms)});
        }
        args.insert(args.end(), {"-i", subtitle.path});
    }

    std::vector<MappedTrack> audio;
    std::vector<MappedTrack> subtitles;
    // Re-timed tracks are numbered after the source and the attached files: with two attached
    // files the first one is input 3. The -i entries must be added in this same order.
    std::size_t next_input = external_subtitles.size() + 1;
    for (const auto& track : tracks) {
        if (is_dropped(track)) continue;
        if (is_audio(track)) {
            audio.push_back({&track, 0});
            continue;
        }
        std::size_t input = 0;
        if (const std::int64_t offset = subtitle_sync_offset(track); offset != 0) {
            // A re-timed track is read from an input of its own, shifted.
            args.insert(args.end(), {"-itsoffset", offset_seconds_text(offset), "-i", std::string(source)});
            input = next_input++;
        }
        subtitles.push_back({&track, input});
    }
    const bool retimed_inputs = next_input > external_subtitles.size() + 1;

    // Once -map is used, ffmpeg writes only the mapped streams, so a dropped track is simply not
    // listed. The order here (video, audio, kept subtitles, attached subtitles) sets the output
    // numbers that all the per-stream options below rely on.
    for (const auto& video : video_tracks) args.insert(args.end(), {"-map", "0:" + std::to_string(video.track_index)});
    for (const auto* group : {&audio, &subtitles}) {
        for (const auto& mapped : *group) {
            args.insert(args.end(),
                        {"-map", std::to_string(mapped.input) + ":" + std::to_string(track_id(*mapped.track))});
        }
    }
    for (std::size_t n = 1; n <= external_subtitles.size(); ++n) {
        args.insert(args.end(), {"-map", std::to_string(n) + ":0"});
    }
    // Copying is the default for all streams; the later -c:s options override it for single
    // subtitles.
    args.insert(args.end(), {"-c", "copy"});

    const std::size_t kept_subtitles = subtitles.size();
    const bool mov_text = takes_mov_text(extension);
    // Attached subtitles follow the kept ones in the output: with two kept, the first attached
    // file is "s:2".
    for (std::size_t j = 0; j < external_subtitles.size(); ++j) {
        args.insert(args.end(), {"-c:s:" + std::to_string(kept_subtitles + j), mov_text ? "mov_text" : "copy"});
    }
    if (retimed_inputs && mov_text) {
        for (std::size_t i = 0; i < subtitles.size(); ++i) {
            // Only subtitles read from an extra input are converted; those still mapped from input
            // 0 stay copied.
            if (subtitles[i].input != 0) args.insert(args.end(), {"-c:s:" + std::to_string(i), "mov_text"});
        }
    }

    if (title) args.insert(args.end(), {"-metadata", "title=" + *title});
    for (std::size_t j = 0; j < video_tracks.size(); ++j) {
        // Every video track loses its name here, since an empty value removes the tag; the
        // Matroska builders clear only the tracks they are given.
        args.insert(args.end(), {"-metadata:s:v:" + std::to_string(j), "title="});
    }
    auto describe = [&](const std::vector<MappedTrack>& group, char type) {
        // The position in the group is the output stream number within its type, not the source's
        // index, so the group must keep the order in which it was mapped.
        for (std::size_t i = 0; i < group.size(); ++i) {
            const auto& track = *group[i].track;
            const std::string stream = std::string(1, type) + ":" + std::to_string(i);
            const WrittenFields fields = written_fields(track);
            if (fields.name) {
                args.insert(args.end(), {"-metadata:s:" + stream, "title=" + *fields.name});
            } else {
                // An MP4 track keeps its name in a box the copy does not
                // read back: a track whose name is not written is given its
                // own name again.
                const std::string own = std::visit([](const auto& t) { return t.name; }, track.track);
                if (!own.empty()) args.insert(args.end(), {"-metadata:s:" + stream, "title=" + own});
            }
            if (fields.language) args.insert(args.end(), {"-metadata:s:" + stream, "language=" + *fields.language});
            // With no flag to write, no -disposition is given and the copied stream keeps its own.
            if (fields.written != media::TrackFlags{}) {
                args.insert(args.end(),
                            {"-disposition:" + stream,
                             media::ffmpeg_disposition(fields.flags, media::DispositionWrite::Change, fields.written)});
            }
        }
    };
    describe(audio, 'a');
    describe(subtitles, 's');
    for (std::size_t j = 0; j < external_subtitles.size(); ++j) {
        const auto& subtitle = external_subtitles[j];
        const std::string stream = "s:" + std::to_string(kept_subtitles + j);
        if (!subtitle.name.empty()) args.insert(args.end(), {"-metadata:s:" + stream, "title=" + subtitle.name});
        if (auto language = external_language(subtitle)) {
            args.insert(args.end(), {"-metadata:s:" + stream, "language=" + *language});
        }
        args.insert(args.end(), {"-disposition:" + stream,
                                 media::ffmpeg_disposition(subtitle.flags, media::DispositionWrite::Change)});
    }
    if (!video_tracks.empty()) {
        // Only the first video track decides whether Dolby Vision arguments are added.
        const auto& first = video_tracks.front();
        for (auto& extra : media::dolby_vision_mux_args(first.dovi.has_value(), first.codec, extension)) {
            args.push_back(std::move(extra));
        }
    }
    // The output comes last because ffmpeg applies the output options before it to this file.
    args.emplace_back(output);
    return args;
}

}  // namespace qb::edits
