#include "desktop/native/scan/library_destination.h"

#include "core/edits/library_folders.h"
#include "core/media/rename_view.h"

namespace qb::scan {

LibraryDestination library_layout_destination(const settings::Settings& settings, const state::AppPreset& preset,
                                              const media::RenameProposal& proposal) {
    const LibraryDestination stays{.folder = settings.output_folder, .note = std::nullopt, .in_library = false};
    if (!settings.organise_into_library || !proposal.move_to_library) return stays;
    // "plex" and "jellyfin" (exactly) take their layout's folders, any other
    // value the preset's own templates.
    const auto templates = naming::naming_templates(preset);
    const edits::LibraryLayout layout{.movies_library_folder = settings.movies_library_folder,
                                      .tv_library_folder = settings.tv_library_folder,
                                      .movie_folder_template = std::string(templates.movie_folder_template),
                                      .tv_folder_template = std::string(templates.tv_folder_template)};
    auto folder = edits::library_folder_destination(proposal, layout);
    if (!folder) return {.folder = settings.output_folder, .note = folder.error(), .in_library = false};
    return {.folder = std::move(*folder), .note = std::nullopt, .in_library = true};
}

LibraryDestination library_destination(state::AppState& state, const media::RenameProposal& proposal) {
    auto settings = state.settings.lock();
    auto preset = state.active_preset.lock();
    return library_layout_destination(*settings, *preset, proposal);
}

nlohmann::json library_destination_fields(nlohmann::json object, state::AppState& state, const std::string& path,
                                          const media::RenameProposal& proposal) {
    const auto destination = library_destination(state, proposal);
    object["destination_path"] = media::planned_destination_path(path, proposal, destination.folder);
    object["library_note"] = destination.note ? nlohmann::json(*destination.note) : nlohmann::json(nullptr);
    return object;
}

}  // namespace qb::scan
