#pragma once
// One title search turned into rename candidates, best first, and the
// episode title of a TV candidate; used by the rename proposal and the
// rename commands.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/rename_proposal.h"
#include "core/metadata/metadata_provider.h"

namespace qb::metadata {

// Searches series when media_type is exactly "tv", else films, with
// search_text and the year; ranks the hits against ranking_text and keeps
// the first `limit` as candidates of that media type. The search's error
// text on failure.
std::expected<std::vector<media::RenameCandidate>, std::string> search_candidates(
    const MetadataProvider& provider, std::string_view media_type, std::string_view search_text,
    std::string_view ranking_text, std::optional<std::int32_t> year, std::size_t limit);

// The title of one episode, as the provider names it (possibly empty); none
// when the request fails or the reply does not list it.
std::optional<std::string> fetch_episode_title(const MetadataProvider& provider, std::string_view id,
                                               std::uint32_t season, std::uint32_t episode);

}  // namespace qb::metadata
