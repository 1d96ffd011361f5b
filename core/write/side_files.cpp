#include "core/write/side_files.h"

#include "core/write/kept_tracks.h"

namespace qb::write {

std::vector<edits::SubtitleSideFile> carried_side_files(const session::SessionFile& file,
                                                        std::vector<edits::SubtitleSideFile> found) {
    const KeptTracks kept = filter_kept_tracks(file.tracks, file.external_subtitles);
    return edits::carried_sidecars(std::move(found), kept.external_subtitles);
}

nlohmann::json side_files_view(const std::vector<edits::SubtitleSideFile>& side_files) {
    auto view = nlohmann::json::array();
    for (const auto& side_file : side_files) {
        auto flags = nlohmann::json::object();
        for (std::string_view name : media::track_flag_names) {
            flags[std::string(name)] = media::track_flag(side_file.flags, name).value_or(false);
        }
        view.push_back({{"path", side_file.path},
                        {"name", side_file.name},
                        {"language", side_file.language},
                        {"flags", std::move(flags)}});
    }
    return view;
}

}  // namespace qb::write
