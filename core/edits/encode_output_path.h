#pragma once
// Where an encode writes its file: the planned destination with the
// container's extension, never the source itself, never over a file that is
// already there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/media/rename_proposal.h"

namespace qb::edits {

// The destination folder (the source's own folder when none is given) with
// the proposal's new name when a rename applies, else the source's name, its
// extension replaced by "." and `container`; " - edited" is added to the stem
// when that is the source itself. A taken name is numbered "{stem} - n{ext}"
// into a library folder and "{stem} (n){ext}" elsewhere, from n = 2.
std::filesystem::path encode_output_path(const std::filesystem::path& source, const media::RenameProposal& rename,
                                         const std::optional<std::filesystem::path>& destination_folder,
                                         std::string_view container, bool into_library);

}  // namespace qb::edits
