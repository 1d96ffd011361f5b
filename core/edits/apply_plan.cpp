#include "core/edits/apply_plan.h"

#include <filesystem>
#include <type_traits>
#include <variant>

#include "core/media/media_probe.h"
#include "core/media/probe_readers.h"
#include "core/media/rename_view.h"
#include "core/support/utf8.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

// The tool's path as text, or its bare name when the path is not text.
std::string tool_text(const std::optional<fs::path>& path, std::string_view bare_name) {
    if (!path || !support::is_valid_utf8(path->native())) return std::string(bare_name);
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

// Whether the track already carries what the edit would write.
template <class Track>
bool holds_edit(const Track& track, const media::TrackAnalysis& edit) {
    const media::TrackFlags flags{.is_default = track.is_default,
                                  .forced = track.forced,
                                  .hearing_impaired = track.hearing_impaired,
                                  .visual_impaired = track.visual_impaired,
                                  .commentary = track.commentary,
                                  .original = track.original};
    if (track.name != edit.planned_name || flags != edit.flags) return false;
    return !edit.planned_language || edit.planned_language->empty() ||
           media::normalize_probed_language(*edit.planned_language) == track.language;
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
    return support::to_valid_utf8((fs::path(folder) / (stem + ".quillbarrow" + extension)).native());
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
    const std::string copy = support::to_valid_utf8(
        unique_output_path(edited_copy_path(destination, request.path), request.duplicate_style).native());
    return ApplyPlan{.args = mkvpropedit_args(mkvpropedit, copy, request.tracks, cleared, title),
                     .output_path = copy,
                     .kind = ApplyKind::HeaderEditCopy};
}

bool changes_nothing(const EditRequest& request, const media::ProbedFile& file) {
    if (request.keep_original != KeepOriginal::No || !media::is_matroska_path(request.path) ||
        needs_new_file(request)) {
        return false;
    }
    for (const auto& edit : request.tracks) {
        if (!is_edited(edit)) continue;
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
    const std::string destination =
        media::planned_destination_path(request.path, request.proposal, request.output_folder);
    return same_file(destination, request.path);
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
