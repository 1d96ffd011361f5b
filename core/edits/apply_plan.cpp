#include "core/edits/apply_plan.h"

#include <algorithm>
#include <filesystem>
#include <type_traits>
#include <variant>

#include "core/media/languages.h"
#include "core/media/media_probe.h"
#include "core/media/probe_readers.h"
#include "core/media/rename_view.h"
#include "core/media/track_flags.h"
#include "core/support/unicode_case.h"
#include "core/utf8/utf8.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

// The tool's path as text, or its bare name when the path is not text.
std::string tool_text(const std::optional<fs::path>& path, std::string_view bare_name) {
    if (!path || !utf8::is_valid_utf8(path->native())) return std::string(bare_name);
    return path->native();
}

// Whether a Matroska file needs a new file rather than a header edit: a
// dropped track, a subtitle file to add, or a re-timed subtitle.
bool needs_new_file(const EditRequest& request) {
    for (const auto& track : request.tracks) {
        if (is_dropped(track)) return true;
    }
    if (!request.external_subtitles.empty()) return true;
    for (const auto& track : request.tracks) {
        if (!is_audio(track) && subtitle_sync_offset(track) != 0) return true;
    }
    return false;
}

// The container title the plan writes: the proposed name's stem, when the
// proposal gives the container its title.
std::optional<std::string> planned_title(const EditRequest& request) {
    if (!request.proposal.apply_container_title) return std::nullopt;
    return split_extension(request.proposal.new_filename).first;
}

// The file's own track that the edit of `track` (by its number in its type)
// would change, or null.
template <class Track>
const Track* edited_track(const std::vector<Track>& tracks, const Track& planned) {
    const auto number = [](const Track& track) {
        if constexpr (std::is_same_v<Track, media::AudioTrack>) {
            return track.audio_number;
        } else {
            return track.subtitle_number;
        }
    };
    for (const auto& track : tracks) {
        if (number(track) == number(planned)) return track.track_index == planned.track_index ? &track : nullptr;
    }
    return nullptr;
}

// The flags of `held` with those of `written` set as `fields` writes them.
media::TrackFlags flags_after(media::TrackFlags held, const WrittenFields& fields) {
    for (const media::TrackFlagSpelling& flag : media::track_flag_spellings) {
        if (fields.written.*flag.member) held.*flag.member = fields.flags.*flag.member;
    }
    return held;
}

// Whether the track already carries what the edit would write.
template <class Track>
bool holds_edit(const Track& track, const media::TrackAnalysis& edit) {
    const WrittenFields fields = written_fields(edit);
    if (fields.name && track.name != *fields.name) return false;
    if (track.flags != flags_after(track.flags, fields)) return false;
    if (!fields.language) return true;
    // mkvpropedit writes both language tags: a track holds the language
    // only when its IETF tag is the one written beside the code.
    const std::string language = media::normalize_probed_language(*fields.language);
    return language == track.language && media::ietf_language_tag(language) == track.language_ietf;
}

// What the stream copy of an MP4 file writes for one of its tracks, and what
// the file holds there now.
struct CopiedTrack {
    media::TrackFlags written{};
    std::string written_name{};
    std::string written_language{};
    media::TrackFlags held{};
    std::string held_name{};
    std::string held_language{};
};

// The copied tracks of one type in the file's order, from each track's entry
// in `request`; none when a track has no entry or its box holds a stream of
// another `type`. A track holds the name in its box; the copy writes an
// unedited track's name as the probe read it.
template <class Track>
std::optional<std::vector<CopiedTrack>> copied_tracks(const EditRequest& request, const std::vector<Track>& own_tracks,
                                                      const std::vector<media::Mp4Track>& boxes,
                                                      std::string_view type) {
    std::vector<CopiedTrack> copied;
    for (const auto& own : own_tracks) {
        if constexpr (std::is_same_v<Track, media::SubtitleTrack>) {
            if (own.is_external) continue;
        }
        if (own.track_index < 0 || static_cast<std::size_t>(own.track_index) >= boxes.size()) return std::nullopt;
        const media::Mp4Track& box = boxes[static_cast<std::size_t>(own.track_index)];
        if (media::mp4_stream_type(box.handler) != type) return std::nullopt;
        const auto entry = std::ranges::find_if(request.tracks, [&](const media::TrackAnalysis& analysis) {
            const Track* planned = std::get_if<Track>(&analysis.track);
            return planned != nullptr && planned->track_index == own.track_index;
        });
        if (entry == request.tracks.end()) return std::nullopt;
        CopiedTrack track{.written = own.flags,
                          .written_name = own.name,
                          .written_language = own.language,
                          .held = own.flags,
                          .held_name = box.name,
                          .held_language = own.language};
        const WrittenFields fields = written_fields(*entry);
        track.written = flags_after(track.written, fields);
        if (fields.name) track.written_name = *fields.name;
        if (fields.language) track.written_language = media::normalize_probed_language(*fields.language);
        copied.push_back(std::move(track));
    }
    // The MP4 writer marks the first track of a type default when the copy
    // marks none of them.
    if (!copied.empty() && std::ranges::none_of(copied, [](const CopiedTrack& t) { return t.written.is_default; })) {
        copied.front().written.is_default = true;
    }
    return copied;
}

bool holds_copy(const std::optional<std::vector<CopiedTrack>>& tracks) {
    return tracks && std::ranges::all_of(*tracks, [](const CopiedTrack& t) {
               return t.written == t.held && t.written_name == t.held_name && t.written_language == t.held_language;
           });
}

// Whether an ffmpeg stream copy of the MP4 or M4V file `file`, whose track
// boxes are `boxes`, would write what it holds already: every stream is one
// of its video, audio and subtitle tracks (a stream of another kind would
// not be copied), no video track has a name (the copy writes none), each
// audio and subtitle track has the name, language and flags the copy writes,
// and the file the title planned for it. Flags the MP4 writer can't store
// (original) never match a planned one, so a file planned with one is
// always written: in doubt, the file is written.
bool stream_copy_holds(const EditRequest& request, const media::ProbedFile& file,
                       const std::optional<std::vector<media::Mp4Track>>& boxes) {
    const std::string extension =
        support::to_ascii_lower(split_extension(fs::path(request.path).filename().native()).second);
    if (!boxes || (extension != ".mp4" && extension != ".m4v")) return false;
    const auto own_subtitles = std::ranges::count_if(
        file.subtitle_tracks, [](const media::SubtitleTrack& track) { return !track.is_external; });
    const std::size_t own_tracks =
        file.video_tracks.size() + file.audio_tracks.size() + static_cast<std::size_t>(own_subtitles);
    if (boxes->size() != own_tracks || request.tracks.size() != own_tracks - file.video_tracks.size()) return false;
    for (const auto& video : file.video_tracks) {
        if (video.track_index < 0 || static_cast<std::size_t>(video.track_index) >= boxes->size()) return false;
        const media::Mp4Track& box = (*boxes)[static_cast<std::size_t>(video.track_index)];
        if (media::mp4_stream_type(box.handler) != "video" || !box.name.empty()) return false;
    }
    if (const auto title = planned_title(request); title && *title != file.title) return false;
    return holds_copy(copied_tracks(request, file.audio_tracks, *boxes, "audio")) &&
           holds_copy(copied_tracks(request, file.subtitle_tracks, *boxes, "subtitle"));
}

// The write leaves the file under its own name in its own folder.
bool same_destination(const EditRequest& request) {
    const std::string destination =
        media::planned_destination_path(request.path, request.proposal, request.output_folder);
    return same_file(destination, request.path);
}

std::string source_folder(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    return folder.native();
}

}  // namespace

std::string picture_subtitle_refusal(std::string_view subtitle_name) {
    // The three sentences are joined by runs of 18 blanks, as the page lays
    // them out.
    const std::string gap(18, ' ');
    std::string text{subtitle_name};
    text += " is a picture-based subtitle (VobSub), and this file is not a Matroska container.";
    text += gap;
    text += "MP4, MOV and AVI have no way to store picture subtitles — only text ones — so it cannot be added here.";
    text += gap;
    text += "Remove it, or set the output to .mkv, which stores it natively.";
    return text;
}

std::string temporary_output_path(const EditRequest& request) {
    const std::string folder = request.output_folder.empty() ? source_folder(request.path) : request.output_folder;
    // Both halves come from the file name: an extension taken from the whole
    // path could hold a "/" of a dotted folder name.
    const auto [stem, extension] = split_extension(fs::path(request.path).filename().native());
    return utf8::to_valid_utf8((fs::path(folder) / temporary_output_name(stem, extension)).native());
}

std::expected<ApplyPlan, std::string> plan_file_edits(const EditRequest& request, const tools::ToolPaths& tools) {
    const bool matroska = media::is_matroska_path(request.path);
    if (matroska && !(tools.mkvmerge && tools.mkvextract && tools.mkvpropedit)) {
        return std::unexpected(std::string(mkvtoolnix_missing_text));
    }
    if (!matroska && !(tools.ffmpeg && tools.ffprobe)) return std::unexpected(std::string(ffmpeg_missing_text));
    if (!matroska) {
        for (const auto& subtitle : request.external_subtitles) {
            if (is_picture_subtitle_file(subtitle.path)) {
                return std::unexpected(picture_subtitle_refusal(file_name_text(subtitle.path)));
            }
        }
    }

    const std::optional<std::string> title = planned_title(request);
    const std::vector<media::VideoTrack> cleared = title ? request.video_tracks : std::vector<media::VideoTrack>{};

    if (!matroska) {
        const std::string output = temporary_output_path(request);
        return ApplyPlan{
            .args = ffmpeg_remux_args(tool_text(tools.ffmpeg, "ffmpeg"), request.path, request.video_tracks,
                                      request.tracks, request.external_subtitles, output, title),
            .output_path = output,
            .kind = ApplyKind::Remux};
    }
    if (needs_new_file(request)) {
        const std::string output = temporary_output_path(request);
        return ApplyPlan{.args = mkvmerge_remux_args(tool_text(tools.mkvmerge, "mkvmerge"), output, request.path,
                                                     request.tracks, cleared, request.external_subtitles, title),
                         .output_path = output,
                         .kind = ApplyKind::Remux};
    }
    const std::string mkvpropedit = tool_text(tools.mkvpropedit, "mkvpropedit");
    if (request.keep_original == KeepOriginal::No) {
        return ApplyPlan{.args = mkvpropedit_args(mkvpropedit, request.path, request.tracks, cleared, title),
                         .kind = ApplyKind::HeaderEditInPlace};
    }
    const std::string destination =
        media::planned_destination_path(request.path, request.proposal, request.output_folder);
    const std::string copy = utf8::to_valid_utf8(
        unique_output_path(edited_copy_path(destination, request.path), request.duplicate_style).native());
    return ApplyPlan{.args = mkvpropedit_args(mkvpropedit, copy, request.tracks, cleared, title),
                     .output_path = copy,
                     .kind = ApplyKind::HeaderEditCopy};
}

bool changes_nothing(const EditRequest& request, const media::ProbedFile& file,
                     const std::optional<std::vector<media::Mp4Track>>& mp4_tracks) {
    if (request.keep_original != KeepOriginal::No || needs_new_file(request)) return false;
    if (!media::is_matroska_path(request.path)) {
        return stream_copy_holds(request, file, mp4_tracks) && same_destination(request);
    }
    for (const auto& edit : request.tracks) {
        if (!written_fields(edit).any()) continue;
        const bool held = std::visit(
            [&](const auto& planned) {
                using Track = std::decay_t<decltype(planned)>;
                if constexpr (std::is_same_v<Track, media::AudioTrack>) {
                    const Track* own = edited_track(file.audio_tracks, planned);
                    return own != nullptr && holds_edit(*own, edit);
                } else {
                    const Track* own = edited_track(file.subtitle_tracks, planned);
                    return own != nullptr && !own->is_external && holds_edit(*own, edit);
                }
            },
            edit.track);
        if (!held) return false;
    }
    if (const auto title = planned_title(request)) {
        if (*title != file.title) return false;
        for (const auto& video : file.video_tracks) {
            if (!video.name.empty()) return false;
        }
    }
    return same_destination(request);
}

ApplyPlan with_output_path(ApplyPlan plan, const std::string& output) {
    if (plan.args.size() >= 2) {
        if (plan.kind != ApplyKind::Remux) {
            // mkvpropedit takes the file it edits first.
            plan.args[1] = output;
        } else {
            // mkvmerge takes "-o" and the output first; ffmpeg takes it last.
            if (plan.args.size() >= 3 && plan.args[1] == "-o") {
                plan.args[2] = output;
            } else {
                plan.args.back() = output;
            }
        }
    }
    plan.output_path = output;
    return plan;
}

}  // namespace qb::edits
