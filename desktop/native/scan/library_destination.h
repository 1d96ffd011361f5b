#pragma once
// Where a written file would go: the computed library folder, or the output
// folder with the reason it isn't filed into the library. Every command that
// reports a file's "destination_path" and "library_note" uses these.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/edits/library_folders.h"
#include "core/media/rename_proposal.h"
#include "core/settings/settings.h"
#include "core/support/json_binding.h"
#include "desktop/native/state/app_preset.h"
#include "desktop/native/state/app_state.h"

namespace qb::scan {

struct LibraryDestination {
    // The folder the file would be written into; empty: the file's own.
    std::string folder{};
    // Why the file isn't moved into the library, when that is the reason.
    std::optional<std::string> note{};
    // True only when `folder` is the computed library folder.
    bool in_library = false;

    bool operator==(const LibraryDestination&) const = default;
};

// Everything a destination depends on besides the file's own proposal.
struct DestinationRules {
    std::string output_folder{};
    bool organise_into_library = false;
    edits::LibraryLayout layout{};

    bool operator==(const DestinationRules&) const = default;
};

DestinationRules destination_rules(const settings::Settings& settings, const state::AppPreset& preset);

// The rules of the live settings and active preset (locked in that order).
DestinationRules live_destination_rules(state::AppState& state);

// Pure: from given rules and proposal.
LibraryDestination rules_destination(const DestinationRules& rules, const media::RenameProposal& proposal);

// Pure: from given settings, preset and proposal.
LibraryDestination library_layout_destination(const settings::Settings& settings, const state::AppPreset& preset,
                                              const media::RenameProposal& proposal);

// The same on the live settings and active preset (locked in that order).
LibraryDestination library_destination(state::AppState& state, const media::RenameProposal& proposal);

// Where a file's write would put it, and why it isn't moved into the
// library, if that is why it isn't.
struct DestinationView {
    std::string destination_path;
    std::optional<std::string> library_note;
};

constexpr auto json_keys(std::type_identity<DestinationView>) {
    using support::key;
    return support::json_record<DestinationView>("Destination",
                                                 key("destination_path", &DestinationView::destination_path),
                                                 key("library_note", &DestinationView::library_note));
}

DestinationView destination_view(const std::string& path, const media::RenameProposal& proposal,
                                 const LibraryDestination& destination);
DestinationView library_destination_view(state::AppState& state, const std::string& path,
                                         const media::RenameProposal& proposal);

// Sets "destination_path" and "library_note" in the object (replacing
// members of the same names) and returns it.
nlohmann::json destination_fields(nlohmann::json object, const std::string& path, const media::RenameProposal& proposal,
                                  const LibraryDestination& destination);
nlohmann::json library_destination_fields(nlohmann::json object, state::AppState& state, const std::string& path,
                                          const media::RenameProposal& proposal);

}  // namespace qb::scan
