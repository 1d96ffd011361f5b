/*
 * Chooses which minute of a video to show, given the cue starts and a requested fraction of the
 * duration. It makes a first guess centred on that point, compares windows up to a minute to
 * either side by how many cues start in them, and goes to the nearest cue if all are empty. The
 * window stays inside the video when the duration is known.
 */
#include "core/subtitles/sync_window.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/support/checked_int.h"

namespace qb::subtitles {

namespace {

// duration × fraction cut to whole milliseconds, held inside 64 bits.
std::int64_t scaled(std::int64_t duration_ms, double fraction) {
    // The bounds are ±2^63 as doubles; converting a double outside the 64-bit range to an integer
    // is undefined, so such values are replaced first.
    const double centre = std::trunc(static_cast<double>(duration_ms) * fraction);
    if (centre >= 9.2233720368547758e18) return INT64_MAX;
    if (centre <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<std::int64_t>(centre);
}

std::int64_t distance(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

SyncWindow sync_window(const std::vector<media::SubtitleCue>& cues, std::int64_t duration_ms, double fraction) {
    // 1. Unknown duration: from just before the first cue.
    if (duration_ms <= 0) {
        // The first cue in list order is used, not the smallest start. A cue at 10'000 gives a
        // window from 8'000; one at 1'000 gives 0.
        if (cues.empty()) return {0, sync_window_ms};
        const std::int64_t start = support::saturating_sub(cues.front().start_ms, 2'000);
        return {start > 0 ? start : 0, sync_window_ms};
    }
    // 2. A short video is shown whole.
    if (duration_ms <= sync_window_ms) return {0, duration_ms};

    // 3. Around the requested point, moved to where the cues are.
    if (std::isnan(fraction)) fraction = 0;
    // NaN has to be replaced before this, because clamp would let it through.
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Above zero here, since shorter videos have returned already; the clamps below rely on that.
    // For 600'000 ms and fraction 0.2, latest is 540'000 and the guess is 120'000 - 30'000 =
    // 90'000.
    const std::int64_t latest = duration_ms - sync_window_ms;
    const std::int64_t guess = std::clamp(scaled(duration_ms, fraction) - 30'000, std::int64_t{0}, latest);

    std::vector<std::int64_t> starts;
    for (const auto& cue : cues) {
        if (cue.start_ms >= 0 && cue.start_ms < duration_ms) starts.push_back(cue.start_ms);
    }
    std::sort(starts.begin(), starts.end());
    if (starts.empty()) return {guess, sync_window_ms};

    // Counts starts in [c, c + 60 s) as the difference of two binary searches, which needs starts
    // to be sorted.
    const auto count = [&](std::int64_t c) {
        return std::lower_bound(starts.begin(), starts.end(), c + sync_window_ms) -
               std::lower_bound(starts.begin(), starts.end(), c);
    };
    // The guess is scored first because the 5 s grid can miss it: for a guess of 12'000 the grid
    // runs 0, 5'000, 10'000 and so on. On equal counts the candidate closer to the guess wins.
    std::int64_t best = guess;
    auto best_count = count(guess);
    const std::int64_t last_candidate = std::min(latest, guess + sync_window_ms);
    for (std::int64_t c = std::max(guess - sync_window_ms, std::int64_t{0}); c <= last_candidate; c += 5'000) {
        const auto n = count(c);
        if (n > best_count || (n == best_count && distance(c, guess) < distance(best, guess))) {
            best = c;
            best_count = n;
        }
    }
    if (best_count > 0) return {best, sync_window_ms};

    // No tried window holds a cue: go to the cue start nearest the guess
    // (the earlier of two equally near).
    const auto after = std::lower_bound(starts.begin(), starts.end(), guess);
    std::int64_t nearest = after == starts.end() ? starts.back() : *after;
    if (after != starts.begin() &&
        (after == starts.end() || distance(*(after - 1), guess) <= distance(*after, guess))) {
        nearest = *(after - 1);
    }
    // Starts 5 s ahead of the cue, so a lone cue at 400'000 gives 395'000. Even when clamped to
    // latest, the window still holds the cue, as its start lies before the end of the video.
    return {std::clamp(nearest - 5'000, std::int64_t{0}, latest), sync_window_ms};
}

std::size_t cues_in_window(const std::vector<media::SubtitleCue>& cues, const SyncWindow& window) {
    return static_cast<std::size_t>(std::count_if(cues.begin(), cues.end(), [&](const media::SubtitleCue& cue) {
        // A difference that overflows comes back empty, and that cue isn't counted.
        const auto offset = support::checked_sub(cue.start_ms, window.start_ms);
        return cue.start_ms >= window.start_ms && offset && *offset < window.len_ms;
    }));
}

}  // namespace qb::subtitles
