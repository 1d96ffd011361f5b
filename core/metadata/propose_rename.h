#pragma once
// A scanned file's first rename proposal: its title guess, at most one title
// search and one episode lookup, the best candidate selected and the new
// file name rendered from the active templates. Never fails: every problem
// ends up in the proposal's error.

#include <optional>
#include <string_view>

#include "core/media/disc_rip_info.h"
#include "core/media/rename_proposal.h"
#include "core/metadata/metadata_provider.h"
#include "core/naming/app_preset.h"
#include "core/naming/title_guess.h"

namespace qb::metadata {

// Without a provider: the offline note while Work Offline is on, else the
// no-provider note; the name comes from the guess. Blocks while its
// requests run.
media::RenameProposal propose_rename(std::string_view file_name, const naming::TitleGuess& guess,
                                     const std::optional<MetadataProvider>& provider,
                                     const naming::RenameOptions& options);

// The guess a ripped disc's title is looked up with: the show title as a TV
// title with the record's year, season and episode.
naming::TitleGuess title_guess_from_disc_rip(const media::DiscRipInfo& info);

}  // namespace qb::metadata
