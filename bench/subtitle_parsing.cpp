// Parsing large subtitle files: a 10 MB SRT and a 10 MB ASS text, each parsed
// whole, and the SRT read as a whole file saved in windows-1252 (detected,
// decoded, parsed and written again as a clean copy). Reports bytes per
// second.

#include <string>

#include <benchmark/benchmark.h>

#include "core/subtitles/srt_writer.h"
#include "core/subtitles/subtitle_text_file.h"
#include "core/subtitles/text_formats.h"

namespace {

// A floor, not an exact size: the builders below check it only between appends, so each text ends
// slightly above 10,485,760 bytes.
constexpr std::size_t target_bytes = 10 * 1024 * 1024;

// Built on the first call and kept until the program ends. The benchmarks fetch it before their
// timing loop, so building it is not timed.
const std::string& big_srt() {
    static const std::string text = [] {
        std::vector<qb::media::SubtitleCue> cues;
        std::string srt;
        // The size changes only when a full batch is written, so the loop can end only right after
        // one and no cue is left behind in `cues`.
        for (std::int64_t i = 0; srt.size() < target_bytes; ++i) {
            // Cue 3, for example, runs from 6000 to 7500 ms, which leaves a gap of 500 ms before
            // the next.
            cues.push_back({.start_ms = i * 2000,
                            .end_ms = i * 2000 + 1500,
                            .text = "<i>Line number " + std::to_string(i) + "</i>\nsecond line, with words"});
            if (cues.size() == 1000) {
                srt += qb::subtitles::write_srt(cues);
                cues.clear();
            }
        }
        return srt;
    }();
    return text;
}

const std::string& big_ass() {
    static const std::string text = [] {
        std::string ass =
            "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname\n"
            "Style: Default,Arial\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
            "MarginR, MarginV, Effect, Text\n";
        for (std::int64_t i = 0; ass.size() < target_bytes; ++i) {
            const std::string t = qb::subtitles::format_srt_time(i * 2000).substr(1);
            ass += "Dialogue: 0," + t.substr(0, 10) + "," + t.substr(0, 10) + ",Default,,0,0,0,,{\\i1}Line " +
                   std::to_string(i) + "{\\i0}\\Nsecond line, with words\n";
        }
        return ass;
    }();
    return text;
}

void parse_srt_10mb(benchmark::State& state) {
    const auto& text = big_srt();
    // DoNotOptimize keeps the compiler from dropping a parse whose result nobody reads. Freeing
    // the result is part of the timed iteration.
    for (auto _ : state) benchmark::DoNotOptimize(qb::subtitles::parse_srt(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_ass_10mb(benchmark::State& state) {
    const auto& text = big_ass();
    for (auto _ : state) benchmark::DoNotOptimize(qb::subtitles::parse_ass(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The big SRT with accented words, in windows-1252 (one byte per letter).
const std::string& big_cp1252_srt() {
    static const std::string text = [] {
        std::string srt = big_srt();
        std::string out;
        // The accented phrase is 11 bytes, the same as the plain one, so the output has exactly
        // the input's length.
        out.reserve(srt.size());
        for (std::size_t at = 0; at < srt.size(); ++at) {
            // "second line" becomes "s\xE9cond l\xEEne": é and î in cp1252.
            if (srt.compare(at, 11, "second line") == 0) {
                // The literal is split because a hex escape takes every hex digit that follows:
                // "\xE9cond" would read the c as part of the number.
                out +=
                    "s\xE9"
                    "cond l\xEE"
                    "ne";
                // Ten here and one from the loop's own step pass over the 11 bytes just replaced.
                at += 10;
            } else {
                out.push_back(srt[at]);
            }
        }
        return out;
    }();
    return text;
}

void read_cp1252_srt_file_10mb(benchmark::State& state) {
    const auto& bytes = big_cp1252_srt();
    for (auto _ : state) benchmark::DoNotOptimize(qb::subtitles::read_text_subtitle(bytes, "film.srt"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(parse_srt_10mb)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_ass_10mb)->Unit(benchmark::kMillisecond);
BENCHMARK(read_cp1252_srt_file_10mb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
