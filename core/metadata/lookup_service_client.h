#pragma once
// QuillBarrow's title lookup service: OMDb queries sent with an access pass,
// OMDb replies in a small envelope, refusals with a code and a time to wait.
// After a refusal with a known code every request to that service address
// is held back for a while (LookupBackoff).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/metadata/metadata_provider.h"
#include "core/metadata/tmdb_client.h"

namespace qb::metadata {

inline constexpr std::string_view lookup_service_name = "QuillBarrow's title lookup";

inline constexpr std::string_view lookup_unavailable_text =
    "Metadata lookups are temporarily unavailable. Renaming still works from the filename, and adding your own "
    "free TMDB API key in Settings lets lookups carry on.";
// What a build made without the lookup service (no QB_LOOKUP_SERVICE_URL)
// answers every lookup with.
inline constexpr std::string_view lookup_absent_text =
    "This copy of QuillBarrow has no built-in title lookup, so titles are read from the file names. Adding your "
    "own free TMDB API key in Settings lets it look titles up.";
inline constexpr std::string_view lookup_daily_limit_text =
    "Today's limit for metadata lookups has been reached. Renaming still works from the filename, and adding your "
    "own free TMDB API key in Settings skips the limit entirely.";
inline constexpr std::string_view lookup_shared_quota_text =
    "Metadata lookups are temporarily unavailable \u2014 QuillBarrow's shared OMDb quota is exhausted for today. "
    "Renaming still works from the filename, and adding your own free TMDB API key in Settings skips the shared "
    "limit entirely.";
inline constexpr std::string_view lookup_pass_refused_text =
    "QuillBarrow's title lookup didn't accept this copy's access pass, so lookups are paused. Renaming still works "
    "from the filename, and adding your own free TMDB API key in Settings lets lookups carry on.";

// Per service address, the time before which no request is sent and the
// text such a lookup fails with. Process-wide through lookup_backoff(); the
// clock can be replaced for tests.
class LookupBackoff {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    LookupBackoff();

    // Seconds: retry_after clamped to 30..3600, 30 when absent. Replaces an
    // entry for the same address, even with an earlier deadline.
    void record(std::string_view base_url, std::optional<std::uint64_t> retry_after, std::string_view message);

    // The stored message while the address is held back; an expired entry
    // is removed and none returned.
    std::optional<std::string_view> check(std::string_view base_url);

    // The entry's deadline, if there is an entry (expired or not).
    std::optional<std::chrono::steady_clock::time_point> deadline(std::string_view base_url);

    void set_clock(Clock clock);
    void clear();

private:
    struct Entry {
        std::chrono::steady_clock::time_point deadline;
        std::string_view message;  // one of the constant texts above
    };
    std::chrono::steady_clock::time_point now();

    std::mutex m_mutex;
    Clock m_clock;
    std::map<std::string, Entry, std::less<>> m_entries;
};

LookupBackoff& lookup_backoff();

void record_lookup_backoff(std::string_view base_url, std::optional<std::uint64_t> retry_after,
                           std::string_view message);

// The body of one request: {"pass":…,"query":{…}}, compact, members in byte
// order, the last of two equal parameter names winning.
std::string lookup_request_body(std::string_view access_pass, const QueryParameters& parameters);

// One request to the service: the OMDb reply object, or the user text of
// the failure. An OMDb "not found" error is the empty result {"Search": []}.
std::expected<nlohmann::json, std::string> omdb_lookup(const LookupServiceProvider& provider,
                                                       const QueryParameters& parameters);

// The rows of a title search ("movie" or "series"); a blank query gives an
// empty list without a request.
std::expected<std::vector<nlohmann::json>, std::string> omdb_search(const LookupServiceProvider& provider,
                                                                    std::string_view query,
                                                                    std::optional<std::int32_t> year,
                                                                    std::string_view type);

// Search rows as hits, in the service's order.
std::expected<std::vector<SearchHit>, std::string> omdb_search_movie(const LookupServiceProvider& provider,
                                                                     std::string_view query,
                                                                     std::optional<std::int32_t> year);
std::expected<std::vector<SearchHit>, std::string> omdb_search_series(const LookupServiceProvider& provider,
                                                                      std::string_view query,
                                                                      std::optional<std::int32_t> year);

// An OMDb text field: trimmed; none when absent, not a string, empty or
// "N/A" in any case.
std::optional<std::string> omdb_text(const nlohmann::json* value);

// The short plot of an OMDb id, clipped; none for TMDb, a blank id or a
// failed lookup.
std::optional<std::string> fetch_plot(const MetadataProvider& provider, std::string_view id);

}  // namespace qb::metadata
