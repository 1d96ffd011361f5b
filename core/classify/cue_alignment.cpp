/*
 * Measures how far tracks of one language say the same words at the same moments. Eligible tracks
 * are grouped by language key, one track of each pair supplies sample cues, and the cues of the
 * other that overlap a sample best become its candidates. match_cues_by_time looks only at times
 * on the searched side, so it can run before OCR to show which blank cues are worth reading.
 * align_cue_timings repeats that matching and then compares words, so cues, kinds and languages
 * must stay unchanged between the two runs for the OCR texts to fit.
 */
#include "core/classify/cue_alignment.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/classify/cue_words.h"
#include "core/classify/language_detection.h"
#include "core/support/checked_int.h"
#include "core/support/unicode_text.h"

namespace qb::classify {

namespace {

using media::SubtitleKind;
using media::SubtitleTrack;

// Counts distinct words, so a cue saying "no, no, no" doesn't qualify. It also keeps the division
// in align_cue_timings away from zero.
constexpr std::size_t minimum_sample_words = 3;
constexpr std::size_t max_candidates = 3;

std::vector<std::uint64_t> sample_cues(const SubtitleTrack& reference) {
    std::vector<std::uint64_t> kept;
    for (std::size_t i = 0; i < reference.cues.size(); ++i) {
        if (cue_word_set(reference.cues[i].text).size() >= minimum_sample_words) kept.push_back(i);
    }
    // A reference with OCR text is sampled in full; the cap applies to the others.
    if (reference.has_ocr_text || kept.size() <= cue_match_samples) return kept;
    std::vector<std::uint64_t> sample;
    // Spreads the sample over the whole track. With 100 usable cues the step is 2.5, which picks
    // positions 0, 2, 5, 7 and so on up to 97. The step is above 1 here, so no position comes
    // twice and the last stays inside the list.
    const double step = static_cast<double>(kept.size()) / static_cast<double>(cue_match_samples);
    for (std::size_t k = 0; k < cue_match_samples; ++k) {
        sample.push_back(kept[static_cast<std::size_t>(static_cast<double>(k) * step)]);
    }
    return sample;
}

// Widens the cue by the slack and ranks what it overlaps. A cue from 10000 to 12000 ms is searched
// as 9500 to 12500, so one from 12400 to 14000 still counts, with an overlap of 100 ms. The result
// is empty when nothing overlaps.
std::vector<std::uint64_t> best_overlaps(const media::SubtitleCue& cue, const SubtitleTrack& other) {
    const std::int64_t lo = support::saturating_sub(cue.start_ms, cue_match_slack_ms);
    const std::int64_t hi = support::saturating_add(cue.end_ms, cue_match_slack_ms);
    struct Candidate {
        // Times near the ends of the 64-bit range can differ by more than 64 bits hold, so the
        // subtraction is done in a wider type.
        __int128 overlap;
        std::uint64_t index;
    };
    std::vector<Candidate> candidates;
    for (std::size_t d = 0; d < other.cues.size(); ++d) {
        const auto& candidate = other.cues[d];
        // Strict on both sides: a cue that only touches the widened window is no candidate.
        if (candidate.start_ms < hi && candidate.end_ms > lo) {
            const __int128 overlap = static_cast<__int128>(std::min(candidate.end_ms, hi)) -
                                     static_cast<__int128>(std::max(candidate.start_ms, lo));
            candidates.push_back({overlap, d});
        }
    }
    // Equal overlaps go to the lower index, so the cut to three gives the same cues on every run.
    std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
        return a.overlap != b.overlap ? a.overlap > b.overlap : a.index < b.index;
    });
    if (candidates.size() > max_candidates) candidates.resize(max_candidates);
    std::vector<std::uint64_t> kept;
    for (const auto& candidate : candidates) kept.push_back(candidate.index);
    // Ranking order has served its purpose; CueMatch promises ascending indices.
    std::ranges::sort(kept);
    return kept;
}

}  // namespace

std::string language_key(const SubtitleTrack& track) {
    if (track.suggested_language && language_label_is_missing(track.language)) return track.suggested_language->code;
    return track.language;
}

std::vector<TrackPairMatches> match_cues_by_time(const std::vector<SubtitleTrack>& tracks) {
    // Eligible tracks grouped by language, groups by first appearance.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (!is_comparison_eligible(tracks[i])) continue;
        const std::string key = language_key(tracks[i]);
        auto group = std::ranges::find_if(groups, [&](const auto& g) { return g.first == key; });
        if (group == groups.end()) {
            groups.push_back({key, {i}});
        } else {
            group->second.push_back(i);
        }
    }

    // A track's sample cues depend only on the track: find them once, however
    // many pairs it is the reference of.
    std::vector<std::optional<std::vector<std::uint64_t>>> samples(tracks.size());
    std::vector<TrackPairMatches> pairs;
    for (const auto& [key, members] : groups) {
        for (std::size_t a = 0; a < members.size(); ++a) {
            for (std::size_t b = a + 1; b < members.size(); ++b) {
                const std::size_t i = members[a];
                const std::size_t j = members[b];
                // Two commentaries are never compared; an OCR sample is
                // looked up in a text track rather than the other way round.
                if (tracks[i].kind == SubtitleKind::Commentary && tracks[j].kind == SubtitleKind::Commentary) {
                    continue;
                }
                // When a text track precedes one with OCR text, the roles swap and the OCR track
                // is sampled. Between two picture tracks the earlier one stays the reference.
                const bool flip = tracks[j].has_ocr_text && !tracks[i].is_image_based;
                const std::size_t reference = flip ? j : i;
                const std::size_t other = flip ? i : j;
                // Sample cues and their best overlaps.
                TrackPairMatches pair{.reference = reference, .other = other};
                if (!samples[reference]) samples[reference] = sample_cues(tracks[reference]);
                for (std::uint64_t cue : *samples[reference]) {
                    // A sample without any overlap is kept with an empty candidate list, because
                    // align_cue_timings counts it against the pair.
                    pair.matches.push_back({cue, best_overlaps(tracks[reference].cues[cue], tracks[other])});
                }
                pairs.push_back(std::move(pair));
            }
        }
    }
    return pairs;
}

std::vector<PairAgreement> align_cue_timings(const std::vector<SubtitleTrack>& tracks,
                                             const ExtraCueTexts& extra_texts) {
    std::vector<PairAgreement> agreements;
    for (const auto& pair : match_cues_by_time(tracks)) {
        const SubtitleTrack& reference = tracks[pair.reference];
        const SubtitleTrack& other = tracks[pair.other];
        // The reference may be the later track after a swap, so the positions are put back in
        // order here.
        PairAgreement agreement{.first = std::min(pair.reference, pair.other),
                                .second = std::max(pair.reference, pair.other)};
        for (const auto& match : pair.matches) {
            const auto words = cue_word_set(reference.cues[match.cue].text);
            // The other track shows nothing at this moment: that counts as compared but not
            // similar, unlike a match whose text is unknown.
            if (match.candidates.empty()) {
                ++agreement.compared;
                continue;
            }
            std::set<std::string> found;
            bool any_text = false;
            for (std::uint64_t index : match.candidates) {
                const std::string* text = &other.cues[index].text;
                if (support::trim_unicode(*text).empty()) {
                    const auto extra = extra_texts.find({other.track_index, index});
                    // Only this candidate is dropped; the others can still supply words.
                    if (extra == extra_texts.end() || support::trim_unicode(extra->second).empty()) continue;
                    text = &extra->second;
                }
                any_text = true;
                // Pooling the words of all candidates lets a sentence that the other track spreads
                // over two or three cues still be found whole.
                found.merge(cue_word_set(*text));
            }
            // Matches whose text is still unknown say nothing either way.
            if (!any_text) continue;
            ++agreement.compared;
            const auto shared = std::ranges::count_if(words, [&](const std::string& w) { return found.contains(w); });
            // Measured against the sample's words alone, so extra words on the other side cost
            // nothing. Three of five words found gives 0.6 and counts as similar, two of five
            // gives 0.4 and doesn't.
            if (static_cast<double>(shared) / static_cast<double>(words.size()) >= 0.5) ++agreement.similar;
        }
        agreements.push_back(agreement);
    }
    return agreements;
}

bool is_comparison_eligible(const SubtitleTrack& track) {
    // A copy would only repeat the comparisons of the track it copies, so duplicates have to be
    // marked before this is asked.
    if (!track.scanned || track.is_external || track.duplicate_of) return false;
    // A picture track whose OCR failed has no text to compare.
    if (track.is_image_based && !track.has_ocr_text) return false;
    return track.kind != SubtitleKind::ForeignLanguage && track.kind != SubtitleKind::OnScreenText &&
           track.kind != SubtitleKind::OnScreenSdhText;
}

}  // namespace qb::classify
