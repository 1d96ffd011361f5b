/*
 * Chooses the backend for a lookup from the settings and prepares text both backends use.
 * provider_for_service and active_provider decide which backend is wanted and leave the building
 * to make_provider, which applies offline mode and fetches the key or service configuration. The
 * only shared state is the diverted service configuration, guarded by its own mutex. The year and
 * synopsis helpers are pure functions of their text.
 */
#include "core/metadata/metadata_provider.h"

#include <mutex>

#include "core/metadata/lookup_service_build.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::metadata {
namespace {

// The result is a view into the argument. Text made only of slashes becomes empty, which
// built_in_lookup_service treats as no service.
std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

std::mutex& lookup_diversion_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Use only with lookup_diversion_mutex held.
std::optional<LookupServiceConfig>& diverted_lookup_service() {
    static std::optional<LookupServiceConfig> config;
    return config;
}

}  // namespace

std::string_view provider_name(const MetadataProvider& provider) {
    return is_tmdb(provider) ? tmdb_provider_name : lookup_provider_name;
}

bool is_tmdb(const MetadataProvider& provider) { return std::holds_alternative<TmdbProvider>(provider); }

std::optional<LookupServiceConfig> built_in_lookup_service() {
    {
        std::lock_guard lock(lookup_diversion_mutex());
        // The configuration is copied while the lock is held, so a later diversion can't change
        // what the caller got.
        if (diverted_lookup_service()) return diverted_lookup_service();
    }
    const std::string_view url = without_trailing_slashes(lookup_service_build_url());
    const std::string_view pass = lookup_service_build_pass();
    // Tested after the slashes are removed. An address without a pass is no use either, because
    // each request sends one.
    if (url.empty() || pass.empty()) return std::nullopt;
    return LookupServiceConfig{.base_url = std::string(url), .access_pass = std::string(pass)};
}

void divert_built_in_lookup_service(std::optional<LookupServiceConfig> config) {
    std::lock_guard lock(lookup_diversion_mutex());
    diverted_lookup_service() = std::move(config);
}

std::optional<MetadataProvider> make_provider(bool want_tmdb, const settings::Settings& settings) {
    if (settings.offline_mode) return std::nullopt;
    if (want_tmdb) {
        auto key = settings::effective_tmdb_api_key(settings);
        if (!key) return std::nullopt;
        return TmdbProvider{.api_key = std::move(*key), .base_url = std::string(tmdb_api_base_url)};
    }
    // The provider exists even when its config is none; the lookup then fails with the text for an
    // absent service, whereas an empty optional here means no provider at all.
    return LookupServiceProvider{.config = built_in_lookup_service()};
}

std::optional<MetadataProvider> active_provider(const settings::Settings& settings) {
    // The key is checked here so that a missing one falls back to the lookup service. Passing true
    // without a key would give no provider.
    const bool want_tmdb = settings::chosen_source(settings) == settings::MetadataSource::Tmdb &&
                           settings::effective_tmdb_api_key(settings).has_value();
    return make_provider(want_tmdb, settings);
}

std::optional<MetadataProvider> provider_for_service(const std::optional<std::string>& name,
                                                     const settings::Settings& settings) {
    // The match is exact and case-sensitive, so "tmdb" takes the active provider's path.
    if (name && *name == tmdb_provider_name) return make_provider(true, settings);
    if (name && *name == lookup_provider_name) return make_provider(false, settings);
    return active_provider(settings);
}

std::optional<std::int32_t> year_from_date(std::string_view text) {
    // Four ASCII digits are four whole characters, so the fourth byte
    // always ends one.
    if (text.size() < 4) return std::nullopt;
    std::int32_t year = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // For "2019-05-03" the year grows 2, 20, 201, 2019; "201" fails the length test and
        // "c2019" the digit test.
        year = year * 10 + (text[i] - '0');
    }
    return year;
}

std::string clip_overview(std::string_view text) {
    constexpr std::size_t max_characters = 600;
    // A byte offset, unlike the character limit above. A space earlier than this would throw away
    // too much text, so the cut then falls at the full 600 characters.
    constexpr std::size_t min_cut_offset = 301;
    std::size_t characters = 0;
    std::size_t end = 0;  // byte offset after the first 600 characters
    std::optional<std::size_t> last_space;
    for (const utf8::CodePoint c : utf8::code_points(text)) {
        if (characters == max_characters) break;
        // The offset is where the space begins, so cutting there leaves the space out.
        if (support::is_unicode_white_space(c.value)) last_space = c.offset;
        end = c.end();
        ++characters;
    }
    // The loop reached the end of the text, so it has at most 600 characters and is returned
    // unchanged, without an ellipsis.
    if (end >= text.size()) return std::string(text);

    std::string_view kept = text.substr(0, end);
    // With 700 ASCII letters and a last space at 595, 595 bytes are kept; with it at 120, all 600
    // are.
    if (last_space && *last_space >= min_cut_offset) kept = kept.substr(0, *last_space);
    while (!kept.empty()) {
        const char last = kept.back();
        // Keeps the ellipsis from following other punctuation: "the sea, " ends as "the sea…".
        if (last != ' ' && last != ',' && last != '.' && last != ':' && last != ';') break;
        kept.remove_suffix(1);
    }
    std::string clipped(kept);
    clipped += "\u2026";
    return clipped;
}

}  // namespace qb::metadata
