/*
 * Decides which folder a file would be written into and shapes the answer for the page. Settings
 * and preset are first reduced to a set of rules, which rules_destination then applies to the
 * file's proposal. The variants taking the application state fetch those rules live and follow the
 * same path, so both kinds agree for equal inputs.
 */
#include "desktop/native/scan/library_destination.h"

#include "core/edits/library_folders.h"
#include "core/media/rename_view.h"

namespace qb::scan {

DestinationRules destination_rules(const settings::Settings& settings, const state::AppPreset& preset) {
    // "plex" and "jellyfin" (exactly) take their layout's folders, any other
    // value the preset's own templates.
    const auto templates = naming::naming_templates(preset);
    // The templates are copied into strings of their own, so the rules stay usable once the
    // settings and preset are unlocked or changed.
    return {.output_folder = settings.output_folder,
            .organise_into_library = settings.organise_into_library,
            .layout = {.movies_library_folder = settings.movies_library_folder,
                       .tv_library_folder = settings.tv_library_folder,
                       .movie_folder_template = std::string(templates.movie_folder_template),
                       .tv_folder_template = std::string(templates.tv_folder_template)}};
}

DestinationRules live_destination_rules(state::AppState& state) {
    // Both locks are held together, so the folders and the templates belong to the same moment.
    auto settings = state.settings.lock();
    auto preset = state.active_preset.lock();
    return destination_rules(*settings, *preset);
}

LibraryDestination rules_destination(const DestinationRules& rules, const media::RenameProposal& proposal) {
    const LibraryDestination stays{.folder = rules.output_folder, .note = std::nullopt, .in_library = false};
    // Either switch being off is a choice, not a problem, so no note is given: with output folder
    // "/out" and move_to_library false the result is "/out", no note, not in the library.
    if (!rules.organise_into_library || !proposal.move_to_library) return stays;
    auto folder = edits::library_folder_destination(proposal, rules.layout);
    // A library folder that can't be worked out doesn't fail the call: the file falls back to the
    // output folder and the error text becomes the note.
    if (!folder) return {.folder = rules.output_folder, .note = folder.error(), .in_library = false};
    return {.folder = std::move(*folder), .note = std::nullopt, .in_library = true};
}

LibraryDestination library_layout_destination(const settings::Settings& settings, const state::AppPreset& preset,
                                              const media::RenameProposal& proposal) {
    return rules_destination(destination_rules(settings, preset), proposal);
}

LibraryDestination library_destination(state::AppState& state, const media::RenameProposal& proposal) {
    // The locks last only while the rules are copied; the folder is worked out after they are
    // released.
    return rules_destination(live_destination_rules(state), proposal);
}

DestinationView destination_view(const std::string& path, const media::RenameProposal& proposal,
                                 const LibraryDestination& destination) {
    return {.destination_path = media::planned_destination_path(path, proposal, destination.folder),
            .library_note = destination.note};
}

DestinationView library_destination_view(state::AppState& state, const std::string& path,
                                         const media::RenameProposal& proposal) {
    return destination_view(path, proposal, library_destination(state, proposal));
}

nlohmann::json destination_fields(nlohmann::json object, const std::string& path, const media::RenameProposal& proposal,
                                  const LibraryDestination& destination) {
    nlohmann::json fields = destination_view(path, proposal, destination);
    // Copied key by key, so the object's other members survive; a null object becomes one holding
    // just these fields.
    for (auto& [key, value] : fields.items()) object[key] = std::move(value);
    return object;
}

nlohmann::json library_destination_fields(nlohmann::json object, state::AppState& state, const std::string& path,
                                          const media::RenameProposal& proposal) {
    return destination_fields(std::move(object), path, proposal, library_destination(state, proposal));
}

}  // namespace qb::scan
