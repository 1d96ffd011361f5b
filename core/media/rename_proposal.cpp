/*
 * Resolves a proposal's stored selection against its current candidate list.
 */
#include "core/media/rename_proposal.h"

namespace qb::media {

std::optional<std::size_t> valid_selected_index(const RenameProposal& proposal) {
    if (!proposal.selected_index || *proposal.selected_index >= proposal.candidates.size()) {
        return std::nullopt;
    }
    return proposal.selected_index;
}

const RenameCandidate* selected_candidate(const RenameProposal& proposal) {
    const std::optional<std::size_t> index = valid_selected_index(proposal);
    // Points into the proposal's own list, so it is valid only while the proposal lives and its
    // candidates stay unchanged.
    return index ? &proposal.candidates[*index] : nullptr;
}

}  // namespace qb::media
