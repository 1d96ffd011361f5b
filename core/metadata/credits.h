#pragma once
// Credits of a file's selected title for the subtitle classifier, which
// counts how often a track's lines name the film's people. Fetched from the
// service that produced the candidate, kept in a small process-wide cache,
// and handed to the classifier through a CreditsSource that looks them up
// at most once, and only when read.

#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/rename_proposal.h"
#include "core/metadata/metadata_provider.h"

namespace qb::metadata {

struct CreditPerson {
    std::string name{};
    // "cast", "Creator", a crew job, or (lookup service) "Director"/"Writer".
    std::string role{};
    bool operator==(const CreditPerson&) const = default;
};

struct Credits {
    // "Title (1995)", or the title alone without a year.
    std::string title_label{};
    // Cast, then creators, then crew (TMDb); actors, directors, writers
    // (lookup service).
    std::vector<CreditPerson> people{};
    // Characters the cast play, and the names of people playing themselves.
    std::vector<std::string> character_names{};
    bool from_tmdb = false;
    bool operator==(const Credits&) const = default;
};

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

    std::optional<Credits> find(const CreditsKey& key);
    void insert(const CreditsKey& key, const Credits& credits);
    std::size_t size();
    void clear();

private:
    std::mutex m_mutex;
    std::map<CreditsKey, Credits> m_entries;
};

CreditsCache& credits_cache();

// What the classifier reads the credits through during one analysis run:
// the lookup runs on the first read (never without one), later reads give
// the same outcome. The source owns everything its lookup needs.
class CreditsSource {
public:
    using Lookup = std::function<std::optional<Credits>()>;

    CreditsSource() = default;
    explicit CreditsSource(Lookup lookup) : m_lookup(std::move(lookup)) {}
    CreditsSource(CreditsSource&&) = default;
    CreditsSource& operator=(CreditsSource&&) = default;

    // Safe to call from several threads of one run: the lookup runs once.
    const std::optional<Credits>& read();
    bool has_lookup() const { return static_cast<bool>(m_lookup); }

private:
    struct Outcome {
        std::once_flag once;
        std::optional<Credits> credits;
    };
    Lookup m_lookup;
    std::unique_ptr<Outcome> m_outcome = std::make_unique<Outcome>();
};

// A source with a lookup exactly when a provider is given; the proposal
// and the provider are copied into it.
CreditsSource make_credits_lookup(const std::optional<media::RenameProposal>& proposal,
                                  const std::optional<MetadataProvider>& provider);

// The selected candidate's credits from the service that found it: from
// the cache, else fetched and cached. None when there is nothing to look
// up or the fetch fails. Blocks during a fetch.
std::optional<Credits> lookup_credits_cached(const media::RenameProposal* proposal, const MetadataProvider& provider);

// One request and the reduction of its reply (title_label left empty).
std::optional<Credits> fetch_credits(const MetadataProvider& provider, std::string_view id,
                                     std::string_view media_kind);

// TMDb cast entries by their "order" (missing or not an integer: last),
// stable.
void sort_cast_by_order(std::vector<const nlohmann::json*>& cast);

}  // namespace qb::metadata
