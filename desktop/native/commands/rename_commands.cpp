/*
 * Searches, picks and edits the proposed new name of a session file. The lookups share one
 * pattern: copy the proposal under the session lock, ask the metadata provider with no lock held,
 * then lock again and store the result. The file's revision ties the two ends together: search,
 * pick and rematch raise it at the start, an edit raises it too, and a lookup that finds another
 * revision afterwards doesn't replace the newer proposal. Edits need no request, so they are made
 * directly under the lock.
 */
#include "desktop/native/commands/rename_commands.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/log/diagnostics_log.h"
#include "core/media/rename_view.h"
#include "core/metadata/candidate_search.h"
#include "core/metadata/lookup_service_client.h"
#include "core/metadata/propose_rename.h"
#include "core/metadata/query_variants.h"
#include "core/metadata/request_errors.h"
#include "core/naming/file_names.h"
#include "core/naming/title_guess.h"
#include "core/session/track_choices.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "desktop/native/commands/rename_reply.h"
#include "desktop/native/scan/library_destination.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

using media::RenameCandidate;
using media::RenameProposal;
using metadata::MetadataProvider;

// What a lookup needs from the settings and the active preset, taken with
// both locked (settings first) and released before any request.
struct LookupSetup {
    // Templates, candidate limit and title choice come from the preset, the provider from the
    // settings. No provider means that nothing can be searched.
    naming::RenameOptions options{};
    std::optional<MetadataProvider> provider{};
};

LookupSetup active_lookup_setup(state::AppState& state) {
    // Settings before preset, the order used wherever both are held; taking them the other way
    // round could deadlock with another command.
    auto settings = state.settings.lock();
    auto preset = state.active_preset.lock();
    return LookupSetup{.options = naming::naming_options(*preset), .provider = metadata::active_provider(*settings)};
}

naming::RenameOptions active_rename_options(state::AppState& state) {
    return naming::naming_options(*state.active_preset.lock());
}

// The provider that issued the proposal's candidates, so that an id goes
// back to the backend it came from.
std::optional<MetadataProvider> issuing_provider(state::AppState& state, const std::optional<std::string>& name) {
    // Goes by the name stored in the proposal, not by the provider active now, which may have been
    // switched since the search.
    return metadata::provider_for_service(name, *state.settings.lock());
}

bool blank(std::string_view text) { return support::trim_unicode(text).empty(); }

// How a change after a lookup refuses: the file may have gone meanwhile; a
// rescan is no refusal, its revision decides.
constexpr state::FileRefusals after_lookup{.unknown = file_removed_during_lookup_text, .scanning = std::nullopt};

// The reply of a command built from copies taken under the session lock.
struct LiveCopy {
    std::string path;
    RenameProposal proposal;
};

// Copies path and proposal, so the reply can be built after the session lock is released, when the
// entry itself may be gone.
LiveCopy copy_of(const session::SessionFile& file) { return LiveCopy{file.probed.path, file.rename}; }

RenameReply reply_from(state::AppState& state, const LiveCopy& live) {
    return rename_reply(state, live.path, live.proposal);
}

// The user's search on the copy: the text itself, then, when that finds
// nothing, the looser texts not tried yet, until one finds something.
void search_on_copy(RenameProposal& copy, const std::string& query, const LookupSetup& setup) {
    // Without a provider, or when the first search fails, the error text alone changes; earlier
    // candidates, the selection and the file name stay usable.
    if (!setup.provider) {
        copy.error = metadata::cannot_search_message();
        return;
    }
    const MetadataProvider& provider = *setup.provider;
    const std::string name(metadata::provider_name(provider));
    const std::size_t limit = setup.options.candidate_limit;

    // The third argument is the text searched for and the fourth the user's own query. They are
    // equal here and differ in the retries below.
    auto first = metadata::search_candidates(provider, copy.media_type, query, query, std::nullopt, limit);
    if (!first) {
        copy.error = std::move(first.error());
        return;
    }
    std::vector<RenameCandidate> found = std::move(*first);
    if (found.empty()) {
        // Compared in lower case: after "Alien" a fallback "alien" is skipped, which saves a
        // request for the same text.
        std::vector<std::string> tried{support::to_unicode_lower(query)};
        for (const std::string& text : metadata::fallback_queries(provider, query)) {
            std::string lower = support::to_unicode_lower(text);
            if (std::ranges::find(tried, lower) != tried.end()) continue;
            tried.push_back(std::move(lower));
            auto retry = metadata::search_candidates(provider, copy.media_type, text, query, std::nullopt, limit);
            if (!retry) {
                // A failed retry is logged and the next text tried, because the first search did
                // succeed. If no text finds anything, the user reads "no matches", not this error.
                log::log_line(log::Level::Warn,
                              name + " search retry failed: " + metadata::log_safe_text(retry.error()));
                continue;
            }
            if (!retry->empty()) {
                found = std::move(*retry);
                break;
            }
        }
    }

    // Candidates and provider name are replaced together, because the candidates' ids mean
    // something to that provider alone.
    copy.candidates = std::move(found);
    copy.provider = name;
    // The old selection must go, as its index pointed into the replaced list. The proposed file
    // name and the apply choices are left as they were.
    if (copy.candidates.empty()) {
        copy.selected_index.reset();
        copy.error = "No " + name + " matches found for \"" + query + "\".";
        return;
    }
    copy.selected_index = 0;
    RenameCandidate& best = copy.candidates.front();
    // One extra request, for the preselected candidate alone; the others get their episode title
    // when they are picked.
    if (copy.media_type == "tv" && copy.season && copy.episode) {
        best.episode_title = metadata::fetch_episode_title(provider, best.tmdb_id, *copy.season, *copy.episode);
    }
    // Comes after the title request, so that a TV template can use the episode title.
    copy.new_filename = naming::filename_from_candidate(best, copy.original_filename, copy.season, copy.episode,
                                                        setup.options.movie_template, setup.options.tv_template);
    copy.apply_rename = true;
    copy.apply_container_title = setup.options.auto_container_title;
    copy.error.reset();
}

bool is_drive_letter_prefix(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The length of a Windows path's prefix: "C:", "\\server\share",
// "\\?\C:", "\\?\UNC\server\share", "\\.\device".
std::size_t windows_prefix_length(std::string_view text) {
    // "C:\films" has the prefix "C:". The separator after it isn't counted, nor is it in the cases
    // below.
    if (is_drive_letter_prefix(text)) return 2;
    // Ordinary and relative paths, which don't start with two separators, have no prefix.
    if (text.size() < 2 || !is_separator(text[0]) || !is_separator(text[1])) return 0;
    // The next n components after the leading two separators.
    auto skip_components = [&](std::size_t at, int count) {
        // Stops at the end of the text, so a cut-off "\\server" counts whole as prefix and nothing
        // is read past the end.
        for (int i = 0; i < count && at < text.size(); ++i) {
            while (at < text.size() && !is_separator(text[at])) ++at;
            // Steps over the separator between two components but not the one after the last: in
            // "\\srv\films\a.mkv" the scan goes from 2 to 5, on to 6 and ends at 11, just before
            // "\a.mkv".
            if (i + 1 < count && at < text.size()) ++at;
        }
        return at;
    };
    const std::string_view rest = text.substr(2);
    if (rest.starts_with("?\\") || rest.starts_with(".\\")) {
        const std::string_view inner = rest.substr(2);
        if (inner.size() >= 4 && (inner.substr(0, 3) == "UNC" || inner.substr(0, 3) == "unc") &&
            is_separator(inner[3])) {
            // Two characters for the leading separators, two for "?\" and four for "UNC\" put the
            // start at 8, where the server's name begins.
            return skip_components(2 + 2 + 4, 2);
        }
        // For "\\?\C:\a.mkv" the scan starts at 4 and ends at 6, so "\\?\C:" is the prefix.
        return skip_components(2 + 2, 1);
    }
    return skip_components(2, 2);
}

}  // namespace

// Reduces what the user typed or pasted to its last name: "C:\films\a.mkv" gives "a.mkv", and so
// does "a.mkv\.". Both kinds of slash separate, on every platform. A text that holds just a
// prefix, or ends in "..", gives an empty string.
std::string last_windows_path_component(std::string_view text) {
    text.remove_prefix(windows_prefix_length(text));
    std::string_view last;
    bool any = false;
    std::size_t at = 0;
    // The bound includes the end of the text, where the part is empty and skipped. This also
    // covers an empty text and a trailing separator.
    while (at <= text.size()) {
        std::size_t end = at;
        while (end < text.size() && !is_separator(text[end])) ++end;
        const std::string_view part = text.substr(at, end - at);
        if (!part.empty() && part != ".") {
            last = part;
            any = true;
        }
        at = end + 1;
    }
    // ".." names a parent folder, so there is no file name to take.
    if (!any || last == "..") return {};
    return std::string(last);
}

// First half of a lookup: hands out a copy to work on without the lock, with the revision to
// compare afterwards. `fresh` is for lookups that mean to replace the proposal.
std::expected<ProposalSnapshot, std::string> snapshot_rename_proposal(state::AppState& state, const std::string& path,
                                                                      bool fresh) {
    auto files = state.files.lock();
    session::SessionFile* file = session::find_session_file(*files, path);
    if (file == nullptr) return std::unexpected(std::string(state::unknown_file_text));
    // Makes lookups already running for this file out of date, so that the request made last wins,
    // whichever answer arrives first.
    if (fresh) file->revision = session::next_revision();
    return ProposalSnapshot{.revision = file->revision, .proposal = file->rename};
}

// Finds a candidate again by its identity, since the live list may have been replaced or reordered
// during a request. The pointer leads into the live list, so use it just while the session lock is
// held.
RenameCandidate* find_live_candidate(RenameProposal& live, const std::optional<std::string>& provider,
                                     const RenameCandidate& candidate) {
    // The same id from another provider may be a different title.
    if (live.provider != provider) return nullptr;
    for (RenameCandidate& entry : live.candidates) {
        // The media type is part of the identity: TMDB numbers movies and series separately, so
        // one id can stand for both.
        if (entry.tmdb_id == candidate.tmdb_id && entry.media_type == candidate.media_type) return &entry;
    }
    return nullptr;
}

// Does the pick on a copy or on the live proposal. It makes a network request when given a
// provider, so a caller that holds the session lock passes none.
void apply_candidate_selection(RenameProposal& proposal, std::optional<std::size_t> index,
                               const std::optional<MetadataProvider>& provider, const naming::RenameOptions& options) {
    proposal.selected_index = index;
    if (index && *index < proposal.candidates.size()) {
        RenameCandidate& listed = proposal.candidates[*index];
        // Asks just when it can help: an episode without a title, from a provider's list, with
        // season and episode both known. A title fetched earlier is reused.
        if (listed.media_type == "tv" && !listed.episode_title && !listed.from_filename && provider &&
            proposal.season && proposal.episode) {
            listed.episode_title =
                metadata::fetch_episode_title(*provider, listed.tmdb_id, *proposal.season, *proposal.episode);
        }
        const RenameCandidate chosen = listed;
        proposal.new_filename =
            naming::filename_from_candidate(chosen, proposal.original_filename, proposal.season, proposal.episode,
                                            options.movie_template, options.tv_template);
        proposal.apply_rename = true;
    } else {
        // With no candidate to use, the name is built again from what was read out of the old file
        // name.
        const std::optional<std::string_view> episode_title =
            proposal.guessed_episode_title ? std::optional<std::string_view>(*proposal.guessed_episode_title)
                                           : std::nullopt;
        proposal.new_filename = naming::filename_from_guess(proposal.original_filename, proposal.media_type,
                                                            naming::TemplateValues{.title = proposal.guessed_query,
                                                                                   .year = proposal.year_hint,
                                                                                   .season = proposal.season,
                                                                                   .episode = proposal.episode,
                                                                                   .episode_title = episode_title},
                                                            options.movie_template, options.tv_template);
        // A mere guess isn't applied on its own; the user has to switch the rename on.
        proposal.apply_rename = false;
    }
    // Holds for both branches: a new pick puts this choice back to the preset's default, even if
    // the user had changed it.
    proposal.apply_container_title = options.auto_container_title;
}

// A failed or empty search is not a refused command: its text is stored in the proposal's error
// and comes back in the reply. Refusals are kept for a file that is queued, gone or changed
// meanwhile.
dispatch::Answered<RenameReply> search_rename_candidates(dispatch::CommandContext& context,
                                                         const SearchRenameCandidatesArgs& args) {
    state::AppState& state = context.state;
    const std::string& path = args.path;
    // An early answer that saves a pointless request. The check under the lock further down is the
    // one that counts.
    if (auto free = state::ensure_not_queued(state, path); !free) return std::unexpected(free.error());
    const LookupSetup setup = active_lookup_setup(state);

    auto snapshot = snapshot_rename_proposal(state, path, true);
    if (!snapshot) return std::unexpected(snapshot.error());
    RenameProposal& copy = snapshot->proposal;
    const std::string query(support::trim_unicode(args.query));
    // A blank query asks nothing and stores the copy back unchanged, but the snapshot has still
    // put older lookups out of date.
    if (!query.empty()) search_on_copy(copy, query, setup);

    LiveCopy live;
    {
        // Queued meanwhile: its job was frozen without this change.
        auto held = state::changeable_file(state, path, after_lookup);
        if (!held) return std::unexpected(held.error());
        session::SessionFile* file = held->entry;
        // Something newer touched the proposal during the search; storing this copy would undo it.
        if (file->revision != snapshot->revision) return std::unexpected(std::string(stale_search_text));
        file->rename = std::move(copy);
        live = copy_of(*file);
    }
    return reply_from(state, live);
}

// Applies the pick twice: on the copy, where the episode title may be requested, and then on the
// live proposal without a request. The fetched title is carried over in between, so the live file
// name includes it.
dispatch::Answered<RenameReply> select_rename_candidate(dispatch::CommandContext& context,
                                                        const SelectRenameCandidateArgs& args) {
    state::AppState& state = context.state;
    const std::string& path = args.path;
    if (auto free = state::ensure_not_queued(state, path); !free) return std::unexpected(free.error());
    const std::optional<std::uint64_t> given = args.index;
    const std::optional<std::size_t> index =
        given ? std::optional<std::size_t>(static_cast<std::size_t>(*given)) : std::nullopt;
    const naming::RenameOptions options = active_rename_options(state);

    auto snapshot = snapshot_rename_proposal(state, path, true);
    if (!snapshot) return std::unexpected(snapshot.error());
    RenameProposal& copy = snapshot->proposal;
    const std::optional<MetadataProvider> provider = issuing_provider(state, copy.provider);
    apply_candidate_selection(copy, index, provider, options);

    LiveCopy live;
    {
        // Queued meanwhile: its job was frozen without this change.
        auto held = state::changeable_file(state, path, after_lookup);
        if (!held) return std::unexpected(held.error());
        session::SessionFile* file = held->entry;
        RenameProposal& current = file->rename;
        // An episode title fetched for the pick stays with the live candidate,
        // whether or not the pick itself still counts.
        if (index && *index < copy.candidates.size() && copy.candidates[*index].episode_title &&
            current.season == copy.season && current.episode == copy.episode) {
            // Season and episode were compared first, so a title fetched for episode 3 isn't put
            // on a proposal that now says episode 4.
            const RenameCandidate& picked = copy.candidates[*index];
            RenameCandidate* counterpart = find_live_candidate(current, copy.provider, picked);
            // A title the live candidate got in the meantime is kept.
            if (counterpart != nullptr && !counterpart->episode_title) {
                counterpart->episode_title = picked.episode_title;
            }
        }
        // Passing no provider keeps this call off the network while the lock is held. If the
        // revision has moved on, the newer proposal stands and is what the reply shows, without an
        // error.
        if (file->revision == snapshot->revision) apply_candidate_selection(current, index, std::nullopt, options);
        live = copy_of(*file);
    }
    return reply_from(state, live);
}

dispatch::Answered<RenameReply> update_rename(dispatch::CommandContext& context, const UpdateRenameArgs& args) {
    state::AppState& state = context.state;
    const std::string& path = args.path;
    const std::optional<std::string> new_filename = args.new_filename;
    const std::optional<bool> apply_rename = args.apply_rename;
    const std::optional<bool> apply_container_title = args.apply_container_title;
    const std::optional<bool> move_to_library = args.move_to_library;

    // Locks the session until the function returns, so `file` and `proposal` stay valid
    // throughout. A rescan in progress is no refusal here either.
    auto held = state::changeable_file(state, path, {.scanning = std::nullopt});
    if (!held) return std::unexpected(held.error());
    session::SessionFile* file = held->entry;
    RenameProposal& proposal = file->rename;
    if (new_filename) {
        // The folder part is cut off before cleaning; otherwise its separators would be treated as
        // characters of the name.
        std::string name = naming::sanitise_filename(last_windows_path_component(*new_filename));
        // The name is checked before any member is changed, so a refused update leaves the whole
        // proposal untouched.
        if (name.empty()) return std::unexpected(std::string(unusable_filename_text));
        proposal.new_filename = std::move(name);
    }
    if (apply_rename) proposal.apply_rename = *apply_rename;
    if (apply_container_title) proposal.apply_container_title = *apply_container_title;
    if (move_to_library) proposal.move_to_library = *move_to_library;
    // Tells a lookup still running that the user has changed the proposal, so its result won't
    // overwrite this edit.
    file->revision = session::next_revision();

    // Built under the session locks (queue, files, then settings, then preset), so
    // the reply shows exactly what was stored.
    return rename_reply(state, file->probed.path, proposal);
}

// Builds the proposal anew after the provider was switched. If the file changed during the lookup,
// the result is dropped and the live proposal answered, where a search would refuse.
dispatch::Answered<RenameReply> rematch_rename(dispatch::CommandContext& context, const dispatch::PathArgs& args) {
    state::AppState& state = context.state;
    const std::string& path = args.path;
    if (auto free = state::ensure_not_queued(state, path); !free) return std::unexpected(free.error());
    const LookupSetup setup = active_lookup_setup(state);

    {
        std::optional<LiveCopy> unchanged;
        {
            auto files = state.files.lock();
            session::SessionFile* file = session::find_session_file(*files, path);
            if (file == nullptr) return std::unexpected(std::string(state::unknown_file_text));
            const auto& stored_provider = file->rename.provider;
            // With no provider, or the one that already made this proposal, there is nothing to
            // rematch. A proposal without a stored provider does go on to the lookup.
            if (!setup.provider || (stored_provider && *stored_provider == metadata::provider_name(*setup.provider))) {
                unchanged = copy_of(*file);
            }
        }
        // Leaves before the snapshot below raises the revision, so a request that changes nothing
        // doesn't cancel a running search.
        if (unchanged) return reply_from(state, *unchanged);
    }

    auto snapshot = snapshot_rename_proposal(state, path, true);
    if (!snapshot) return std::unexpected(snapshot.error());
    const RenameProposal& copy = snapshot->proposal;
    // A file from a disc rip is guessed from the stored rip details, others from the original file
    // name.
    const naming::TitleGuess guess = copy.disc_rip ? metadata::title_guess_from_disc_rip(*copy.disc_rip)
                                                   : naming::guess_title(copy.original_filename);
    RenameProposal rebuilt = metadata::propose_rename(copy.original_filename, guess, setup.provider, setup.options);
    if (copy.disc_rip) {
        // The rebuilt proposal knows nothing of the disc, so its details are put back, and what
        // isn't an episode is kept out of the library move.
        if (copy.disc_rip->role != media::DiscRole::Episode) rebuilt.move_to_library = false;
        rebuilt.disc_rip = copy.disc_rip;
    }
    // The user's two apply choices survive; the move into the library is
    // decided afresh.
    rebuilt.apply_rename = copy.apply_rename;
    // Both come from the snapshot. That is current enough, since an edit made after it changes the
    // revision and the rebuilt proposal is then dropped.
    rebuilt.apply_container_title = copy.apply_container_title;

    LiveCopy live;
    {
        // Queued meanwhile: its job was frozen without this change.
        auto held = state::changeable_file(state, path, after_lookup);
        if (!held) return std::unexpected(held.error());
        session::SessionFile* file = held->entry;
        // Whether or not this is stored, the reply below is copied from the live file, so the page
        // sees what the session holds.
        if (file->revision == snapshot->revision) file->rename = std::move(rebuilt);
        live = copy_of(*file);
    }
    return reply_from(state, live);
}

// Fills in a missing plot text and changes nothing else, so it works for a queued file too and
// leaves the revision alone.
dispatch::Answered<RenameOnlyReply> fetch_candidate_overview(dispatch::CommandContext& context,
                                                             const FetchCandidateOverviewArgs& args) {
    state::AppState& state = context.state;
    const std::string& path = args.path;
    const std::uint64_t index = args.index;

    // Not fresh: reading a description mustn't make a running search or rematch out of date.
    auto snapshot = snapshot_rename_proposal(state, path, false);
    if (!snapshot) return std::unexpected(snapshot.error());
    RenameProposal& copy = snapshot->proposal;
    const std::optional<MetadataProvider> provider = issuing_provider(state, copy.provider);

    std::optional<std::string> plot;
    // A title read from the file name has nothing to look up.
    if (provider && index < copy.candidates.size() && !copy.candidates[index].from_filename &&
        blank(copy.candidates[index].overview)) {
        plot = metadata::fetch_plot(*provider, copy.candidates[index].tmdb_id);
        // A blank plot counts as none, so the overview stays empty and a later request may ask
        // again.
        if (plot && blank(*plot)) plot.reset();
    }

    RenameProposal live;
    {
        auto files = state.files.lock();
        session::SessionFile* file = session::find_session_file(*files, path);
        if (file == nullptr) return std::unexpected(std::string(file_removed_during_lookup_text));
        if (plot) {
            // A plot implies that the index was in range above, so it is valid for the copy; the
            // live list is searched by identity instead.
            RenameCandidate* counterpart = find_live_candidate(file->rename, copy.provider, copy.candidates[index]);
            if (counterpart != nullptr && blank(counterpart->overview)) counterpart->overview = *plot;
        }
        // The whole live proposal is answered even when no plot was found, so the page also gets
        // changes made during the request.
        live = file->rename;
    }
    return RenameOnlyReply{.rename = std::move(live)};
}

}  // namespace qb::commands
