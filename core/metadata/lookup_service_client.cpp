/*
 * Sends each lookup as a POST to the service and turns the reply into OMDb rows, search hits, a
 * plot or a user text. Searches and plots both pass through omdb_lookup, which checks offline
 * mode, then the configuration, then the back-off, before it sends anything. A refusal with a
 * known code is written into the process-wide LookupBackoff, which later lookups read, so they
 * fail with the same text without a request. The back-off's map and clock share one mutex.
 */
#include "core/metadata/lookup_service_client.h"

#include <algorithm>

#include "core/log/diagnostics_log.h"
#include "core/metadata/http_agent.h"
#include "core/metadata/request_errors.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"

namespace qb::metadata {
namespace {

constexpr std::uint64_t min_backoff_seconds = 30;
constexpr std::uint64_t max_backoff_seconds = 3600;

std::string couldnt_read_text() {
    return std::string(lookup_service_name) + " returned a reply QuillBarrow couldn't read.";
}

// A negative, fractional or quoted number counts as absent: 90 is taken, while 90.5 and "90" are
// not.
std::optional<std::uint64_t> retry_after_of(const nlohmann::json& body) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find("retry_after");
    if (it == body.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// An absent or non-string code becomes empty text, which matches none of the codes refusal()
// knows.
std::string error_code_of(const nlohmann::json& body) {
    if (!body.is_object()) return {};
    auto it = body.find("error");
    if (it == body.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string refusal(const LookupServiceConfig& config, const HttpReply& reply) {
    // Stays JSON null when the body can't be parsed. The two readers below accept only objects, so
    // an unreadable refusal ends in the general HTTP status message.
    nlohmann::json body;
    if (auto parsed = read_json_body(reply)) body = std::move(*parsed);
    const std::string code = error_code_of(body);
    const std::optional<std::uint64_t> retry_after = retry_after_of(body);
    log::log_line(log::Level::Warn,
                  "title lookup refused with HTTP " + std::to_string(reply.status) + " " + log_safe_text(code));
    // Each known code stores the same constant text it returns. The back-off keeps only a view of
    // that text, so a string built here must not be passed instead.
    if (code == "lookup_unavailable") {
        record_lookup_backoff(config.base_url, retry_after, lookup_unavailable_text);
        return std::string(lookup_unavailable_text);
    }
    if (code == "lookup_limit") {
        record_lookup_backoff(config.base_url, retry_after, lookup_daily_limit_text);
        return std::string(lookup_daily_limit_text);
    }
    // Any retry_after in the reply is ignored for this code, so the hold is the 30-second minimum.
    if (code == "pass_invalid") {
        record_lookup_backoff(config.base_url, std::nullopt, lookup_pass_refused_text);
        return std::string(lookup_pass_refused_text);
    }
    // An unknown code records no hold, so the next lookup goes out as usual.
    return http_status_message(lookup_service_name, std::nullopt, reply.status);
}

// OMDb's own error inside a successful envelope.
std::expected<nlohmann::json, std::string> omdb_error(const nlohmann::json& result) {
    // The caller has already found "Response" to be "False". Without a usable "Error" text the
    // failure still gets a readable message.
    auto error = result.find("Error");
    const std::string err =
        error != result.end() && error->is_string() ? error->get<std::string>() : "unknown OMDb error";
    const std::string lowered = support::to_unicode_lower(err);
    // No match is a success without rows: "Movie not found!" becomes an empty "Search" array, so a
    // search gives an empty list and a plot lookup finds no "Plot".
    if (lowered.find("not found") != std::string::npos) {
        return nlohmann::json{{"Search", nlohmann::json::array()}};
    }
    // The markers must stay in lower case because they are sought in the lowered text; "Request
    // limit reached!" matches the first. The log keeps OMDb's own wording while the user gets the
    // shared quota text. No back-off is recorded here.
    for (const char* marker : {"limit reached", "request limit", "no api key", "invalid api key"}) {
        if (lowered.find(marker) != std::string::npos) {
            log::log_line(log::Level::Warn, "OMDb rejected the key: " + log_safe_text(err));
            return std::unexpected(std::string(lookup_shared_quota_text));
        }
    }
    return std::unexpected("OMDb: " + err);
}

// Gives exactly one hit per row, so positions match those of the rows. A row that isn't an object,
// or lacks a field, leaves the defaults in place instead of failing the whole search.
std::expected<std::vector<SearchHit>, std::string> omdb_search_hits(const LookupServiceProvider& provider,
                                                                    std::string_view query,
                                                                    std::optional<std::int32_t> year,
                                                                    std::string_view type) {
    auto rows = omdb_search(provider, query, year, type);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<SearchHit> hits;
    hits.reserve(rows->size());
    for (const auto& row : *rows) {
        SearchHit hit;
        if (row.is_object()) {
            // The pointer refers into the row, so it may be used only while rows is alive and
            // unchanged.
            auto member = [&](const char* name) -> const nlohmann::json* {
                auto it = row.find(name);
                return it == row.end() ? nullptr : &*it;
            };
            if (const auto* id = member("imdbID"); id && id->is_string()) hit.id = id->get<std::string>();
            if (const auto* title = member("Title"); title && title->is_string()) hit.title = title->get<std::string>();
            // omdb_text turns a poster of "N/A" into none, so that placeholder isn't kept as an
            // address.
            hit.poster_url = omdb_text(member("Poster"));
            // A series may give a range: "2008–2013" yields 2008, as only the first four
            // characters are read.
            if (const auto* year_text = member("Year"); year_text && year_text->is_string()) {
                hit.year = year_from_date(year_text->get_ref<const std::string&>());
            }
        }
        hits.push_back(std::move(hit));
    }
    return hits;
}

}  // namespace

// The steady clock never goes backwards, so changing the system time neither shortens nor extends
// a hold.
LookupBackoff::LookupBackoff() : m_clock([] { return std::chrono::steady_clock::now(); }) {}

// Called with m_mutex held, because set_clock replaces m_clock under that lock. A replacement
// clock must not call back into this object, since the mutex isn't recursive.
std::chrono::steady_clock::time_point LookupBackoff::now() { return m_clock(); }

void LookupBackoff::record(std::string_view base_url, std::optional<std::uint64_t> retry_after,
                           std::string_view message) {
    std::uint64_t seconds = min_backoff_seconds;
    // A wait of 5 becomes 30, 90 stays 90 and 86400 becomes 3600. The upper bound also keeps a
    // huge value from overflowing the deadline sum below.
    if (retry_after) seconds = std::clamp(*retry_after, min_backoff_seconds, max_backoff_seconds);
    std::lock_guard lock(m_mutex);
    const auto deadline = now() + std::chrono::seconds(seconds);
    // The address is copied into the key but the message isn't copied, so its characters must
    // outlive the entry.
    m_entries.insert_or_assign(std::string(base_url), Entry{.deadline = deadline, .message = message});
}

std::optional<std::string_view> LookupBackoff::check(std::string_view base_url) {
    std::lock_guard lock(m_mutex);
    // The map's std::less<> lets a string_view be looked up without building a std::string.
    auto it = m_entries.find(base_url);
    if (it == m_entries.end()) return std::nullopt;
    // The deadline itself is no longer held: with 30 seconds recorded at second 100, second 129 is
    // refused and second 130 goes through.
    if (now() < it->second.deadline) return it->second.message;
    // After this, deadline() reports none for the address as well.
    m_entries.erase(it);
    return std::nullopt;
}

// Unlike check(), this neither reads the clock nor removes an expired entry.
std::optional<std::chrono::steady_clock::time_point> LookupBackoff::deadline(std::string_view base_url) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(base_url);
    if (it == m_entries.end()) return std::nullopt;
    return it->second.deadline;
}

void LookupBackoff::set_clock(Clock clock) {
    std::lock_guard lock(m_mutex);
    // An empty function brings the steady clock back, since calling an empty std::function would
    // throw. Stored deadlines are kept and compared with the new clock from now on.
    m_clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

void LookupBackoff::clear() {
    // Only the holds go; a replaced clock stays in place.
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

LookupBackoff& lookup_backoff() {
    // Built on first use; the language makes that initialization thread-safe.
    static LookupBackoff backoff;
    return backoff;
}

void record_lookup_backoff(std::string_view base_url, std::optional<std::uint64_t> retry_after,
                           std::string_view message) {
    lookup_backoff().record(base_url, retry_after, message);
}

std::string lookup_request_body(std::string_view access_pass, const QueryParameters& parameters) {
    nlohmann::json query = nlohmann::json::object();
    // Assigning through operator[] lets a later parameter replace an earlier one of the same name.
    for (const auto& [name, value] : parameters) query[name] = value;
    const nlohmann::json body{{"pass", std::string(access_pass)}, {"query", std::move(query)}};
    // Bytes that aren't valid UTF-8 are written as the replacement character. The default handler
    // would throw instead, for example on an odd file name used as a query.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, std::string> omdb_lookup(const LookupServiceProvider& provider,
                                                       const QueryParameters& parameters) {
    // Comes first so that offline mode gives its own message, even when there is no service or the
    // address is held back.
    if (auto gate = offline_gate(metadata_lookup_label); !gate) return std::unexpected(std::move(gate.error()));
    // A build without the service: the same text as an unavailable service,
    // which points the user to their own TMDb key.
    if (!provider.config) return std::unexpected(std::string(lookup_absent_text));
    const LookupServiceConfig& config = *provider.config;
    // The hold belongs to the address, so it also stops lookups made through another provider
    // object with the same base_url.
    if (auto held = lookup_backoff().check(config.base_url)) return std::unexpected(std::string(*held));

    // base_url carries no trailing "/", so the join gives a single slash before "v1".
    const HttpRequest request{.method = "POST",
                              .url = config.base_url + "/v1/lookup",
                              .headers = {{"Content-Type", "application/json"}},
                              .body = lookup_request_body(config.access_pass, parameters)};
    auto reply = shared_http_agent()->send(request);
    if (!reply) {
        // A failure that carries a reply was answered by the server, so its body may hold a
        // refusal code. Without a reply there is no code to read and no hold is recorded.
        if (reply.error().reply) return std::unexpected(refusal(config, *reply.error().reply));
        return std::unexpected(request_failure_message(lookup_service_name, std::nullopt, reply.error()));
    }

    auto envelope = read_json_body(*reply);
    // The envelope and its "result" must both be objects; the iterators and the move below rely on
    // that.
    if (!envelope || !envelope->is_object()) return std::unexpected(couldnt_read_text());
    auto result = envelope->find("result");
    if (result == envelope->end() || !result->is_object()) return std::unexpected(couldnt_read_text());

    auto response = result->find("Response");
    // OMDb reports its errors with the string "False". A missing "Response", or any other value,
    // is passed on as a result.
    if (response != result->end() && response->is_string() && response->get_ref<const std::string&>() == "False") {
        return omdb_error(*result);
    }
    return std::move(*result);
}

std::expected<std::vector<nlohmann::json>, std::string> omdb_search(const LookupServiceProvider& provider,
                                                                    std::string_view query,
                                                                    std::optional<std::int32_t> year,
                                                                    std::string_view type) {
    std::vector<nlohmann::json> rows;
    // The trimmed text only decides whether the query is blank; the query itself is sent as given.
    if (support::trim_unicode(query).empty()) return rows;
    QueryParameters parameters{{"s", std::string(query)}, {"type", std::string(type)}};
    if (year) parameters.emplace_back("y", std::to_string(*year));
    auto reply = omdb_lookup(provider, parameters);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto search = reply->find("Search");
    // A reply without a "Search" array gives an empty list, not an error.
    if (search != reply->end() && search->is_array()) rows.assign(search->begin(), search->end());
    return rows;
}

std::expected<std::vector<SearchHit>, std::string> omdb_search_movie(const LookupServiceProvider& provider,
                                                                     std::string_view query,
                                                                     std::optional<std::int32_t> year) {
    return omdb_search_hits(provider, query, year, "movie");
}

std::expected<std::vector<SearchHit>, std::string> omdb_search_series(const LookupServiceProvider& provider,
                                                                      std::string_view query,
                                                                      std::optional<std::int32_t> year) {
    return omdb_search_hits(provider, query, year, "series");
}

std::optional<std::string> omdb_text(const nlohmann::json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const std::string_view trimmed = support::trim_unicode(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    // Only the whole three-byte value counts as the placeholder, so "n/a" is dropped and "N/A yet"
    // is kept.
    if (trimmed.size() == 3 && (trimmed[0] == 'n' || trimmed[0] == 'N') && trimmed[1] == '/' &&
        (trimmed[2] == 'a' || trimmed[2] == 'A')) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::optional<std::string> fetch_plot(const MetadataProvider& provider, std::string_view id) {
    const auto* service = std::get_if<LookupServiceProvider>(&provider);
    if (!service || support::trim_unicode(id).empty()) return std::nullopt;
    auto reply = omdb_lookup(*service, {{"i", std::string(id)}, {"plot", "short"}});
    // The failure text is dropped because a plot is optional, but a refusal has still recorded its
    // hold and affects later lookups.
    if (!reply) return std::nullopt;
    auto plot_member = reply->find("Plot");
    auto plot = omdb_text(plot_member == reply->end() ? nullptr : &*plot_member);
    if (!plot) return std::nullopt;
    return clip_overview(*plot);
}

}  // namespace qb::metadata
