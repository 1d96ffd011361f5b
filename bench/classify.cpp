// Classifying one file's subtitle tracks from their text: six tracks of
// 2,000 cues each (full, SDH, forced, commentary, an OCR sample and a second
// full copy) through the content verdict, language detection and the cue
// alignment of the tracks with each other. Run once with PCRE2's JIT and
// once with its interpreter (argument 1 / 0); "ratio" on the interpreter run
// is its time over the JIT run's. bench/classify_callgrind.sh counts
// instructions of each variant under callgrind.

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/classify/content_verdict.h"
#include "core/classify/cue_alignment.h"
#include "core/support/pattern.h"

namespace {

using qb::media::SubtitleCue;
using qb::media::SubtitleTrack;

// 120 minutes is 7,200,000 ms, so 2,000 evenly spaced cues start 3,600 ms apart.
constexpr std::int64_t file_length_ms = 120 * 60000;
constexpr std::size_t cue_count = 2000;

const char* const dialogue_lines[] = {
    "Where were you last night? I waited for hours.",
    "You know I can't tell you that.",
    "Then don't expect me to wait again.",
    "The car is outside, we should go now.",
    "Did anyone see you leave the building?",
    "Nobody. I took the back stairs like you said.",
};

// Two cues in five carry a prefix, one is a bare sound effect and two are plain dialogue. As 5 and
// 6 share no factor, each prefix meets all six dialogue lines before the pattern repeats after 30
// cues.
std::string sdh_line(std::size_t i) {
    switch (i % 5) {
    case 0: return "[DOOR SLAMS]";
    case 1: return "JOHN: " + std::string(dialogue_lines[i % 6]);
    case 2: return "(Sighs) " + std::string(dialogue_lines[i % 6]);
    default: return dialogue_lines[i % 6];
    }
}

std::string commentary_line(std::size_t i) {
    switch (i % 4) {
    case 0: return "Welcome to the commentary, I'm here with my co-director.";
    case 1: return "We filmed this on location in the winter.";
    case 2: return "The director of photography hated this shot.";
    default: return "This was the first time we tried a crane shot.";
    }
}

// The line function receives the cue's index, so a track's text is the same on every run.
SubtitleTrack make_track(std::int64_t index, std::string name, std::string (*line)(std::size_t), bool ocr = false) {
    SubtitleTrack track;
    track.track_index = index;
    track.name = std::move(name);
    track.language = "eng";
    track.is_image_based = ocr;
    track.has_ocr_text = ocr;
    const std::int64_t step = file_length_ms / static_cast<std::int64_t>(cue_count);
    for (std::size_t i = 0; i < cue_count; ++i) {
        const std::int64_t start = static_cast<std::int64_t>(i) * step;
        // Each cue lasts two thirds of its step: cue 1 runs from 3,600 to 6,000 ms, leaving a
        // 1,200 ms gap. The last ends at 7,198,800 ms, still inside the file.
        track.cues.push_back(SubtitleCue{.start_ms = start, .end_ms = start + step * 2 / 3, .text = line(i)});
    }
    return track;
}

// All six share the same cue times and differ only in text and flags. The forced track keeps its
// 2,000 cues but leaves two in three empty; the last track is one dialogue line ahead of the
// first.
std::vector<SubtitleTrack> six_tracks() {
    return {
        make_track(2, "English", [](std::size_t i) { return std::string(dialogue_lines[i % 6]); }),
        make_track(3, "English SDH", sdh_line),
        make_track(4, "", [](std::size_t i) { return i % 3 == 0 ? std::string("THREE DAYS LATER") : std::string(); }),
        make_track(5, "", commentary_line),
        make_track(6, "", sdh_line, true),
        make_track(7, "English", [](std::size_t i) { return std::string(dialogue_lines[(i + 1) % 6]); }),
    };
}

// Carries the JIT run's seconds per iteration to the interpreter run; while it is 0, no ratio is
// reported.
double g_jit_seconds = 0;

void BM_ClassifySixTracks(benchmark::State& state) {
    const bool jit = state.range(0) != 0;
    qb::support::set_pattern_jit(jit);
    const std::vector<SubtitleTrack> source = six_tracks();
    std::size_t iterations = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A fresh copy keeps anything one pass changes in the tracks out of the next. The copying
        // is part of the measured time.
        std::vector<SubtitleTrack> tracks = source;
        for (auto& track : tracks) qb::classify::subtitle_content_verdict(track, file_length_ms);
        auto agreements = qb::classify::align_cue_timings(tracks, {});
        benchmark::DoNotOptimize(agreements);
        ++iterations;
    }
    const double per_iteration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                                 static_cast<double>(iterations ? iterations : 1);
    // The library may call this function several times while settling on an iteration count; the
    // last JIT call's figure stands.
    if (jit) {
        g_jit_seconds = per_iteration;
    } else if (g_jit_seconds > 0) {
        state.counters["ratio"] = per_iteration / g_jit_seconds;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(iterations * 6 * cue_count));
    // The switch outlives this function, so it is put back on for whatever runs next.
    qb::support::set_pattern_jit(true);
}

// 1 must come before 0: the ratio needs the JIT time first.
BENCHMARK(BM_ClassifySixTracks)->ArgName("jit")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
