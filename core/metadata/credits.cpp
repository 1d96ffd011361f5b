/*
 * Fetches the people and character names of the selected rename candidate and keeps them in a
 * process-wide cache. make_credits_lookup packs a proposal and provider into a CreditsSource;
 * running it calls lookup_credits_cached, which checks the candidate, tries the cache and only
 * then calls fetch_credits, which picks the TMDB or lookup service reader. Failed fetches return
 * nothing and are not cached, so a later call tries again. The cache locks its own mutex per
 * operation, and no lock is held during a request.
 */
#include "core/metadata/credits.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include <unicode/uchar.h>

#include "core/metadata/lookup_service_client.h"
#include "core/metadata/tmdb_client.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::metadata {

using media::CreditPerson;
using media::Credits;
using media::CreditsSource;

namespace {

constexpr std::size_t max_cast_pairs = 20;
constexpr std::size_t max_crew_pairs = 40;

// clang-format off
constexpr std::array<std::string_view, 13> crew_jobs = {
    "Director", "Co-Director", "Writer", "Screenplay", "Story", "Novel", "Author",
    "Creator", "Producer", "Editor", "Director of Photography", "Production Design", "Original Music Composer",
};
// clang-format on

constexpr std::array<std::string_view, 5> self_words = {"self", "himself", "herself", "themself", "themselves"};

// A shared static null lets member return a reference when there is nothing to refer to; a local
// value would dangle.
const nlohmann::json& null_json() {
    static const nlohmann::json null;
    return null;
}

// A missing member and a non-object both give null, so lookups can be chained without checks. The
// reference points into the object, which must outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return null_json();
    auto it = object.find(name);
    return it == object.end() ? null_json() : *it;
}

// A text member, trimmed; "" when absent or not a string.
std::string trimmed_text(const nlohmann::json& object, const char* name) {
    const nlohmann::json& value = member(object, name);
    if (!value.is_string()) return {};
    return std::string(support::trim_unicode(value.get_ref<const std::string&>()));
}

// Pointers let the cast be sorted without copying JSON. They stay valid only while the reply they
// point into is alive and unchanged; a value that is not an array gives an empty list.
std::vector<const nlohmann::json*> array_elements(const nlohmann::json& value) {
    std::vector<const nlohmann::json*> out;
    if (value.is_array()) {
        for (const auto& element : value) out.push_back(&element);
    }
    return out;
}

bool has_person(const std::vector<CreditPerson>& people, std::string_view name) {
    return std::any_of(people.begin(), people.end(), [&](const CreditPerson& p) { return p.name == name; });
}

// Whether a character is the actor playing themselves ("Self - Host",
// "Himself (archive footage)"): one of its alphabetic pieces is a self word.
bool plays_self(std::string_view character) {
    std::string piece;
    // Tests the letters gathered so far and clears them, so the next piece starts empty. "Self -
    // Host" matches when the space ends "Self"; "Selfridge" is a single piece and does not match.
    auto piece_matches = [&] {
        if (piece.empty()) return false;
        const std::string lower = support::to_unicode_lower(piece);
        piece.clear();
        return std::find(self_words.begin(), self_words.end(), lower) != self_words.end();
    };
    for (const utf8::CodePoint c : utf8::code_points(character)) {
        if (u_isUAlphabetic(static_cast<UChar32>(c.value))) {
            piece.append(character.substr(c.offset, c.length));
        } else if (piece_matches()) {
            return true;
        }
    }
    // The last piece has no separator after it, so it is tested here; a plain "Himself" matches
    // only through this line.
    return piece_matches();
}

// An entry without an integer order sorts last. Unsigned values above the signed maximum are
// capped, because converting them directly could make them negative and sort them first.
std::int64_t order_key(const nlohmann::json* entry) {
    constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
    const nlohmann::json& order = member(*entry, "order");
    if (order.is_number_unsigned()) {
        const auto value = order.get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(last) ? last : static_cast<std::int64_t>(value);
    }
    if (order.is_number_integer()) return order.get<std::int64_t>();
    return last;
}

std::optional<Credits> fetch_tmdb_credits(const TmdbProvider& tmdb, std::string_view id, std::string_view kind) {
    // The id is placed in the path unescaped, so only ASCII digits are accepted. An empty id, "
    // 12" or "tt12" returns nothing without a request.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const bool tv = kind == "tv";
    // A series needs its own record for created_by as well as its credits, so both come in one
    // request; for a film the reply is the credits object itself.
    auto reply = tv ? tmdb_get(tmdb, "/tv/" + std::string(id), {{"append_to_response", "aggregate_credits"}})
                    : tmdb_get(tmdb, "/movie/" + std::string(id) + "/credits", {});
    if (!reply) return std::nullopt;
    // This refers into reply or to the shared null, so reply must stay alive below. If the
    // aggregate credits are missing, cast and crew are empty but creators are still read.
    const nlohmann::json& credits_object = tv ? member(*reply, "aggregate_credits") : *reply;

    Credits credits{.title_label = {}, .people = {}, .character_names = {}, .from_tmdb = true};
    std::vector<const nlohmann::json*> cast = array_elements(member(credits_object, "cast"));
    // Sorting has to come before the loop, since the cast limit goes by position.
    sort_cast_by_order(cast);
    for (std::size_t index = 0; index < cast.size(); ++index) {
        const nlohmann::json& entry = *cast[index];
        std::vector<std::string> characters;
        if (tv) {
            for (const auto* role : array_elements(member(entry, "roles"))) {
                characters.push_back(trimmed_text(*role, "character"));
            }
        } else {
            characters.push_back(trimmed_text(entry, "character"));
        }
        const std::string name = trimmed_text(entry, "name");
        // Someone playing themselves also has their own name listed as a character name. This
        // check must precede the next loop, which moves the character strings away.
        if (!name.empty() && std::any_of(characters.begin(), characters.end(), plays_self)) {
            credits.character_names.push_back(name);
        }
        for (auto& character : characters) {
            if (!character.empty()) credits.character_names.push_back(std::move(character));
        }
        // The limit counts sorted positions, so a nameless entry among the first 20 uses up a
        // place. Character names are collected from later entries too.
        if (index < max_cast_pairs && !name.empty()) credits.people.push_back({name, "cast"});
    }
    if (tv) {
        // Creators go in before the crew, so a creator who is also listed as crew keeps the role
        // "Creator". They do not count towards the crew limit.
        for (const auto* creator : array_elements(member(*reply, "created_by"))) {
            std::string name = trimmed_text(*creator, "name");
            if (!name.empty()) credits.people.push_back({std::move(name), "Creator"});
        }
    }
    std::size_t crew_pairs = 0;
    for (const auto* entry : array_elements(member(credits_object, "crew"))) {
        if (crew_pairs >= max_crew_pairs) break;
        std::vector<std::string> jobs;
        if (tv) {
            for (const auto* job : array_elements(member(*entry, "jobs"))) jobs.push_back(trimmed_text(*job, "job"));
        } else {
            jobs.push_back(trimmed_text(*entry, "job"));
        }
        // The first listed job that is in crew_jobs wins, in the reply's order: "Stunts",
        // "Writer", "Director" gives "Writer". The match is exact, including case.
        auto job = std::find_if(jobs.begin(), jobs.end(), [](const std::string& j) {
            return std::find(crew_jobs.begin(), crew_jobs.end(), j) != crew_jobs.end();
        });
        if (job == jobs.end()) continue;
        std::string name = trimmed_text(*entry, "name");
        // The check covers everyone added so far, so a director already listed as cast keeps only
        // the "cast" entry. Skipped entries do not count towards the 40.
        if (name.empty() || has_person(credits.people, name)) continue;
        credits.people.push_back({std::move(name), std::move(*job)});
        ++crew_pairs;
    }
    return credits;
}

// Matches the lookup service's "N/A" placeholder in any letter case, so that it is not taken for a
// name.
bool is_not_available(std::string_view text) {
    return text.size() == 3 && (text[0] == 'n' || text[0] == 'N') && text[1] == '/' &&
           (text[2] == 'a' || text[2] == 'A');
}

std::optional<Credits> fetch_lookup_credits(const LookupServiceProvider& service, std::string_view id) {
    if (support::trim_unicode(id).empty()) return std::nullopt;
    auto reply = omdb_lookup(service, {{"i", std::string(id)}});
    if (!reply) return std::nullopt;
    Credits credits{.title_label = {}, .people = {}, .character_names = {}, .from_tmdb = false};
    // The order decides the role: a person named under both Actors and Director is added once, as
    // "cast".
    const std::pair<const char*, const char*> fields[] = {
        {"Actors", "cast"}, {"Director", "Director"}, {"Writer", "Writer"}};
    for (const auto& [field, role] : fields) {
        const nlohmann::json& value = member(*reply, field);
        if (!value.is_string()) continue;
        const std::string_view text = value.get_ref<const std::string&>();
        std::size_t start = 0;
        // Each comma-separated piece is cut at its first parenthesis, trimmed and checked. "Ann
        // (story), N/A, Ann" adds Ann once. The last piece has no comma after it and is handled
        // before the break.
        for (;;) {
            const std::size_t comma = text.find(',', start);
            std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
            piece = piece.substr(0, piece.find('('));
            piece = support::trim_unicode(piece);
            if (!piece.empty() && !is_not_available(piece) && !has_person(credits.people, piece)) {
                credits.people.push_back({std::string(piece), role});
            }
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return credits;
}

}  // namespace

std::optional<Credits> CreditsCache::find(const CreditsKey& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return std::nullopt;
    // The entry is copied while the lock is held, so the result stays valid if another thread
    // clears the cache.
    return it->second;
}

void CreditsCache::insert(const CreditsKey& key, const Credits& credits) {
    std::lock_guard lock(m_mutex);
    // A full cache is emptied completely instead of dropping single entries, which keeps the size
    // at or below max_entries.
    if (m_entries.size() >= max_entries) m_entries.clear();
    m_entries.insert_or_assign(key, credits);
}

std::size_t CreditsCache::size() {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void CreditsCache::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

CreditsCache& credits_cache() {
    static CreditsCache cache;
    return cache;
}

CreditsSource make_credits_lookup(const std::optional<media::RenameProposal>& proposal,
                                  const std::optional<MetadataProvider>& provider) {
    if (!provider) return CreditsSource();
    // Proposal and provider are captured by value, so the source can run after the caller's
    // objects are gone. It will not see later changes to them.
    return CreditsSource([proposal, provider = *provider]() -> std::optional<Credits> {
        return lookup_credits_cached(proposal ? &*proposal : nullptr, provider);
    });
}

std::optional<Credits> lookup_credits_cached(const media::RenameProposal* proposal, const MetadataProvider& provider) {
    if (!proposal) return std::nullopt;
    const media::RenameCandidate* candidate = media::selected_candidate(*proposal);
    if (!candidate) return std::nullopt;
    const std::string_view service = provider_name(provider);
    // An id means something only to the service that issued it, so a proposal made with another
    // provider, or with none recorded, gets no credits.
    if (!proposal->provider || *proposal->provider != service) return std::nullopt;
    if (support::trim_unicode(candidate->tmdb_id).empty()) return std::nullopt;

    // The media type belongs in the key because TMDB numbers films and series separately, so one
    // id can name two titles.
    const CreditsKey key{
        .service = std::string(service), .id = candidate->tmdb_id, .media_type = candidate->media_type};
    // The lock is released between this lookup and the insert, so two threads that both miss will
    // both fetch, and the later insert replaces the earlier one.
    if (auto cached = credits_cache().find(key)) return cached;
    auto credits = fetch_credits(provider, candidate->tmdb_id, candidate->media_type);
    if (!credits) return std::nullopt;
    // The label is set before the insert so that cached copies carry it too. Title "Alien" with
    // year 1979 gives "Alien (1979)"; without a year it is just the title.
    if (credits->title_label.empty()) {
        credits->title_label =
            candidate->year ? candidate->title + " (" + std::to_string(*candidate->year) + ")" : candidate->title;
    }
    credits_cache().insert(key, *credits);
    return credits;
}

std::optional<Credits> fetch_credits(const MetadataProvider& provider, std::string_view id,
                                     std::string_view media_kind) {
    if (const auto* tmdb = std::get_if<TmdbProvider>(&provider)) return fetch_tmdb_credits(*tmdb, id, media_kind);
    // The lookup service is asked by id alone, so media_kind has no effect on this path.
    return fetch_lookup_credits(std::get<LookupServiceProvider>(provider), id);
}

// The sort is stable, so entries with equal or missing order keep the reply's sequence: orders 2,
// none, 0 become 0, 2, none.
void sort_cast_by_order(std::vector<const nlohmann::json*>& cast) {
    std::stable_sort(cast.begin(), cast.end(),
                     [](const nlohmann::json* a, const nlohmann::json* b) { return order_key(a) < order_key(b); });
}

}  // namespace qb::metadata
