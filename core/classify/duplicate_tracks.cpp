/*
 * Finds tracks that repeat an earlier one, going from the cheapest test to the dearest. Labels and
 * kinds are checked first, then the cue times are walked side by side, and only pairs whose timing
 * fits have their texts compared. The walk yields cues that match one to one and groups where the
 * tracks break the same stretch differently; both feed one text comparison. Nothing is written to
 * the later track until every test has passed, so a refused pair leaves no trace.
 */
#include "core/classify/duplicate_tracks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/classify/comparison_text.h"
#include "core/media/clock_text.h"
#include "core/support/text_fill.h"

namespace qb::classify {

namespace {

using media::SubtitleCue;

// Cue ranges of both tracks that cover the same stretch of time; the end indices are exclusive.
struct SplitGroup {
    std::size_t a_first = 0, a_end = 0, b_first = 0, b_end = 0;
};

struct CueWalk {
    std::vector<std::pair<std::size_t, std::size_t>> exact;
    std::vector<SplitGroup> groups;
};

std::int64_t distance(std::int64_t x, std::int64_t y) {
    // Cue times saturate well inside the int64 range, so this cannot overflow.
    return x > y ? x - y : y - x;
}

// The timing walk: every cue of either track must line up with the other
// one to one or within a place joining at most three cues per side.
std::optional<CueWalk> walk_cues(const std::vector<SubtitleCue>& a_cues, const std::vector<SubtitleCue>& b_cues) {
    CueWalk walk;
    std::size_t a = 0, b = 0;
    while (a < a_cues.size() && b < b_cues.size()) {
        // Starts have to agree at each new place, so a cue that only one track has ends the walk
        // here.
        if (distance(a_cues[a].start_ms, b_cues[b].start_ms) > duplicate_slack_ms) return std::nullopt;
        if (distance(a_cues[a].end_ms, b_cues[b].end_ms) <= duplicate_slack_ms) {
            walk.exact.emplace_back(a++, b++);
            continue;
        }
        // Joins cues on whichever side ends earlier until the ends meet. With one cue from 1000 to
        // 3000 ms against two, 1000 to 2000 and 2000 to 3000, the second side grows by one and the
        // ends agree, giving a group of one cue against two.
        std::size_t a2 = a, b2 = b;
        while (true) {
            if (distance(a_cues[a2].end_ms, b_cues[b2].end_ms) <= duplicate_slack_ms) {
                walk.groups.push_back({.a_first = a, .a_end = a2 + 1, .b_first = b, .b_end = b2 + 1});
                a = a2 + 1;
                b = b2 + 1;
                break;
            }
            if (a_cues[a2].end_ms < b_cues[b2].end_ms) {
                ++a2;
                // A next cue that starts only once the other side's cue has ended can't be part of
                // the same stretch, so there is nothing to join.
                if (a2 == a_cues.size() || a_cues[a2].start_ms >= b_cues[b2].end_ms) return std::nullopt;
            } else {
                ++b2;
                if (b2 == b_cues.size() || b_cues[b2].start_ms >= a_cues[a2].end_ms) return std::nullopt;
            }
            // A difference of 2 means three cues joined; a fourth on either side refuses the pair.
            if (a2 - a > 2 || b2 - b > 2) return std::nullopt;
        }
    }
    // Cues left over on one side mean that one track goes on after the other has ended.
    if (a != a_cues.size() || b != b_cues.size()) return std::nullopt;
    return walk;
}

// How many differently split places a pair may have: one per hundred cues of the longer track,
// rounded down, but at least one. 250 cues allow 2, and 80 cues allow 1.
std::uint64_t allowed_places(std::size_t longest) {
    const double share = static_cast<double>(longest) * 0.01;
    // Converting a double beyond the integer's range is undefined behaviour, so the limit is
    // tested before the cast.
    const auto allowed = share >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                             ? std::numeric_limits<std::uint64_t>::max()
                             : static_cast<std::uint64_t>(share);
    return std::max<std::uint64_t>(allowed, 1);
}

std::vector<SubtitleCue> run_of(const std::vector<SubtitleCue>& cues, std::size_t first, std::size_t end) {
    return {cues.begin() + static_cast<std::ptrdiff_t>(first), cues.begin() + static_cast<std::ptrdiff_t>(end)};
}

// What a kind says a track is for: dialogue, dialogue with the sounds
// (SDH), only the foreign or on-screen part (forced), forced SDH, or the
// commentary.
enum class KindFamily { Any, Dialogue, Sdh, Forced, ForcedSdh, Commentary };

KindFamily family_of(media::SubtitleKind kind) {
    switch (kind) {
    case media::SubtitleKind::Full: return KindFamily::Dialogue;
    case media::SubtitleKind::Sdh: return KindFamily::Sdh;
    case media::SubtitleKind::ForeignLanguage:
    case media::SubtitleKind::OnScreenText: return KindFamily::Forced;
    case media::SubtitleKind::OnScreenSdhText: return KindFamily::ForcedSdh;
    case media::SubtitleKind::Commentary: return KindFamily::Commentary;
    case media::SubtitleKind::Unknown: return KindFamily::Any;
    }
    return KindFamily::Any;
}

// An earlier track that is itself a copy is passed over, so `duplicate_of` doesn't lead to another
// copy. A track that matches only such a copy, and not its original, stays unmarked.
bool may_pair(const media::SubtitleTrack& earlier, const media::SubtitleTrack& later) {
    return !earlier.duplicate_of && earlier.scanned && later.scanned && may_be_copies(earlier, later) &&
           !earlier.cues.empty() && !later.cues.empty();
}

}  // namespace

bool may_be_copies(const media::SubtitleTrack& a, const media::SubtitleTrack& b) {
    if (a.language != b.language || a.is_image_based != b.is_image_based) return false;
    const KindFamily first = family_of(a.kind);
    const KindFamily second = family_of(b.kind);
    return first == second || first == KindFamily::Any || second == KindFamily::Any;
}

namespace {

// Examines one pair; on a match records it on `later` and returns true.
bool record_if_duplicate(const media::SubtitleTrack& earlier, media::SubtitleTrack& later) {
    const auto& a_cues = earlier.cues;
    const auto& b_cues = later.cues;
    const auto walk = walk_cues(a_cues, b_cues);
    if (!walk) return false;
    // Tested before any text is joined or compared, since too many split places settle the matter
    // on their own.
    if (walk->groups.size() > allowed_places(std::max(a_cues.size(), b_cues.size()))) return false;

    TextComparison texts;
    for (const auto& [a, b] : walk->exact) compare_cue_texts(texts, a_cues[a].start_ms, a_cues[a].text, b_cues[b].text);
    for (const auto& group : walk->groups) {
        // Each side's run is joined first, so the wording is compared as a whole and the differing
        // cue breaks don't count as differences.
        compare_cue_texts(texts, a_cues[group.a_first].start_ms,
                          joined_run_text(run_of(a_cues, group.a_first, group.a_end)),
                          joined_run_text(run_of(b_cues, group.b_first, group.b_end)));
    }
    // With no text to go by, timing has to carry the verdict alone and needs at least three exact
    // cues; split groups don't count towards them. Otherwise four of five compared lines being the
    // same is just enough.
    if (texts.compared == 0) {
        if (walk->exact.size() < 3) return false;
    } else if (static_cast<double>(texts.same) / static_cast<double>(texts.compared) < 0.8) {
        return false;
    }

    // Exact cues and groups were compared in two separate passes, so their differences have to be
    // merged into time order.
    std::ranges::stable_sort(texts.differences, {}, &media::WordingDifference::time_ms);
    later.duplicate_of = earlier.track_index;
    const std::string tail = texts.compared > 0 ? support::fill_values("and {} of {} lines read on both are the same",
                                                                       texts.same, texts.compared)
                                                : "no text on either to compare, so matched on timing alone";
    if (walk->groups.empty()) {
        later.evidence.push_back(support::fill_values("duplicate of track {}: the same {} cues at the same times, {}",
                                                      earlier.track_index, walk->exact.size(), tail));
    } else {
        const std::string first_time = media::clock_text(a_cues[walk->groups.front().a_first].start_ms);
        const std::string place = walk->groups.size() == 1 ? support::fill_values("at {}", first_time)
                                                           : support::fill_values("in {} places (the first at {})",
                                                                                  walk->groups.size(), first_time);
        later.evidence.push_back(support::fill_values(
            "duplicate of track {}: the same lines at the same times, though {} the two break them into cues "
            "differently ({} cues match exactly), {}",
            earlier.track_index, place, walk->exact.size(), tail));
    }
    // A split group counts as one line however many cues it joins.
    const std::uint64_t lines = walk->exact.size() + walk->groups.size();
    // Recorded only if some line went without a text comparison. With 100 exact cues, 2 groups and
    // 90 compared texts, it notes 90 of 102 lines; if all 102 were compared, the field stays
    // unset.
    if (!walk->groups.empty() && texts.compared < lines) {
        media::SplitDifferently split{.times = {}, .compared = texts.compared, .lines = lines};
        for (const auto& group : walk->groups) split.times.push_back(a_cues[group.a_first].start_ms);
        later.split_differently = std::move(split);
    }
    later.wording_differences = std::move(texts.differences);
    return true;
}

}  // namespace

void find_duplicate_tracks(std::vector<media::SubtitleTrack>& tracks) {
    // The earlier tracks are tried in order and the first match ends the search, which is what
    // makes the earliest one the original.
    for (std::size_t j = 1; j < tracks.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            if (!may_pair(tracks[i], tracks[j])) continue;
            if (record_if_duplicate(tracks[i], tracks[j])) break;
        }
    }
}

}  // namespace qb::classify
