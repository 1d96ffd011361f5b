#pragma once
// TMDb's version-3 API: one GET with the user's key, and the film and series
// searches turned into SearchHit lists in popularity order.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/metadata/metadata_provider.h"

namespace qb::metadata {

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view tmdb_key_hint = "check your TMDB API key in Settings";

// Appends `text` in application/x-www-form-urlencoded form (the WHATWG URL
// standard's): a-z A-Z 0-9 * - . _ as they are, a blank as "+", every other
// byte of its UTF-8 as %XX (ill-formed UTF-8 is sent as U+FFFD).
void append_form_encoded(std::string& out, std::string_view text);

// "api_key=…" followed by each pair, all form-encoded and joined by "&".
std::string tmdb_query_string(std::string_view api_key, const QueryParameters& parameters);

// A text made safe as one path segment: every byte but A-Z a-z 0-9 - . _ ~
// as %XX, so an identifier can never change the path it is put into.
std::string url_path_segment(std::string_view text);

// GET base_url + path with the key and the parameters. The reply as JSON
// of any type, or the user text of the failure (Work Offline, no reply, a
// refusal, a body that is not JSON). Logs nothing of its own.
std::expected<nlohmann::json, std::string> tmdb_get(const TmdbProvider& settings, std::string_view path,
                                                    const QueryParameters& parameters);

// Title searches; a blank query gives an empty list without a request.
std::expected<std::vector<SearchHit>, std::string> tmdb_search_movie(const TmdbProvider& settings,
                                                                     std::string_view query,
                                                                     std::optional<std::int32_t> year);
std::expected<std::vector<SearchHit>, std::string> tmdb_search_tv(const TmdbProvider& settings, std::string_view query,
                                                                  std::optional<std::int32_t> year);

// One element of "results"; anything unexpected gives default fields.
SearchHit tmdb_movie_hit(const nlohmann::json& result);
SearchHit tmdb_tv_hit(const nlohmann::json& result);

// Stable, highest popularity first.
void sort_movie_hits_by_popularity(std::vector<SearchHit>& hits);
void sort_tv_hits_by_popularity(std::vector<SearchHit>& hits);

}  // namespace qb::metadata
