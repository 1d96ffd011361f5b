/*
 * Decides what each audio track of a probed file is, and writes the kind, a confidence and
 * readable reasons into the track itself. Commentary and descriptive tracks are set aside first;
 * the rest are narrowed step by step, as lists of positions into the same vector, until
 * choose_main_audio picks one. The other candidates are then explained by comparison with that
 * winner, so it has to be settled before them. The tier, object-audio and length helpers serve
 * both the choice and the wording of the reasons. Evidence is appended, never cleared, so a second
 * pass over the same tracks adds its reasons again.
 */
#include "core/classify/audio_verdicts.h"

#include <algorithm>
#include <limits>

#include "core/classify/text_patterns.h"
#include "core/support/number_text.h"
#include "core/support/text_fill.h"
#include "core/support/unicode_text.h"

namespace qb::classify {

using media::AudioKind;
using media::AudioTrack;
using support::fill_values;

namespace {

// Patterns run on this joined text, so a track's title alone can raise its tier or mark it as
// object audio.
std::string description_text(const AudioTrack& track) { return track.codec + " " + track.profile + " " + track.name; }

std::int64_t magnitude(std::int64_t value) {
    // Saturates at the one value without a positive counterpart.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return value < 0 ? -value : value;
}

// Differs by more than the tolerance (both lengths known).
bool length_differs(std::int64_t track_ms, std::int64_t reference_ms, std::int64_t tolerance_ms) {
    // A difference of exactly the tolerance still fits. As both lengths are positive here, the
    // subtraction cannot overflow.
    return track_ms > 0 && reference_ms > 0 && magnitude(track_ms - reference_ms) > tolerance_ms;
}

std::string sample_rate_text(std::int64_t rate) {
    if (rate % 1000 == 0) return std::to_string(rate / 1000);
    // 44100 becomes "44.100" and then "44.1". Whole thousands have already returned, so a non-zero
    // decimal stops the trimming before it reaches the point.
    std::string text = support::fixed_decimals(static_cast<double>(rate) / 1000.0, 3);
    while (text.back() == '0') text.pop_back();
    return text;
}

// Gives, for example, "lossless, 6ch, 24-bit, 48 kHz". An unknown bit depth or rate is left out,
// and the depth is told for lossless tracks only.
std::string source_description(const AudioTrack& track) {
    const AudioQualityTier tier = audio_quality_tier(track);
    std::string text = std::string(audio_tier_name(tier)) + ", " + std::to_string(track.channels) + "ch";
    if (is_object_audio(track)) text += ", object audio";
    if (tier == AudioQualityTier::Lossless && track.bits_per_sample > 0) {
        text += ", " + std::to_string(track.bits_per_sample) + "-bit";
    }
    if (track.sample_rate > 0) text += ", " + sample_rate_text(track.sample_rate) + " kHz";
    return text;
}

bool is_commentary_audio(const AudioTrack& track) {
    if (track.flags.commentary) return true;
    // What DIRECTORS_CUT_RE matches is blanked out first, so those words cannot make a track
    // commentary by themselves.
    return AUDIO_COMMENTARY_RE->is_match(DIRECTORS_CUT_RE->replace_all(track.name, " "));
}

}  // namespace

std::string_view audio_tier_name(AudioQualityTier tier) {
    switch (tier) {
    case AudioQualityTier::UnknownCodec: return "unknown codec";
    case AudioQualityTier::Lossy: return "lossy";
    case AudioQualityTier::HighBitrateLossy: return "high-bitrate lossy";
    case AudioQualityTier::Lossless: return "lossless";
    }
    return "unknown codec";
}

AudioQualityTier audio_quality_tier(const AudioTrack& track) {
    const std::string text = description_text(track);
    // The order matters: text that matches both patterns counts as lossless. Only the last test
    // looks at the codec alone.
    if (LOSSLESS_AUDIO_RE->is_match(text)) return AudioQualityTier::Lossless;
    if (LOSSY_SURROUND_RE->is_match(text)) return AudioQualityTier::HighBitrateLossy;
    if (!support::trim_unicode(track.codec).empty()) return AudioQualityTier::Lossy;
    return AudioQualityTier::UnknownCodec;
}

bool is_object_audio(const AudioTrack& track) { return OBJECT_AUDIO_RE->is_match(description_text(track)); }

std::size_t choose_main_audio(const std::vector<std::size_t>& positions, const std::vector<AudioTrack>& tracks) {
    // True when `x` beats `best`, by the first rule that tells them apart.
    auto better = [](const AudioTrack& x, const AudioTrack& best) {
        // 1. The higher tier.
        const auto tier_x = audio_quality_tier(x), tier_best = audio_quality_tier(best);
        // Relies on the enum running from worst to best. A lossless 2ch track beats a lossy 8ch
        // one, because channels are compared only within a tier.
        if (tier_x != tier_best) return tier_x > tier_best;
        // 2. More channels.
        if (x.channels != best.channels) return x.channels > best.channels;
        // 3. Object audio.
        const bool object_x = is_object_audio(x), object_best = is_object_audio(best);
        if (object_x != object_best) return object_x;
        // 4. More bits per sample, both lossless.
        if (tier_x == AudioQualityTier::Lossless && x.bits_per_sample > 0 && best.bits_per_sample > 0 &&
            x.bits_per_sample != best.bits_per_sample) {
            return x.bits_per_sample > best.bits_per_sample;
        }
        // 5. The higher sample rate.
        if (x.sample_rate > 0 && best.sample_rate > 0 && x.sample_rate != best.sample_rate) {
            // An unknown rate on either side skips this rule instead of counting as the lowest.
            return x.sample_rate > best.sample_rate;
        }
        // 6. The earlier track stays.
        return false;
    };
    std::size_t best = positions.front();
    for (const auto position : positions) {
        // Only a strict win replaces the best so far, which is what keeps the earlier position on
        // a tie.
        if (better(tracks[position], tracks[best])) best = position;
    }
    return best;
}

std::string describe_length_difference(std::int64_t difference_ms) {
    const std::int64_t absolute = magnitude(difference_ms);
    const std::int64_t seconds = absolute / 1000;
    // Milliseconds are cut off, not rounded: 59999 gives "59s" and 60000 gives "1m 0s".
    const std::string amount =
        absolute > 59999 ? fill_values("{}m {}s", absolute / 60000, seconds % 60) : fill_values("{}s", seconds);
    return fill_values(
        "{} {} than the video: may be from a different cut or a PAL-speed source, and would drift out "
        "of sync",
        amount, std::string_view(difference_ms < 0 ? "shorter" : "longer"));
}

void classify_audio_tracks(media::ProbedFile& file, std::string_view preferred_language) {
    auto& tracks = file.audio_tracks;
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        auto& track = tracks[i];
        // Tested before the descriptive check, so a track that is both ends up as commentary.
        if (is_commentary_audio(track)) {
            track.kind = AudioKind::Commentary;
            track.confidence = 0.95;
            track.evidence.emplace_back("flagged or titled as commentary");
        } else if (track.flags.visual_impaired || DESCRIPTIVE_AUDIO_RE->is_match(track.name)) {
            track.kind = AudioKind::Descriptive;
            track.confidence = 0.95;
            track.evidence.emplace_back("flagged or titled as descriptive/audio-description");
        } else {
            candidates.push_back(i);
        }
    }
    // With only commentary or descriptive tracks, or none at all, the file gets no main track.
    if (candidates.empty()) return;

    const std::int64_t reference = !file.video_tracks.empty() && file.video_tracks.front().duration_ms > 0
                                       ? file.video_tracks.front().duration_ms
                                       : file.duration_ms;
    // Two percent of the length, but at least 30 seconds: a two-hour film (7,200,000 ms) allows
    // 144,000 ms, while a 20-minute episode would get 24,000 and is raised to 30,000.
    const std::int64_t tolerance = std::max<std::int64_t>(reference / 50, 30000);

    // 1. Pool and basis.
    std::vector<std::size_t> pool;
    // The basis is quoted in the winner's evidence, and its confidence falls with each fallback:
    // 0.9, 0.7, 0.5.
    std::string_view basis = "preferred-language match";
    double basis_confidence = 0.9;
    for (const auto i : candidates) {
        if (tracks[i].language == preferred_language) pool.push_back(i);
    }
    if (pool.empty()) {
        basis = "original-language flag fallback";
        basis_confidence = 0.7;
        for (const auto i : candidates) {
            if (tracks[i].flags.original) pool.push_back(i);
        }
    }
    if (pool.empty()) {
        basis = "widest-mix fallback (no preferred/original match)";
        basis_confidence = 0.5;
        // The candidates are not empty here, so the pool and the lists drawn from it always hold a
        // track, as choose_main_audio requires.
        pool = candidates;
    }
    // 2. Isolated scores out, unless that empties the pool.
    std::vector<std::size_t> listed;
    for (const auto i : pool) {
        if (!ISOLATED_SCORE_RE->is_match(tracks[i].name)) listed.push_back(i);
    }
    if (listed.empty()) listed = pool;
    // 3. Tracks of the video's length, when any.
    if (reference > 0) {
        std::vector<std::size_t> fitting;
        for (const auto i : listed) {
            // A track of unknown length stays in, since nothing shows that it does not fit.
            if (tracks[i].duration_ms <= 0 || !length_differs(tracks[i].duration_ms, reference, tolerance)) {
                fitting.push_back(i);
            }
        }
        // When nothing fits, the list stays as it was and the length check on the chosen track
        // lowers the confidence instead.
        if (!fitting.empty()) listed = std::move(fitting);
    }
    // 4. A PROPER track, else the best source.
    std::vector<std::size_t> proper;
    for (const auto i : listed) {
        // The marker outranks quality: a lossy PROPER track wins over a lossless one without it,
        // but only among the tracks still listed.
        if (PROPER_RE->is_match(tracks[i].name)) proper.push_back(i);
    }
    std::size_t main = 0;
    if (!proper.empty()) {
        main = choose_main_audio(proper, tracks);
        tracks[main].confidence = 0.9;
        tracks[main].evidence.push_back(fill_values("selected as main via {}: title marked PROPER", basis));
    } else {
        main = choose_main_audio(listed, tracks);
        tracks[main].confidence = basis_confidence;
        tracks[main].evidence.push_back(fill_values(
            "selected as main via {}: best source ({}); no PROPER marker found; defaulted via best-source rule", basis,
            source_description(tracks[main])));
    }
    // 5. Mark the chosen track.
    auto& chosen = tracks[main];
    chosen.kind = AudioKind::Main;
    chosen.chosen_as_main = true;
    // True only when step 3 found no fitting track, as otherwise the winner comes from the fitting
    // ones. The confidence is then capped at 0.4, whatever the basis gave.
    if (length_differs(chosen.duration_ms, reference, tolerance)) {
        chosen.evidence.push_back(fill_values("no audio track matches the video's length; this one is {}",
                                              describe_length_difference(chosen.duration_ms - reference)));
        chosen.confidence = std::min(chosen.confidence, 0.4);
    }

    const AudioQualityTier main_tier = audio_quality_tier(chosen);
    // Goes over all candidates, including those the pool and the later steps left out.
    for (const auto i : candidates) {
        if (i == main) continue;
        auto& track = tracks[i];
        track.kind = AudioKind::Alternate;
        track.confidence = 0.6;
        const AudioQualityTier tier = audio_quality_tier(track);
        const bool same_language = track.language == chosen.language;
        // The first reason that applies is the only one given: a same-language 2ch track beside a
        // 6ch main is called a downmix even if its tier is lower too.
        if (ISOLATED_SCORE_RE->is_match(track.name)) {
            track.evidence.emplace_back("titled as an isolated score or music-and-effects track");
        } else if (same_language && track.channels < chosen.channels) {
            track.evidence.push_back(
                fill_values("same language as main but fewer channels ({}ch vs {}ch): likely a compatibility downmix",
                            track.channels, chosen.channels));
        } else if (same_language && tier < main_tier) {
            track.evidence.push_back(
                fill_values("same language as main but a lower-quality source ({} vs {}): likely a compatibility copy",
                            audio_tier_name(tier), audio_tier_name(main_tier)));
        } else {
            track.evidence.emplace_back("alternate audio track");
        }
        // Added on top of the reason above; the confidence stays at 0.6.
        if (length_differs(track.duration_ms, reference, tolerance)) {
            track.evidence.push_back(
                fill_values("this track is {}", describe_length_difference(track.duration_ms - reference)));
        }
    }
}

}  // namespace qb::classify
