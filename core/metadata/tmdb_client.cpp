/*
 * Sends TMDb requests and turns the JSON replies into search hits. A movie or TV search enters
 * through its own function, which passes path, year parameter and hit reader to the shared
 * tmdb_search; that calls tmdb_get, reads the results and sorts them by popularity. tmdb_get is
 * where the offline gate, the URL and the error texts come together. Members of unexpected type in
 * a result are passed over, so one odd entry does not spoil the list.
 */
#include "core/metadata/tmdb_client.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "core/metadata/http_agent.h"
#include "core/metadata/request_errors.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::metadata {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// Writes two upper-case hex digits, high half first: 0xE9 gives "%E9". The byte must be unsigned,
// since a negative char would index outside the table.
void append_percent(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(hex_digits[byte >> 4]);
    out.push_back(hex_digits[byte & 0x0f]);
}

// Plain ranges keep this independent of the locale, and bytes of multi-byte characters fail the
// test.
bool is_ascii_alnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Null when the member is missing or not text, JSON null included. The pointer leads into the
// given object and is valid only while that lives unchanged.
const std::string* text_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// Falls back to "0" for an id that is missing, is not a whole number or exceeds the signed 64-bit
// range. The unsigned test comes first because is_number_integer is also true for unsigned values.
std::string id_text(const nlohmann::json& result) {
    if (result.is_object()) {
        auto it = result.find("id");
        if (it != result.end()) {
            if (it->is_number_unsigned()) {
                const auto value = it->get<std::uint64_t>();
                if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    return std::to_string(value);
                }
            } else if (it->is_number_integer()) {
                return std::to_string(it->get<std::int64_t>());
            }
        }
    }
    return "0";
}

SearchHit tmdb_hit(const nlohmann::json& result, const char* title_key, const char* original_key,
                   const char* date_key) {
    SearchHit hit;
    hit.id = id_text(result);
    if (const auto* title = text_member(result, title_key)) {
        hit.title = *title;
    } else if (const auto* original = text_member(result, original_key)) {
        // The original title steps in only when the main one is missing or not text; an empty main
        // title is still taken.
        hit.title = *original;
    }
    if (const auto* date = text_member(result, date_key)) hit.year = year_from_date(*date);
    const auto* overview = text_member(result, "overview");
    hit.overview = clip_overview(overview ? std::string_view(*overview) : std::string_view());
    if (const auto* poster = text_member(result, "poster_path")) {
        const std::string_view path = support::trim_unicode(*poster);
        if (!path.empty()) {
            // No slash is added between size and path, so the path has to bring its own:
            // "/abc.jpg" ends up as "/t/p/w342/abc.jpg".
            hit.poster_url = std::string(tmdb_image_base_url) + "/t/p/w342" + std::string(path);
        }
    }
    if (result.is_object()) {
        auto it = result.find("popularity");
        if (it != result.end() && it->is_number()) hit.popularity = it->get<double>();
    }
    return hit;
}

using HitReader = SearchHit (*)(const nlohmann::json&);

std::expected<std::vector<SearchHit>, std::string> tmdb_search(const TmdbProvider& settings, std::string_view path,
                                                               std::string_view query, const char* year_key,
                                                               std::optional<std::int32_t> year, HitReader read_hit) {
    std::vector<SearchHit> hits;
    // A blank query is a success without hits. It returns before the offline gate, so it succeeds
    // even while Work Offline is on.
    if (support::trim_unicode(query).empty()) return hits;
    QueryParameters parameters{{"query", std::string(query)}, {"include_adult", "false"}};
    // The parameter's name differs between the two searches, so the caller supplies it.
    if (year) parameters.emplace_back(year_key, std::to_string(*year));
    auto reply = tmdb_get(settings, path, parameters);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Valid JSON of another shape counts as no hits, not as an error.
    if (reply->is_object()) {
        auto results = reply->find("results");
        if (results != reply->end() && results->is_array()) {
            hits.reserve(results->size());
            for (const auto& result : *results) hits.push_back(read_hit(result));
        }
    }
    // Used for TV results as well; both kinds share one ordering.
    if (hits.size() > 1) sort_movie_hits_by_popularity(hits);
    return hits;
}

}  // namespace

void append_form_encoded(std::string& out, std::string_view text) {
    // Ill-formed input is repaired first, so the escaped bytes form valid UTF-8. "Amélie 2"
    // becomes "Am%C3%A9lie+2".
    const std::string valid = utf8::to_valid_utf8(text);
    for (const char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_ascii_alnum(byte) || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
            out.push_back(c);
        } else if (byte == ' ') {
            // A blank becomes "+", while a real plus sign is escaped to "%2B" below, which keeps
            // the two apart.
            out.push_back('+');
        } else {
            append_percent(out, byte);
        }
    }
}

// The key comes first, so each further parameter can simply be led in by "&". Names are encoded
// just like values.
std::string tmdb_query_string(std::string_view api_key, const QueryParameters& parameters) {
    std::string query = "api_key=";
    append_form_encoded(query, api_key);
    for (const auto& [name, value] : parameters) {
        query.push_back('&');
        append_form_encoded(query, name);
        query.push_back('=');
        append_form_encoded(query, value);
    }
    return query;
}

// Differs from form encoding: a blank becomes "%20", "~" is kept and "*" is escaped. A slash is
// escaped too, so the text stays one segment: "a/b c" gives "a%2Fb%20c". Bytes are taken as they
// come, without UTF-8 repair.
std::string url_path_segment(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_ascii_alnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.push_back(c);
        } else {
            append_percent(out, byte);
        }
    }
    // "." and ".." are path steps, not names.
    if (out == "." || out == "..") {
        std::string escaped;
        for (const char c : out) append_percent(escaped, static_cast<unsigned char>(c));
        return escaped;
    }
    return out;
}

// path goes into the URL unencoded, so variable parts of it need url_path_segment beforehand;
// parameters are encoded here.
std::expected<nlohmann::json, std::string> tmdb_get(const TmdbProvider& settings, std::string_view path,
                                                    const QueryParameters& parameters) {
    // The gate comes before the request is built or sent, so nothing leaves the machine while Work
    // Offline is on, and its text is returned unchanged.
    if (auto gate = offline_gate(metadata_lookup_label); !gate) return std::unexpected(std::move(gate.error()));
    HttpRequest request{
        .method = "GET",
        .url = settings.base_url + std::string(path) + "?" + tmdb_query_string(settings.api_key, parameters),
        .headers = {},
        .body = {}};
    auto reply = shared_http_agent()->send(request);
    if (!reply) return std::unexpected(request_failure_message(tmdb_provider_name, tmdb_key_hint, reply.error()));
    auto value = read_json_body(*reply);
    // The reader's own prefix stays in, so the message runs "TMDB returned invalid JSON: Failed to
    // read JSON: " and then the details.
    if (!value) return std::unexpected("TMDB returned invalid JSON: " + value.error());
    return std::move(*value);
}

std::expected<std::vector<SearchHit>, std::string> tmdb_search_movie(const TmdbProvider& settings,
                                                                     std::string_view query,
                                                                     std::optional<std::int32_t> year) {
    return tmdb_search(settings, "/search/movie", query, "year", year, &tmdb_movie_hit);
}

std::expected<std::vector<SearchHit>, std::string> tmdb_search_tv(const TmdbProvider& settings, std::string_view query,
                                                                  std::optional<std::int32_t> year) {
    return tmdb_search(settings, "/search/tv", query, "first_air_date_year", year, &tmdb_tv_hit);
}

SearchHit tmdb_movie_hit(const nlohmann::json& result) {
    return tmdb_hit(result, "title", "original_title", "release_date");
}

SearchHit tmdb_tv_hit(const nlohmann::json& result) {
    return tmdb_hit(result, "name", "original_name", "first_air_date");
}

// Stable, so hits of equal popularity stay in the order they arrived in.
void sort_movie_hits_by_popularity(std::vector<SearchHit>& hits) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SearchHit& a, const SearchHit& b) { return a.popularity > b.popularity; });
}

void sort_tv_hits_by_popularity(std::vector<SearchHit>& hits) { sort_movie_hits_by_popularity(hits); }

}  // namespace qb::metadata
