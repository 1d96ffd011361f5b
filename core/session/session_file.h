#pragma once
// One scanned file in the session table (AppState's `files`, keyed by the
// path text exactly as the collector produced it): its probe, its track
// plan, its rename proposal, the user's per-track choices and whether its
// scan is still running. Nothing of it is ever written to disk.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/media_model.h"
#include "core/media/rename_proposal.h"
#include "core/media/track_plan.h"

namespace qb::session {

// A subtitle file attached to a video; a scan leaves the list empty.
struct ExternalSubtitle {
    // The attached file; for a VobSub pair its .idx.
    std::string path{};
    // The title and language given when it was attached ("und" replaced by
    // the language read from the file).
    std::string name{};
    std::string language{};
    // Negative: -1 for the first attached file, -2 for the second, …
    std::int64_t track_index = -1;
    // The file is the session's own temporary file (the text of a converted
    // track), deleted once the session no longer uses it. A file the user
    // attached is never owned and never deleted.
    bool owned = false;
    // For a text file of the user's: what the session read of it, in UTF-8
    // and the plain layout of its format (subtitles::read_text_subtitle),
    // which the writers and the editor read in the file's place, so that
    // mkvmerge reads the times shown. Always the session's own, deleted with
    // an owned file.
    std::optional<std::string> clean_copy{};
    // The track this one stands in for (the track it is an edited copy or
    // the text of), superseded in the plan. The writers keep that track in
    // the file for as long as this one is not written in its place.
    std::optional<std::int64_t> replaces{};

    bool operator==(const ExternalSubtitle&) const = default;
};

// One explicit user choice for one track: "name", "language", "action",
// "flag:<flag name>" or "superseded", with the chosen value.
struct TrackChoice {
    std::int64_t track_index = 0;
    std::string name{};
    nlohmann::json value{};

    bool operator==(const TrackChoice&) const = default;
};

// The last apply that kept its source: what it wrote the file from, where
// the file went, and the written file's size and last-write time. An apply
// from the same inputs, while that file is still there as written, has
// nothing left to do.
struct AppliedWrite {
    media::ProbedFile probed{};
    std::vector<media::TrackAnalysis> tracks{};
    media::RenameProposal rename{};
    std::vector<ExternalSubtitle> external_subtitles{};
    // The destination folder it was written for ("" for the source's own).
    std::string output_folder{};
    std::string final_path{};
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;

    bool operator==(const AppliedWrite&) const = default;
};

struct SessionFile {
    media::ProbedFile probed{};
    // Empty until the classification stage has finished.
    std::vector<media::TrackAnalysis> tracks{};
    media::RenameProposal rename{};
    // True from registration until the file's final result is published.
    bool still_scanning = true;
    // Why the file's scan failed (its probe, or a fault while scanning); the
    // text its error result carried. None for a file that scanned.
    std::optional<std::string> scan_error{};
    std::vector<ExternalSubtitle> external_subtitles{};
    // The revision of `rename`, drawn from next_revision().
    std::uint64_t revision = 0;
    std::vector<TrackChoice> choices{};
    // (track index, choice name) of choices copied from another file.
    std::set<std::pair<std::int64_t, std::string>> track_field_marks{};
    // Converted text track → the picture track it came from.
    std::map<std::int64_t, std::int64_t> converted_from{};
    std::optional<AppliedWrite> last_apply{};

    bool operator==(const SessionFile&) const = default;
};

// Process-wide counters, both starting at 1, never reused while the process
// runs: a scan's generation (a larger one always belongs to a later scan),
// and the revision of a newly built rename proposal.
std::uint64_t next_scan_generation();
std::uint64_t next_revision();

// A fresh entry for a probe: no plan, choices or attachments, still
// scanning, a new revision and the empty proposal.
SessionFile new_session_file(media::ProbedFile probed);

// Deletes the owned files and clean copies among `attached`; failures are
// ignored. For the end of the session, when nothing uses them any more.
void remove_owned_subtitle_files(const std::vector<ExternalSubtitle>& attached);

// The placeholder of a file not yet probed: a probe that holds only the path.
SessionFile placeholder_session_file(const std::string& path);

}  // namespace qb::session
