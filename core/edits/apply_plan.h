#pragma once
// How one file's track edits are written: a header edit of the file itself,
// a header edit of a copy (the source stays as it is), or a new file written
// by mkvmerge (Matroska losing or gaining tracks, re-timed subtitles) or by
// an ffmpeg stream copy (every other container). The plan runs no tool and
// writes nothing; file_edits.h carries it out.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/edits/edit_command_lines.h"
#include "core/edits/output_names.h"
#include "core/media/media_model.h"
#include "core/media/mp4_tracks.h"
#include "core/media/rename_proposal.h"
#include "core/media/track_plan.h"
#include "core/tools/tool_lookup.h"

namespace qb::edits {

enum class ApplyKind { HeaderEditInPlace, HeaderEditCopy, Remux };

enum class KeepOriginal { No, Yes };

// Everything the plan and the write read about one file.
struct EditRequest {
    // The source video.
    std::string path{};
    std::vector<media::VideoTrack> video_tracks{};
    // The planned edit of each of the file's own audio and subtitle tracks,
    // in the file's track order (attached subtitle files left out).
    std::vector<media::TrackAnalysis> tracks{};
    // The attached subtitle files to be written in.
    std::vector<ExternalSubtitleInput> external_subtitles{};
    media::RenameProposal proposal{};
    // The folder the file ends up in; empty means the source's own folder.
    std::string output_folder{};
    KeepOriginal keep_original = KeepOriginal::No;
    // How the result avoids a name that is taken.
    DuplicateNameStyle duplicate_style = DuplicateNameStyle::None;
    // The source as its scan found it; a source that differs is not written.
    std::optional<media::FileStamp> scanned{};
    // The source's length as probed; 0 when unknown. The written file must
    // last as long.
    std::int64_t duration_ms = 0;
};

struct ApplyPlan {
    // The tool, then its arguments.
    std::vector<std::string> args{};
    // The copy (HeaderEditCopy) or the new file (Remux) the tool writes
    // instead of the source; none for HeaderEditInPlace. For a Remux this is
    // the name planned for the temporary output: the write reserves it (or a
    // numbered variant when it is taken) before the tool starts.
    std::optional<std::string> output_path{};
    ApplyKind kind = ApplyKind::HeaderEditInPlace;

    bool operator==(const ApplyPlan&) const = default;
};

inline constexpr std::string_view mkvtoolnix_missing_text =
    "MKVToolNix not found — cannot write changes. Install MKVToolNix, or ensure QuillBarrow's bundled copies are "
    "present.";
inline constexpr std::string_view ffmpeg_missing_text =
    "ffmpeg not found — cannot write changes to a non-Matroska file (MP4/MOV/AVI/...). Install ffmpeg, or ensure "
    "QuillBarrow's bundled copy is present.";

// The refusal of a picture subtitle for a container that can't hold one.
std::string picture_subtitle_refusal(std::string_view subtitle_name);

// The cheapest way to write every edit of `request`, with its complete
// command line. Fails when a needed tool is missing, or a picture subtitle
// would go into a file that is not Matroska.
std::expected<ApplyPlan, std::string> plan_file_edits(const EditRequest& request, const tools::ToolPaths& tools);

// Whether writing `request` would leave the file just as its scan `file`
// found it, so that there is nothing to write: a Matroska file edited in
// place (its original not kept) whose plan drops no track, attaches and
// re-times nothing, gives every track it writes to the name, language (both
// its tags, where one is written) and flags it already has, asks for the title it already has (and no video
// track name to clear), and keeps its name and folder. Anything in doubt
// counts as a change. Any other file is written by an ffmpeg stream copy:
// an MP4 or M4V file, edited in place, whose track boxes (`mp4_tracks`, as
// read_mp4_tracks reads them) and probe show that the copy would write each
// track's name, language and flags, which tracks are kept and the title as
// they are, and that keeps its name and folder, needs no write either.
bool changes_nothing(const EditRequest& request, const media::ProbedFile& file,
                     const std::optional<std::vector<media::Mp4Track>>& mp4_tracks = std::nullopt);

// Where a new file is written before it gets its final name: the output
// folder (or the source's folder) and "{stem}.quillbarrow{ext}", the stem
// cut where the name would not fit.
std::string temporary_output_path(const EditRequest& request);

// The plan with its output renamed: the tool's target entry and
// output_path both name `output` (a reserved variant of the planned name,
// or for a header edit in place the copy the tool edits instead).
ApplyPlan with_output_path(ApplyPlan plan, const std::string& output);

}  // namespace qb::edits
