#pragma once
// A file's rename proposal as the page sees it, and where the file ends up
// when it is written without being moved into the library.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/media/rename_proposal.h"

namespace qb::media {

// The proposal as one JSON object: the apply choices, the candidates (without
// their media type), the disc-rip block or null, the error, the guess, the
// names, the provider, the selected index and the year hint. Keys reach the
// page sorted; absent values are null. A stored selected index that names no
// candidate is shown as null. Reads only.
nlohmann::json rename_view(const media::RenameProposal& proposal);

// One candidate as the page sees it.
nlohmann::json rename_candidate_view(const media::RenameCandidate& candidate);

// The disc-rip block as the page sees it: season, part, disc, title index,
// role, episode, note and warning.
nlohmann::json disc_rip_view(const media::DiscRipInfo& info);

// The output folder (or, when that is empty, the file's own folder) joined
// with the file's new name when the proposal renames it to something else,
// else with its current name. Only the new name's last component counts
// ("/" and "\" both separate), so the result always lies directly inside the
// folder: a new name that is empty, "." or ".." (or ends in one), or one
// that is an extension alone (".mkv", a hidden file), keeps the current
// name. Text that is not valid UTF-8 comes back with U+FFFD in its
// place. Cannot fail.
std::string planned_destination_path(std::string_view path, const media::RenameProposal& proposal,
                                     std::string_view output_folder);

// True for a file name with nothing before its extension (".mkv"), or none
// at all: a name no written file may take.
bool is_stemless_name(std::string_view name);

}  // namespace qb::media
