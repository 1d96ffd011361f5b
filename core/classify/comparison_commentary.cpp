/*
 * Finds commentary tracks by comparing a file's subtitle tracks, in two separate passes. The
 * script pass is split in two: one function collects verdicts from the pair agreements and
 * language clusters without touching the tracks, and another writes them. The names pass does both
 * itself: it clears old evidence, scores the remaining candidates against the credits, discards
 * verdicts that would cost a language its last full or SDH track, and writes the rest. Agreements
 * and verdicts point to tracks by position in the vector, so the vector must keep its order from
 * comparison to writing.
 */
#include "core/classify/comparison_commentary.h"

#include <algorithm>
#include <set>

#include "core/classify/comparison_text.h"
#include "core/classify/name_mentions.h"
#include "core/classify/translation_and_commentary.h"
#include "core/support/text_fill.h"

namespace qb::classify {

using media::SubtitleKind;
using media::SubtitleTrack;

namespace {

// Looks the pair up with the lower position first, so callers may pass the two in either order: 5
// and 2 finds the entry with first 2 and second 5. Null means no such pair was recorded. The
// result points into the agreements and lasts only as long as that vector is unchanged.
const PairAgreement* find_pair(const std::vector<PairAgreement>& agreements, std::size_t x, std::size_t y) {
    const auto [low, high] = std::minmax(x, y);
    const auto found = std::ranges::find_if(
        agreements, [&](const PairAgreement& pair) { return pair.first == low && pair.second == high; });
    return found == agreements.end() ? nullptr : &*found;
}

// The verdict goes to the track and to every copy of it.
template <typename Apply>
void apply_to_track_and_copies(std::vector<SubtitleTrack>& tracks, std::size_t position, Apply apply) {
    // Verdicts carry a position in the vector while duplicate_of holds a track_index, so the
    // position is translated before the search for copies.
    const std::int64_t index = tracks[position].track_index;
    for (auto& track : tracks) {
        // An empty duplicate_of is unequal to every index, so a track that is no copy passes only
        // when it is the judged track itself.
        if (track.track_index != index && track.duplicate_of != index) continue;
        // Tested for each track separately: one the user has judged keeps its verdict while its
        // copies still change.
        if (is_user_verdict(track)) continue;
        apply(track);
    }
}

// Needs at least two persons, each an index into the credits' people. A shorter list would fall
// through to the last line and read past its end. Five persons give three names "and 2 more".
std::string names_text(const media::Credits& credits, const std::vector<std::uint64_t>& persons) {
    auto name = [&](std::size_t i) { return credits.people[persons[i]].name; };
    if (persons.size() == 2) return support::fill_values("{} and {}", name(0), name(1));
    if (persons.size() == 3) return support::fill_values("{}, {} and {}", name(0), name(1), name(2));
    return support::fill_values("{}, {}, {} and {} more", name(0), name(1), name(2), persons.size() - 3);
}

}  // namespace

std::vector<CollectedVerdict> commentary_by_script(const std::vector<SubtitleTrack>& tracks,
                                                   const std::vector<PairAgreement>& agreements,
                                                   const std::vector<LanguageClusters>& languages) {
    std::vector<CollectedVerdict> verdicts;
    for (const auto& language : languages) {
        // The field largest is an index into clusters, so each language passed in must hold at
        // least one cluster.
        const auto& largest = language.clusters[language.largest];
        const std::size_t k = largest.size();
        for (const auto member : language.members) {
            if (std::ranges::find(largest, member) != largest.end()) continue;
            std::vector<const PairAgreement*> pairs;
            for (const auto position : largest) {
                if (const auto* pair = find_pair(agreements, member, position)) pairs.push_back(pair);
            }
            // Without this, the all_of test below would be true for an empty list, and a member
            // never compared with the cluster would become commentary.
            if (pairs.empty()) continue;
            // One pair that agrees better, or has too few lines, clears the member. With 10
            // compared lines, 4 similar ones still count as disagreement and 5 do not. The minimum
            // of 8 is tested first, which also keeps a zero count out of the division.
            const bool all_disagree = std::ranges::all_of(pairs, [](const PairAgreement* pair) {
                return pair->compared >= 8 &&
                       static_cast<double>(pair->similar) / static_cast<double>(pair->compared) <= 0.4;
            });
            if (!all_disagree) continue;
            const PairAgreement* chosen = pairs.front();
            for (const auto* pair : pairs) {
                // On a tie the later pair wins, so the evidence quotes the last of the pairs with
                // the most compared lines.
                if (pair->compared >= chosen->compared) chosen = pair;
            }
            const std::size_t other = chosen->first == member ? chosen->second : chosen->first;
            const std::string suffix =
                k >= 2 ? support::fill_values(", and it matches none of the {} tracks that match each other", k) : "";
            // A largest cluster of one track has no agreeing neighbour behind it, hence the lower
            // 0.7. The line has to open with the words of script_commentary_prefix, because the
            // writing step searches for that prefix to avoid adding a second one.
            verdicts.push_back(CollectedVerdict{
                .position = member,
                .confidence = k >= 2 ? 0.85 : 0.7,
                .line = support::fill_values(
                    "compared with track {}: only {} of {} lines match what that track shows at the "
                    "same moment{} — a different script over the same film, so this reads as "
                    "commentary",
                    tracks[other].track_index, chosen->similar, chosen->compared, suffix),
            });
        }
    }
    return verdicts;
}

void apply_commentary_by_script(std::vector<SubtitleTrack>& tracks, const std::vector<CollectedVerdict>& verdicts) {
    for (const auto& verdict : verdicts) {
        apply_to_track_and_copies(tracks, verdict.position, [&](SubtitleTrack& track) {
            track.kind = SubtitleKind::Commentary;
            track.confidence = verdict.confidence;
            // An earlier line with this prefix stays as it is, even if its figures differ from the
            // new verdict's; kind and confidence are replaced regardless.
            if (!has_line_with_prefix(track.evidence, script_commentary_prefix)) track.evidence.push_back(verdict.line);
        });
    }
}

void commentary_by_names(std::vector<SubtitleTrack>& tracks, const std::vector<PairAgreement>& agreements,
                         media::CreditsSource& credits) {
    // Runs before the early returns below, so a stale names sentence goes even when there are no
    // candidates or no credits.
    for (auto& track : tracks) {
        if (track.kind != SubtitleKind::Commentary) remove_lines_with_prefix(track.evidence, names_commentary_prefix);
    }
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        if (!is_comparison_eligible(track) || (track.kind != SubtitleKind::Full && track.kind != SubtitleKind::Sdh) ||
            is_user_verdict(track)) {
            continue;
        }
        // A single strong pair with any other track is enough to rule a track out.
        const bool agrees = std::ranges::any_of(agreements, [&](const PairAgreement& pair) {
            return (pair.first == i || pair.second == i) && is_strong_pair(pair);
        });
        if (!agrees) candidates.push_back(i);
    }
    if (candidates.empty()) return;
    const auto& read = credits.read();
    if (!read) return;
    const NameLists lists = count_name_mentions(*read);
    if (lists.single_words.empty() && lists.full_names.empty()) return;

    std::vector<CollectedVerdict> collected;
    for (const auto position : candidates) {
        const auto& track = tracks[position];
        const double opening = commentary_intro_score(track.cues, track.has_ocr_text).score;
        const NameMentionCounts counts = mentions_in_cues(lists, track.cues);
        // The zero test protects the division below, and the two-person minimum is what names_text
        // relies on. An opening of 0.6 or more is already enough for classify_subtitle_content to
        // call the text commentary.
        if (counts.cues_with_words == 0 || counts.persons.size() < 2 || opening >= 0.6) continue;
        const double naming_share =
            static_cast<double>(counts.naming_cues) / static_cast<double>(counts.cues_with_words);
        // Naming counts in full from 3 lines in 100 and is worth at most 0.65. With an opening
        // score of 0, 12 naming cues of 500 give 0.8 * 0.65 = 0.52 and fail, while 14 of 500 give
        // about 0.61 and pass.
        const double total = opening + std::min(naming_share / 0.03, 1.0) * 0.65;
        if (total < 0.6) continue;
        const std::string title = read->title_label.empty() ? "" : support::fill_values(" of {}", read->title_label);
        collected.push_back(CollectedVerdict{
            .position = position,
            .confidence = std::min(total, 1.0),
            .line = support::fill_values(
                "names the cast and crew{} rather than their characters: {} of {} lines name {} — a "
                "film's own dialogue calls its cast by their characters' names, so this reads as "
                "commentary",
                title, counts.naming_cues, counts.cues_with_words, names_text(*read, counts.persons)),
        });
    }
    // All collected tracks are excluded together. If a language's only two full tracks were both
    // collected, neither finds a partner and both stay full.
    std::set<std::int64_t> excluded;
    for (const auto& verdict : collected) excluded.insert(tracks[verdict.position].track_index);
    std::erase_if(collected, [&](const CollectedVerdict& verdict) {
        return !has_full_or_sdh_partner(tracks, excluded, verdict.position);
    });
    for (const auto& verdict : collected) {
        // Totals from 0.6 to 1 map to confidences from 0.77 to 0.95.
        const double confidence = std::min(verdict.confidence * 0.45 + 0.5, 0.95);
        apply_to_track_and_copies(tracks, verdict.position, [&](SubtitleTrack& track) {
            // Has to come before the kind is overwritten, or the fact that the track was SDH would
            // be lost.
            track.sdh_text = track.sdh_text || track.kind == SubtitleKind::Sdh;
            track.kind = SubtitleKind::Commentary;
            track.confidence = confidence;
            if (!has_line_with_prefix(track.evidence, names_commentary_prefix)) track.evidence.push_back(verdict.line);
        });
    }
}

}  // namespace qb::classify
