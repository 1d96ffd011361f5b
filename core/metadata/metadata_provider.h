#pragma once
// The backend of the title lookups: TMDb with the user's own key, or
// QuillBarrow's title lookup service (OMDb-format replies). A provider is made
// afresh from the settings for each operation and owns its texts; "no
// provider" (Work Offline, or TMDb demanded without a key) is an empty
// optional. Also the one record both backends turn search results into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/settings/settings.h"

namespace qb::metadata {

// TMDb's version-3 API root and image service root.
inline constexpr std::string_view tmdb_api_base_url = "https://api.themoviedb.org/3";
inline constexpr std::string_view tmdb_image_base_url = "https://image.tmdb.org";

struct TmdbProvider {
    // The key in force; never written to the log.
    std::string api_key{};
    // https, ends in "/3", no trailing "/".
    std::string base_url{};
    bool operator==(const TmdbProvider&) const = default;
};

struct LookupServiceConfig {
    // https, no trailing "/".
    std::string base_url{};
    // Sent with every request; never shown or logged.
    std::string access_pass{};
    bool operator==(const LookupServiceConfig&) const = default;
};

struct LookupServiceProvider {
    // None when this build has no lookup service: every lookup is refused.
    std::optional<LookupServiceConfig> config{};
    bool operator==(const LookupServiceProvider&) const = default;
};

using MetadataProvider = std::variant<TmdbProvider, LookupServiceProvider>;

// "TMDB" or "OMDb".
inline constexpr std::string_view tmdb_provider_name = "TMDB";
inline constexpr std::string_view lookup_provider_name = "OMDb";
std::string_view provider_name(const MetadataProvider& provider);
bool is_tmdb(const MetadataProvider& provider);

// The lookup service this build was made with (build settings
// QB_LOOKUP_SERVICE_URL and QB_LOOKUP_SERVICE_PASS), trailing "/" removed;
// none when either is empty.
std::optional<LookupServiceConfig> built_in_lookup_service();

// Tests only: the lookup service built_in_lookup_service gives from now on
// (a local stub); none restores the build's own.
void divert_built_in_lookup_service(std::optional<LookupServiceConfig> config);

// No provider while Work Offline is on. want_tmdb: TMDb with the key in
// force, none without a key; else the lookup service.
std::optional<MetadataProvider> make_provider(bool want_tmdb, const settings::Settings& settings);

// TMDb when the settings choose exactly "tmdb" and a key is available, else
// the lookup service; none while Work Offline is on.
std::optional<MetadataProvider> active_provider(const settings::Settings& settings);

// For a stored provider name: "TMDB" (no fallback when there is no key),
// "OMDb", anything else the active provider.
std::optional<MetadataProvider> provider_for_service(const std::optional<std::string>& name,
                                                     const settings::Settings& settings);

// One title search result, before ranking.
struct SearchHit {
    // TMDb's numeric id in decimal, or OMDb's imdbID.
    std::string id{};
    std::string title{};
    // Already shortened by clip_overview; empty for the lookup service.
    std::string overview{};
    std::optional<std::string> poster_url{};
    std::optional<std::int32_t> year{};
    // TMDb's popularity; 0 for the lookup service.
    double popularity = 0.0;
    bool operator==(const SearchHit&) const = default;
};

// The year of a date that starts with four ASCII digits ("2019-05-03",
// "2008–2013"), else none.
std::optional<std::int32_t> year_from_date(std::string_view text);

// Synopses longer than 600 characters: cut at the last white space past byte
// 300 of the first 600 characters (or kept whole), trailing blanks and
// ",.:;" removed, "…" appended.
std::string clip_overview(std::string_view text);

}  // namespace qb::metadata
