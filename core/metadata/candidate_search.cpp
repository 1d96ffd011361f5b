/*
 * Asks the configured provider, TMDB or the OMDb-style lookup service, for titles and episode
 * names, and gives callers one result shape for both. A search runs in fixed order: query, rank
 * all hits, then turn the leading ones into candidates. The two functions report failure
 * differently: search_candidates passes on the provider's error text, while fetch_episode_title
 * turns every failure it detects into an empty optional.
 */
#include "core/metadata/candidate_search.h"

#include "core/metadata/lookup_service_client.h"
#include "core/metadata/title_ranking.h"
#include "core/metadata/tmdb_client.h"

namespace qb::metadata {

std::expected<std::vector<media::RenameCandidate>, std::string> search_candidates(
    const MetadataProvider& provider, std::string_view media_type, std::string_view search_text,
    std::string_view ranking_text, std::optional<std::int32_t> year, std::size_t limit) {
    const bool tv = media_type == "tv";
    std::expected<std::vector<SearchHit>, std::string> hits;
    if (const auto* tmdb = std::get_if<TmdbProvider>(&provider)) {
        hits = tv ? tmdb_search_tv(*tmdb, search_text, year) : tmdb_search_movie(*tmdb, search_text, year);
    } else {
        const auto& service = std::get<LookupServiceProvider>(provider);
        hits = tv ? omdb_search_series(service, search_text, year) : omdb_search_movie(service, search_text, year);
    }
    if (!hits) return std::unexpected(std::move(hits.error()));
    // Ranking reorders the hits in place before the limit is applied. With 20 hits and a limit of
    // 5, all 20 are ranked and the best 5 kept, not the provider's first 5.
    if (tv) {
        rank_tv_hits(*hits, ranking_text);
    } else {
        rank_movie_hits(*hits, ranking_text);
    }
    std::vector<media::RenameCandidate> candidates;
    for (std::size_t i = 0; i < hits->size() && i < limit; ++i) {
        // The reference is not const because the strings are moved out; the hits must not be read
        // after this loop.
        SearchHit& hit = (*hits)[i];
        // tmdb_id receives the hit's id from whichever provider answered, so the id only makes
        // sense together with that provider.
        candidates.push_back(media::RenameCandidate{.tmdb_id = std::move(hit.id),
                                                    .title = std::move(hit.title),
                                                    .year = hit.year,
                                                    .overview = std::move(hit.overview),
                                                    .poster_url = std::move(hit.poster_url),
                                                    .episode_title = std::nullopt,
                                                    .media_type = tv ? "tv" : "movie"});
    }
    return candidates;
}

std::optional<std::string> fetch_episode_title(const MetadataProvider& provider, std::string_view id,
                                               std::uint32_t season, std::uint32_t episode) {
    if (const auto* tmdb = std::get_if<TmdbProvider>(&provider)) {
        // The id goes into the path as one escaped segment, so a stored id
        // can't reach another endpoint.
        const std::string path =
            "/tv/" + url_path_segment(id) + "/season/" + std::to_string(season) + "/episode/" + std::to_string(episode);
        auto reply = tmdb_get(*tmdb, path, {});
        if (!reply || !reply->is_object()) return std::nullopt;
        auto name = reply->find("name");
        if (name == reply->end() || !name->is_string()) return std::nullopt;
        return name->get<std::string>();
    }
    const auto& service = std::get<LookupServiceProvider>(provider);
    // This request names only the season, so the wanted episode is picked from the returned list
    // below.
    auto reply = omdb_lookup(service, {{"i", std::string(id)}, {"Season", std::to_string(season)}});
    if (!reply) return std::nullopt;
    auto episodes = reply->find("Episodes");
    if (episodes == reply->end() || !episodes->is_array()) return std::nullopt;
    // Episode numbers are compared as text: episode 5 matches "5", but not "05" or a JSON number
    // 5.
    const std::string wanted = std::to_string(episode);
    for (const auto& row : *episodes) {
        if (!row.is_object()) continue;
        auto number = row.find("Episode");
        if (number == row.end() || !number->is_string() || number->get_ref<const std::string&>() != wanted) continue;
        auto title = row.find("Title");
        // The first row with the right number decides; without a usable title the search ends
        // there and does not try later rows.
        if (title == row.end() || !title->is_string()) return std::nullopt;
        return title->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace qb::metadata
