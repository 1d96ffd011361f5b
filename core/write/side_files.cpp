/*
 * Finds which side files go along with a write by passing the attached inputs that
 * filter_kept_tracks keeps to edits::carried_sidecars, and turns such a list into JSON for the
 * page.
 */
#include "core/write/side_files.h"

#include "core/write/kept_tracks.h"

namespace qb::write {

std::vector<edits::SubtitleSideFile> carried_side_files(const session::SessionFile& file,
                                                        std::vector<edits::SubtitleSideFile> found) {
    const KeptTracks kept = filter_kept_tracks(file.tracks, file.external_subtitles);
    return edits::carried_sidecars(std::move(found), kept.external_subtitles);
}

nlohmann::json side_files_view(const std::vector<edits::SubtitleSideFile>& side_files) {
    return support::json_value(side_files);
}

}  // namespace qb::write
