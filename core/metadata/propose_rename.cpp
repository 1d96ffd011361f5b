/*
 * Builds one rename proposal from a title guess. The guess seeds the proposal, a provider search
 * may add candidates, and the front candidate or else the guess itself is rendered into the new
 * file name. Failures are not thrown or returned: their text goes into the proposal's error, and
 * the flow carries on to a file name. The order matters, because the episode lookup must fill the
 * front candidate before the name is rendered from it.
 */
#include "core/metadata/propose_rename.h"

#include <limits>
#include <string>

#include "core/metadata/candidate_search.h"
#include "core/naming/file_names.h"
#include "core/settings/settings.h"

namespace qb::metadata {
namespace {

constexpr std::string_view cleaned_text_only = "showing cleaned-up text only, no verified year.";

// Drops a year that does not fit a signed 32-bit integer, so the cast cannot turn it negative:
// 1999 passes through, 3000000000 becomes none. A missing year stays missing.
std::optional<std::int32_t> signed_year(std::optional<std::uint32_t> year) {
    if (!year || *year > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(*year);
}

// The title and year the name gave, picked where no lookup could answer, so
// that the file can still be named and filed in the library. None for a
// name that gave no title.
std::optional<media::RenameCandidate> candidate_from_filename(const naming::TitleGuess& guess,
                                                              std::optional<std::int32_t> year) {
    // With no title there is nothing to pick. The proposal then keeps an empty candidate list, and
    // propose_rename renders the name straight from the guess.
    if (guess.title.empty()) return std::nullopt;
    // Any kind other than "tv" is filed as a movie here, while the proposal itself keeps the
    // guess's own kind. The from_filename mark is what later keeps propose_rename from asking a
    // provider for the episode title.
    return media::RenameCandidate{.title = guess.title,
                                  .year = year,
                                  .episode_title = guess.episode_title,
                                  .media_type = guess.kind == "tv" ? "tv" : "movie",
                                  .from_filename = true};
}

}  // namespace

media::RenameProposal propose_rename(std::string_view file_name, const naming::TitleGuess& guess,
                                     const std::optional<MetadataProvider>& provider,
                                     const naming::RenameOptions& options) {
    // year_hint is converted once here and reused for the search, the fallback candidate and the
    // template values, so all three agree on a year that was dropped.
    media::RenameProposal proposal{.original_filename = std::string(file_name),
                                   .guessed_query = guess.title,
                                   .year_hint = signed_year(guess.year),
                                   .media_type = guess.kind,
                                   .season = guess.season,
                                   .episode = guess.episode,
                                   .guessed_episode_title = guess.episode_title};

    // Whether a lookup answered (with titles or without); when none could
    // (offline, no provider, the search failed) the name's own title is
    // picked. A lookup that found nothing picks nothing: the user searches.
    bool can_answer = true;
    if (!provider) {
        // The missing provider decides this branch; the flag only chooses which of the two notes
        // the user reads.
        const std::string_view note = settings::offline_flag().load()
                                          ? "Work Offline is on, so titles are not being looked up \u2014 "
                                          : "No metadata provider is available \u2014 ";
        proposal.error = std::string(note) + std::string(cleaned_text_only);
        can_answer = false;
    } else {
        const std::string name(provider_name(*provider));
        proposal.provider = name;
        auto candidates = search_candidates(*provider, guess.kind, guess.title, guess.title, proposal.year_hint,
                                            options.candidate_limit);
        if (!candidates) {
            proposal.error = std::move(candidates.error());
            can_answer = false;
        } else if (candidates->empty()) {
            // can_answer stays true, so the block below does not add the name's own title, and the
            // file name is rendered from the guess with nothing selected.
            proposal.error = "No " + name + " matches found \u2014 showing cleaned-up text only.";
        } else {
            // The order of the search result is kept: the entry at index 0 is both the selected
            // one and the one the file name is built from.
            proposal.candidates = std::move(*candidates);
            proposal.selected_index = 0;
        }
    }

    if (!can_answer) {
        // The error set above is left in place, so the proposal carries both the reason and a
        // usable candidate.
        if (auto own = candidate_from_filename(guess, proposal.year_hint)) {
            proposal.candidates = {std::move(*own)};
            proposal.selected_index = 0;
        }
    }

    if (!proposal.candidates.empty()) {
        media::RenameCandidate& best = proposal.candidates.front();
        // The from_filename test has to come before provider is dereferenced: a candidate without
        // that mark can only have come from the search, which ran only with a provider present.
        if (!best.from_filename && guess.kind == "tv" && guess.season && guess.episode) {
            // best refers into the proposal's list, so the fetched title is stored with the
            // candidate and also reaches the file name rendered next. Other candidates get no
            // episode request.
            best.episode_title = fetch_episode_title(*provider, best.tmdb_id, *guess.season, *guess.episode);
        }
        proposal.new_filename = naming::filename_from_candidate(best, file_name, guess.season, guess.episode,
                                                                options.movie_template, options.tv_template);
    } else {
        // The optional holds a view into the guess's own text, which the caller keeps alive for
        // the whole call, so nothing is copied.
        const std::optional<std::string_view> episode_title =
            guess.episode_title ? std::optional<std::string_view>(*guess.episode_title) : std::nullopt;
        // Reached when a search answered without matches, or when no lookup could answer and the
        // guess had no title.
        proposal.new_filename = naming::filename_from_guess(file_name, guess.kind,
                                                            naming::TemplateValues{.title = guess.title,
                                                                                   .year = proposal.year_hint,
                                                                                   .season = guess.season,
                                                                                   .episode = guess.episode,
                                                                                   .episode_title = episode_title},
                                                            options.movie_template, options.tv_template);
    }
    // These switches are set on every path, also when error holds a message. Only the container
    // title follows the user's options.
    proposal.apply_rename = true;
    proposal.apply_container_title = options.auto_container_title;
    proposal.move_to_library = true;
    return proposal;
}

// The kind is fixed to "tv", so propose_rename can look the episode up when the record gives both
// season and episode. The episode title is left empty because none is taken from the record.
naming::TitleGuess title_guess_from_disc_rip(const media::DiscRipInfo& info) {
    return naming::TitleGuess{.title = info.show_title,
                              .kind = "tv",
                              .year = info.year,
                              .season = info.season,
                              .episode = info.episode,
                              .episode_title = std::nullopt};
}

}  // namespace qb::metadata
