#pragma once
// A file's rename proposal as the page sees it, and where the file ends up
// when it is written without being moved into the library.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/media/rename_proposal.h"

namespace qb::media {

// The proposal, a candidate and the disc-rip block as JSON objects, in the
// forms bound beside their records (rename_proposal.h, disc_rip_info.h).
// Keys reach the page sorted; absent values are null. Reads only.
nlohmann::json rename_view(const media::RenameProposal& proposal);
nlohmann::json rename_candidate_view(const media::RenameCandidate& candidate);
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
