#include "core/edits/apply_plan.h"

#include <filesystem>

#include "core/media/media_probe.h"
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

    std::optional<std::string> title;
    if (request.proposal.apply_container_title) title = split_extension(request.proposal.new_filename).first;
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
