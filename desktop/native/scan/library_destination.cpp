#include "desktop/native/scan/library_destination.h"

#include "core/media/rename_view.h"

namespace qb::scan {

LibraryDestination library_layout_destination(const settings::Settings& settings, const state::AppPreset&,
                                              const metadata::RenameProposal&) {
    return {.folder = settings.output_folder, .note = std::nullopt, .in_library = false};
}

LibraryDestination library_destination(state::AppState& state, const metadata::RenameProposal& proposal) {
    auto settings = state.settings.lock();
    auto preset = state.active_preset.lock();
    return library_layout_destination(*settings, *preset, proposal);
}

nlohmann::json library_destination_fields(nlohmann::json object, state::AppState& state, const std::string& path,
                                          const metadata::RenameProposal& proposal) {
    const auto destination = library_destination(state, proposal);
    object["destination_path"] = media::planned_destination_path(path, proposal, destination.folder);
    object["library_note"] = destination.note ? nlohmann::json(*destination.note) : nlohmann::json(nullptr);
    return object;
}

}  // namespace qb::scan
