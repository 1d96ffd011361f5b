#pragma once
// Credits of a file's selected title (the records are in core/media):
// fetched from the service that produced the candidate, kept in a small
// process-wide cache, and handed to the classifier through a CreditsSource
// that looks them up at most once, and only when read.

#include <compare>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/credits.h"
#include "core/media/rename_proposal.h"
#include "core/metadata/metadata_provider.h"

namespace qb::metadata {

struct CreditsKey {
    std::string service{};
    std::string id{};
    std::string media_type{};
    auto operator<=>(const CreditsKey&) const = default;
};

// The process-wide cache: at most 200 entries, emptied as a whole when an
// insertion finds it full. Only successful fetches are stored.
class CreditsCache {
public:
    static constexpr std::size_t max_entries = 200;

    std::optional<media::Credits> find(const CreditsKey& key);
    void insert(const CreditsKey& key, const media::Credits& credits);
    std::size_t size();
    void clear();

private:
    std::mutex m_mutex;
    std::map<CreditsKey, media::Credits> m_entries;
};

CreditsCache& credits_cache();

// A source with a lookup exactly when a provider is given; the proposal
// and the provider are copied into it.
media::CreditsSource make_credits_lookup(const std::optional<media::RenameProposal>& proposal,
                                         const std::optional<MetadataProvider>& provider);

// The selected candidate's credits from the service that found it: from
// the cache, else fetched and cached. None when there is nothing to look
// up or the fetch fails. Blocks during a fetch.
std::optional<media::Credits> lookup_credits_cached(const media::RenameProposal* proposal,
                                                    const MetadataProvider& provider);

// One request and the reduction of its reply (title_label left empty).
std::optional<media::Credits> fetch_credits(const MetadataProvider& provider, std::string_view id,
                                            std::string_view media_kind);

// TMDb cast entries by their "order" (missing or not an integer: last),
// stable.
void sort_cast_by_order(std::vector<const nlohmann::json*>& cast);

}  // namespace qb::metadata
