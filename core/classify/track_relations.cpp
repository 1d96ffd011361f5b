/*
 * Rewrites the kind, confidence and evidence of subtitle tracks by setting them beside the file's
 * other tracks. Pair agreements go into language_clusters, its clusters go into sdh_by_agreement,
 * and apply_sdh_by_agreement writes the resulting verdicts; the cue-count and forced rules need no
 * agreements and write to the tracks themselves. Clusters and verdicts name tracks by position in
 * the vector, so it must not be reordered or shortened between those calls. mark_label_conflicts
 * reads the kinds the other rules leave behind, so its flags match the final verdicts only when it
 * runs after them.
 */
#include "core/classify/track_relations.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

#include "core/classify/comparison_text.h"
#include "core/classify/label_hints.h"
#include "core/classify/translation_and_commentary.h"
#include "core/support/number_text.h"
#include "core/support/text_fill.h"

namespace qb::classify {

using media::SubtitleKind;
using media::SubtitleTrack;

namespace {

// A leaner count of 0 is raised to 1, so 40 cues against none gives 40 and not a division by zero.
double cue_ratio(std::size_t busier, std::size_t leaner) {
    return static_cast<double>(busier) / static_cast<double>(std::max<std::size_t>(leaner, 1));
}

// First position with the most / fewest cues.
std::pair<std::size_t, std::size_t> busiest_and_leanest(const std::vector<SubtitleTrack>& tracks,
                                                        const std::vector<std::size_t>& positions) {
    // Needs at least one position. Both searches start at the first and move only on a strict
    // difference, so with equal counts throughout both results are the same position, which
    // callers take as "nothing to compare".
    std::size_t busiest = positions.front();
    std::size_t leanest = positions.front();
    for (const auto position : positions) {
        if (tracks[position].cues.size() > tracks[busiest].cues.size()) busiest = position;
        if (tracks[position].cues.size() < tracks[leanest].cues.size()) leanest = position;
    }
    return {busiest, leanest};
}

// Finds a pair whichever way round x and y come, but relies on each agreement holding its lower
// position in `first`. The pointer leads into `agreements` and lasts only while that vector is
// unchanged.
const PairAgreement* find_agreement(const std::vector<PairAgreement>& agreements, std::size_t x, std::size_t y) {
    const auto [low, high] = std::minmax(x, y);
    const auto found = std::ranges::find_if(
        agreements, [&](const PairAgreement& pair) { return pair.first == low && pair.second == high; });
    return found == agreements.end() ? nullptr : &*found;
}

// A line the track already holds as evidence is not added again.
void set_relation_verdict(SubtitleTrack& track, SubtitleKind kind, double confidence, std::string line) {
    // Overwrites whatever verdict is there, so callers must have ruled out a user's verdict first.
    track.kind = kind;
    track.confidence = confidence;
    append_line_once(track.evidence, std::move(line));
}

}  // namespace

// The verdicts written by the rules below stop at 0.85, so none of them can later be mistaken for
// a user's.
bool is_user_verdict(const SubtitleTrack& track) { return track.confidence >= 1.0; }

// 6 similar of 8 compared is exactly 0.75 and passes; 7 of 7 fails, being too few lines to go by.
// The first test also keeps the division away from zero.
bool is_strong_pair(const PairAgreement& agreement) {
    return agreement.compared > 7 &&
           static_cast<double>(agreement.similar) / static_cast<double>(agreement.compared) >= 0.75;
}

std::vector<LanguageClusters> language_clusters(const std::vector<SubtitleTrack>& tracks,
                                                const std::vector<PairAgreement>& agreements) {
    std::vector<LanguageClusters> languages;
    std::vector<std::string> keys;
    // Collects the keys in order of first appearance. A commentary track can bring in a key here
    // although it is never a member; the size check below drops the language if too few others
    // remain.
    for (const auto& track : tracks) {
        if (!is_comparison_eligible(track)) continue;
        std::string key = language_key(track);
        if (std::ranges::find(keys, key) == keys.end()) keys.push_back(std::move(key));
    }
    for (auto& key : keys) {
        LanguageClusters language{.key = std::move(key), .members = {}, .clusters = {}, .largest = 0};
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (is_comparison_eligible(tracks[i]) && tracks[i].kind != SubtitleKind::Commentary &&
                language_key(tracks[i]) == language.key) {
                language.members.push_back(i);
            }
        }
        if (language.members.size() < 2) continue;
        // Indexed by position in `tracks`, not by place in `members`.
        std::vector<bool> placed(tracks.size(), false);
        for (const auto seed : language.members) {
            if (placed[seed]) continue;
            std::vector<std::size_t> cluster{seed};
            placed[seed] = true;
            // The cluster grows while this loop walks it, so agreement carries over: with A–B and
            // B–C strong, A, B and C end up together even when A–C is weak or was never compared.
            // It goes by index because push_back may move the elements.
            for (std::size_t next = 0; next < cluster.size(); ++next) {
                for (const auto member : language.members) {
                    if (placed[member]) continue;
                    const auto* pair = find_agreement(agreements, cluster[next], member);
                    if (pair && is_strong_pair(*pair)) {
                        cluster.push_back(member);
                        placed[member] = true;
                    }
                }
            }
            // Runs before the push below, so clusters.size() is the index this cluster is about to
            // get. The strict comparison keeps the earlier cluster on a tie.
            if (cluster.size() > (language.clusters.empty() ? 0 : language.clusters[language.largest].size())) {
                language.largest = language.clusters.size();
            }
            language.clusters.push_back(std::move(cluster));
        }
        // A language that gets this far has at least two members and so at least one cluster,
        // which is why sdh_by_agreement can index `largest` unchecked.
        languages.push_back(std::move(language));
    }
    return languages;
}

std::vector<CollectedVerdict> sdh_by_agreement(const std::vector<SubtitleTrack>& tracks,
                                               const std::vector<LanguageClusters>& languages) {
    std::vector<CollectedVerdict> verdicts;
    for (const auto& language : languages) {
        std::vector<std::size_t> cluster = language.clusters[language.largest];
        if (cluster.size() < 2) continue;
        // One track known as SDH by its text or by another rule already explains the extra cues,
        // so the cluster is left alone. An SDH verdict whose evidence has this rule's own line
        // does not count, otherwise a second run would be blocked by the first.
        const bool sdh_from_elsewhere = std::ranges::any_of(cluster, [&](std::size_t position) {
            const auto& track = tracks[position];
            return track.sdh_text ||
                   (track.kind == SubtitleKind::Sdh && !has_line_with_prefix(track.evidence, agreement_sdh_prefix));
        });
        if (sdh_from_elsewhere) continue;
        // Puts the copy in track order, so that ties in cue count go to the earliest track and not
        // to the one that joined first.
        std::ranges::sort(cluster);
        const auto [busiest, leanest] = busiest_and_leanest(tracks, cluster);
        if (busiest == leanest) continue;
        const std::size_t busy_cues = tracks[busiest].cues.size();
        const std::size_t lean_cues = tracks[leanest].cues.size();
        const double ratio = cue_ratio(busy_cues, lean_cues);
        if (ratio < 1.06) continue;
        // With 1100 cues against 1000 the ratio is 1.1, the confidence 0.8 and the line says 10%
        // more; from a ratio of 1.125 the cap of 0.85 holds. The line has to begin with
        // agreement_sdh_prefix, because that is how a later run recognises it.
        verdicts.push_back(CollectedVerdict{
            .position = busiest,
            .confidence = std::min((ratio - 1.0) * 2.0 + 0.6, 0.85),
            .line = support::fill_values(
                "matches track {}'s dialogue line for line, with {} cues to its {} ({}% more) — the "
                "extra lines are the sound cues and speaker names SDH adds, so this reads as SDH",
                tracks[leanest].track_index, busy_cues, lean_cues,
                static_cast<long long>(std::round((ratio - 1.0) * 100.0))),
        });
    }
    return verdicts;
}

void apply_sdh_by_agreement(std::vector<SubtitleTrack>& tracks, const std::vector<CollectedVerdict>& verdicts) {
    for (const auto& verdict : verdicts) {
        auto& track = tracks[verdict.position];
        if (is_user_verdict(track)) continue;
        track.kind = SubtitleKind::Sdh;
        track.confidence = verdict.confidence;
        // Holds a track to one agreement line: a later run renews kind and confidence, while the
        // line already there stays.
        if (!has_line_with_prefix(track.evidence, agreement_sdh_prefix)) track.evidence.push_back(verdict.line);
    }
}

namespace {

// Gives every copy of `original` the same kind, confidence and line.
void copy_onto_duplicates(std::vector<SubtitleTrack>& tracks, std::int64_t original, SubtitleKind kind,
                          double confidence, const std::string& line) {
    // `duplicate_of` holds the original's track_index, not its position in the vector.
    for (auto& copy : tracks) {
        if (copy.duplicate_of != original || is_user_verdict(copy)) continue;
        set_relation_verdict(copy, kind, confidence, line);
    }
}

}  // namespace

void sdh_by_cue_counts(std::vector<SubtitleTrack>& tracks) {
    std::map<std::pair<std::string, bool>, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        // Duplicates stay out of the groups and get their original's verdict through
        // copy_onto_duplicates.
        if (!track.scanned || track.duplicate_of || track.kind == SubtitleKind::Commentary) continue;
        // Picture and text tracks of one language form separate groups, so their cue counts are
        // never set against each other.
        groups[{track.language, track.is_image_based}].push_back(i);
    }
    for (const auto& [key, positions] : groups) {
        if (positions.size() < 2) continue;
        const auto [busiest, leanest] = busiest_and_leanest(tracks, positions);
        // A busiest track at 0.7 or more ends the matter for the whole group, the leanest
        // included. This also shields a user's verdict, as the same limit does for the leanest
        // below.
        if (busiest == leanest || tracks[busiest].confidence >= 0.7) continue;
        const std::size_t busy_cues = tracks[busiest].cues.size();
        const std::size_t lean_cues = tracks[leanest].cues.size();
        const double ratio = cue_ratio(busy_cues, lean_cues);
        if (ratio < 1.06) continue;
        // Starts lower than the agreement rule, since counts alone say less than matching lines:
        // 1100 cues against 1000 gives 0.65, and the cap is reached at a ratio of 1.2.
        const double confidence = std::min((ratio - 1.0) * 2.0 + 0.45, 0.85);
        const std::string busy_line = support::fill_values(
            "cross-comparison: {} cues vs {} in same-language counterpart (ratio {}x) -> classified SDH", busy_cues,
            lean_cues, support::fixed_decimals(ratio, 2));
        set_relation_verdict(tracks[busiest], SubtitleKind::Sdh, confidence, busy_line);
        copy_onto_duplicates(tracks, tracks[busiest].track_index, SubtitleKind::Sdh, confidence, busy_line);
        auto& lean = tracks[leanest];
        if (lean.confidence < 0.7) {
            // The leanest never loses confidence: at 0.68 it keeps 0.68 against a computed 0.65.
            // Tracks between the busiest and the leanest are not touched.
            const double lean_confidence = std::max(lean.confidence, confidence);
            const std::string lean_line =
                "cross-comparison: fewer cues than same-language counterpart -> classified FULL";
            set_relation_verdict(lean, SubtitleKind::Full, lean_confidence, lean_line);
            copy_onto_duplicates(tracks, lean.track_index, SubtitleKind::Full, lean_confidence, lean_line);
        }
    }
}

void forced_part_of_dialogue(std::vector<SubtitleTrack>& tracks) {
    struct Decision {
        std::size_t position;
        TranslationVerdict verdict;
        std::string line;
    };
    // Decisions are gathered before any is applied, so each track is judged on the state all of
    // them had at the start.
    std::vector<Decision> decisions;
    for (std::size_t f = 0; f < tracks.size(); ++f) {
        const auto& forced = tracks[f];
        if (!forced.scanned || forced.is_external || forced.duplicate_of || forced.kind != SubtitleKind::Full ||
            forced.cues.empty() || is_user_verdict(forced) || title_kind_hint(forced) != LabelHint::Forced) {
            continue;
        }
        std::optional<std::size_t> other;
        for (std::size_t o = 0; o < tracks.size(); ++o) {
            const auto& track = tracks[o];
            if (o == f || !track.scanned || track.is_external || track.duplicate_of ||
                track.kind == SubtitleKind::Commentary || track.cues.empty() || track.language != forced.language ||
                track.is_image_based != forced.is_image_based) {
                continue;
            }
            // On equal counts the later track wins, unlike in busiest_and_leanest; this decides
            // which track number the evidence line names.
            if (!other || track.cues.size() >= tracks[*other].cues.size()) other = o;
        }
        if (!other) continue;
        // Empty tracks were passed over above, so the divisor is at least 1. 1200 cues against 400
        // gives 3.0 and a decision, 700 against 400 gives 1.75 and none.
        const double ratio = static_cast<double>(tracks[*other].cues.size()) / static_cast<double>(forced.cues.size());
        if (ratio < 2.0) continue;
        decisions.push_back(Decision{
            .position = f,
            .verdict = translation_or_on_screen(forced.cues),
            .line = support::fill_values("label ({}) says forced, and track {} in the same language holds {}x as many "
                                         "subtitles, so this is part of the dialogue, not all of it",
                                         describe_label(forced), tracks[*other].track_index,
                                         support::fixed_decimals(ratio, 1)),
        });
    }
    for (const auto& decision : decisions) {
        auto& forced = tracks[decision.position];
        // The cue texts choose only the kind. The confidence is a fixed 0.8 in place of the text
        // verdict's own, because label and cue counts back it too. Copies get the kind and the
        // label line, but not the text evidence added next.
        set_relation_verdict(forced, decision.verdict.kind, 0.8, decision.line);
        for (const auto& line : decision.verdict.evidence) append_line_once(forced.evidence, line);
        copy_onto_duplicates(tracks, forced.track_index, decision.verdict.kind, 0.8, decision.line);
    }
}

namespace {

// Returns what the label claims when the contents contradict it, and nothing when they agree or
// the label gives no hint.
std::optional<std::string_view> conflicting_label(const SubtitleTrack& track, LabelHint hint) {
    if (hint == LabelHint::Commentary) {
        if (track.kind == SubtitleKind::Commentary) return std::nullopt;
        return "commentary";
    }
    switch (hint) {
    case LabelHint::Sdh:
        if (track.kind == SubtitleKind::Full || track.kind == SubtitleKind::ForeignLanguage ||
            track.kind == SubtitleKind::OnScreenText) {
            return "SDH";
        }
        // Commentary that itself carries SDH text does not contradict an SDH label.
        if (track.kind == SubtitleKind::Commentary && !track.sdh_text) return "SDH";
        return std::nullopt;
    case LabelHint::Forced:
        // The foreign-language, on-screen and on-screen SDH kinds all count as forced, so none of
        // them conflicts with the label.
        if (track.kind == SubtitleKind::Full || track.kind == SubtitleKind::Sdh ||
            track.kind == SubtitleKind::Commentary) {
            return "forced";
        }
        return std::nullopt;
    case LabelHint::Full:
        if (track.kind == SubtitleKind::Full) return std::nullopt;
        return "full subtitles";
    default: return std::nullopt;
    }
}

std::string_view contents_name(SubtitleKind kind) {
    switch (kind) {
    case SubtitleKind::Full: return "full subtitles";
    case SubtitleKind::Sdh: return "SDH";
    case SubtitleKind::ForeignLanguage: return "forced (foreign dialogue)";
    case SubtitleKind::OnScreenText: return "forced (signs & songs)";
    case SubtitleKind::OnScreenSdhText: return "forced SDH";
    case SubtitleKind::Commentary: return "commentary";
    case SubtitleKind::Unknown: break;
    }
    return "unknown";
}

}  // namespace

void mark_label_conflicts(std::vector<SubtitleTrack>& tracks) {
    for (auto& track : tracks) {
        // Cleared before the checks that skip a track, so an old flag goes away once the user has
        // given a verdict or the kind has become unknown.
        track.label_conflict = false;
        if (!track.scanned || track.is_external || track.kind == SubtitleKind::Unknown || is_user_verdict(track)) {
            continue;
        }
        const auto label = conflicting_label(track, title_kind_hint(track));
        if (!label) continue;
        track.label_conflict = true;
        append_line_once(track.evidence,
                         support::fill_values("label ({}) says {}, but the contents read as {}; held for review",
                                              describe_label(track), *label, contents_name(track.kind)));
    }
}

}  // namespace qb::classify
