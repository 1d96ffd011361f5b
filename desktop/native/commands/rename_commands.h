#pragma once
// The five commands that change a scanned file's rename proposal: a search
// for a title the user typed, picking a candidate (or none), editing the new
// name and the three apply choices, a new automatic match after the user
// switched provider, and filling in a missing synopsis.
//
// They share one rule for lookups: copy the proposal out of the session
// under the session-file lock, look up with no lock held, and write back
// only when the file is still listed and (except for a synopsis) its
// revision is still the one the copy was taken at. A command that wants to
// make older lookups stale takes a fresh revision with its copy.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/media/rename_proposal.h"
#include "core/metadata/metadata_provider.h"
#include "core/naming/app_preset.h"
#include "desktop/native/commands/rename_reply.h"
#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

inline constexpr std::string_view file_removed_during_lookup_text =
    "This file was removed from the list while its lookup was running.";
inline constexpr std::string_view stale_search_text =
    "This file's rename was changed while the search was running, so its results weren't used. Search again to "
    "see them.";
inline constexpr std::string_view unusable_filename_text =
    "That filename can't be used \u2014 it's empty once unusable characters are removed.";

// A file's proposal as it was at one revision; the copy is the caller's.
struct ProposalSnapshot {
    std::uint64_t revision = 0;
    media::RenameProposal proposal{};
};

// Copies the proposal of the file stored under exactly `path`; with `fresh`
// the file first takes a new revision. "unknown file — scan it first" when
// the path is not in the session.
std::expected<ProposalSnapshot, std::string> snapshot_rename_proposal(state::AppState& state, const std::string& path,
                                                                      bool fresh);

// The live candidate with the candidate's id and media type, when the live
// proposal came from the same provider (both none, or equal); else null.
media::RenameCandidate* find_live_candidate(media::RenameProposal& live, const std::optional<std::string>& provider,
                                            const media::RenameCandidate& candidate);

// Selects the candidate at `index` (none: the cleaned-up text of the guess)
// and renders the new name. An index past the end is stored but names the
// file like none. A TV candidate without its episode title gets it looked
// up first when a provider is given and the guess has season and episode.
void apply_candidate_selection(media::RenameProposal& proposal, std::optional<std::size_t> index,
                               const std::optional<metadata::MetadataProvider>& provider,
                               const naming::RenameOptions& options);

// The last component of a name read as a Windows path ("\" or "/"
// separators, drive and share prefixes skipped); empty when there is none
// or it is "..".
std::string last_windows_path_component(std::string_view text);

struct SearchRenameCandidatesArgs {
    std::string path;
    std::string query;
};

dispatch::Answered<RenameReply> search_rename_candidates(dispatch::CommandContext& context,
                                                         const SearchRenameCandidatesArgs& args);

struct SelectRenameCandidateArgs {
    std::string path;
    std::optional<std::uint64_t> index;
};

dispatch::Answered<RenameReply> select_rename_candidate(dispatch::CommandContext& context,
                                                        const SelectRenameCandidateArgs& args);

struct UpdateRenameArgs {
    std::string path;
    std::optional<std::string> new_filename;
    std::optional<bool> apply_rename;
    std::optional<bool> apply_container_title;
    std::optional<bool> move_to_library;
};

dispatch::Answered<RenameReply> update_rename(dispatch::CommandContext& context, const UpdateRenameArgs& args);
dispatch::Answered<RenameReply> rematch_rename(dispatch::CommandContext& context, const dispatch::PathArgs& args);

struct FetchCandidateOverviewArgs {
    std::string path;
    std::uint64_t index = 0;
};

dispatch::Answered<RenameOnlyReply> fetch_candidate_overview(dispatch::CommandContext& context,
                                                             const FetchCandidateOverviewArgs& args);

}  // namespace qb::commands
