#pragma once
// A scanned file's rename state: what its name suggests, the titles looked up
// for it (at most five, best first), which one names the file, the name that
// follows, and the three choices of the apply step. One per scanned file,
// copied whole when a command works on it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/media/disc_rip_info.h"

namespace qb::media {

// How many candidates a proposal keeps.
inline constexpr std::size_t candidate_limit = 5;

// One looked-up title.
struct RenameCandidate {
    // The provider's identifier of the title.
    std::string tmdb_id{};
    std::string title{};
    // Year of release or first broadcast.
    std::optional<std::int32_t> year{};
    // Synopsis, possibly empty.
    std::string overview{};
    std::optional<std::string> poster_url{};
    // Title of the guessed episode, filled for a TV candidate once selected.
    std::optional<std::string> episode_title{};
    // "movie" or "tv": the kind of search that found it; chooses the
    // template. The page never sees it.
    std::string media_type = "movie";
    // The title and year read from the file's name, standing in for a
    // looked-up title where no lookup could answer; it has no provider id,
    // synopsis or poster.
    bool from_filename = false;

    bool operator==(const RenameCandidate&) const = default;
};

// One candidate as the page sees it: without its media type, and marked only
// when it was read from the file's name.
constexpr auto json_keys(std::type_identity<RenameCandidate>) {
    using support::key;
    using C = RenameCandidate;
    return support::json_record<C>("RenameCandidate", key("episode_title", &C::episode_title),
                                   key("overview", &C::overview), key("poster_url", &C::poster_url),
                                   key("title", &C::title), key("tmdb_id", &C::tmdb_id), key("year", &C::year),
                                   support::key_if_set("from_filename", &C::from_filename));
}

// A default-built proposal is the empty one of a new session entry: no query,
// no candidates, a film, nothing to apply but the move into the library.
struct RenameProposal {
    // The file's name when it was scanned, extension included.
    std::string original_filename{};
    // The title guessed from the name: what the automatic search looks for.
    std::string guessed_query{};
    // The year guessed from the name; filters the automatic search.
    std::optional<std::int32_t> year_hint{};
    // "movie" or "tv", as the title guess decided.
    std::string media_type = "movie";
    std::optional<std::uint32_t> season{};
    std::optional<std::uint32_t> episode{};
    std::optional<std::string> guessed_episode_title{};
    // The pieces the title guess cut out of the name, in its order.
    std::vector<std::string> removed{};
    // At most candidate_limit, best first.
    std::vector<RenameCandidate> candidates{};
    // The candidate that names the file. An index past the end of the list
    // can be stored (a selection the page made from a stale list): read it
    // through selected_candidate.
    std::optional<std::size_t> selected_index{};
    // The proposed new name, extension included.
    std::string new_filename{};
    bool apply_rename = false;
    bool apply_container_title = false;
    bool move_to_library = true;
    // A note or a lookup error shown beside the proposal.
    std::optional<std::string> error{};
    // "TMDB" or "OMDb": who supplied the candidates; none when nothing was
    // looked up.
    std::optional<std::string> provider{};
    // Present for titles of a ripped disc.
    std::optional<media::DiscRipInfo> disc_rip{};

    bool operator==(const RenameProposal&) const = default;
};

// The selected index when it names a candidate of the list; none otherwise.
std::optional<std::size_t> valid_selected_index(const RenameProposal& proposal);

// The proposal as the page sees it: the apply choices, the candidates, the
// disc-rip block, the error, the guess, the names, the provider, the
// selected index (null when it names no candidate) and the year hint; not
// the guess's season, episode and cut-out pieces.
constexpr auto json_keys(std::type_identity<RenameProposal>) {
    using support::key;
    using P = RenameProposal;
    return support::json_record<P>(
        "RenameView", key("apply_container_title", &P::apply_container_title), key("apply_rename", &P::apply_rename),
        key("candidates", &P::candidates), key("disc_rip", &P::disc_rip), key("error", &P::error),
        key("guessed_query", &P::guessed_query), key("media_type", &P::media_type),
        key("move_to_library", &P::move_to_library), key("new_filename", &P::new_filename),
        key("original_filename", &P::original_filename), key("provider", &P::provider),
        support::derived("selected_index", &valid_selected_index), key("year_hint", &P::year_hint));
}

// The selected candidate, or none when nothing is selected or the stored
// index lies past the end of the candidate list.
const RenameCandidate* selected_candidate(const RenameProposal& proposal);

}  // namespace qb::media
