// Picture subtitles: decoding a 1,500-picture PGS track and building every
// OCR page, against ffmpeg's own decoder going through the same track — the
// "ratio" counter is our time over ffmpeg's. (`ffmpeg -i track.sup -f null -`
// maps no stream at all in ffmpeg 5.1, since no encoder takes subtitles to
// the null muxer; `ffprobe -show_frames` decodes every subtitle instead.) Then OCR speed in pictures per second with
// one worker and with the full worker count of a conversion.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/quick.h"
#include "core/subtitles/ocr_page.h"
#include "core/subtitles/ocr_workers.h"
#include "core/subtitles/pgs_file.h"
#include "core/support/file_bytes.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/media_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace qb::subtitles;

// 1,500 pictures of a few rendered lines, one after another, 2 s apart.
fs::path long_pgs_track() {
    static const fs::path path = [] {
        const std::vector<std::string> lines = {"Where are you going?", "I told you already.",
                                                "We leave at dawn\nwith or without him.", "Not again!",
                                                "The river is rising fast."};
        std::vector<qb::test::GrayImage> images;
        for (const auto& line : lines) images.push_back(qb::test::render_text(line));
        qb::test::PgsWriter writer;
        for (int i = 0; i < 1500; ++i) {
            writer.add_picture(i * 2000, i * 2000 + 1500, images[static_cast<std::size_t>(i) % images.size()]);
        }
        return qb::test::text_fixture("bench-1500-pictures.sup", writer.bytes());
    }();
    return path;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_decode_and_build_pages_of_1500_pgs_pictures(benchmark::State& state) {
    const fs::path track = long_pgs_track();
    const auto ffprobe = qb::tools::tool_paths().ffprobe;
    if (!ffprobe) {
        state.SkipWithError("ffprobe is not installed");
        return;
    }
    const qb::tools::ToolCommand bare{.program = *ffprobe,
                                      .args = {"-v", "error", "-show_frames", "-of", "compact", track.string()}};
    double ours = 0;
    double theirs = 0;
    std::size_t pages = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto pictures = read_pgs_file(track);
        if (!pictures) {
            state.SkipWithError(pictures.error().c_str());
            return;
        }
        pages = 0;
        for (const auto& picture : *pictures) {
            auto page = prepare_ocr_page(picture.display_set);
            pages += page ? 1 : 0;
            benchmark::DoNotOptimize(page);
        }
        ours += seconds_since(start);

        start = std::chrono::steady_clock::now();
        const auto output = qb::tools::run_tool_output(bare);
        theirs += seconds_since(start);
        if (!output || output->exit_code != 0) state.SkipWithError("ffprobe could not decode the track");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["ours_ms"] = ours / iterations * 1000;
    state.counters["ffprobe_ms"] = theirs / iterations * 1000;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_decode_and_build_pages_of_1500_pgs_pictures)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(qb::bench::iterations(3));

// Reads the first `count` pictures of the track as a conversion does, with
// one worker (state.range(0) == 1, the calling thread running every chunk)
// or with the conversion's own worker count.
void BM_ocr_pictures_per_second(benchmark::State& state) {
    const auto tesseract = qb::tools::tool_paths().tesseract;
    if (!tesseract) {
        state.SkipWithError("tesseract is not installed");
        return;
    }
    const auto pictures = read_pgs_file(long_pgs_track());
    if (!pictures) {
        state.SkipWithError(pictures.error().c_str());
        return;
    }
    const std::size_t count = 8 * ocr_conversion_chunk_size;
    const bool one_worker = state.range(0) == 1;
    std::size_t read = 0;
    for (auto _ : state) {
        PgsConversion conversion;
        conversion.tesseract = *tesseract;
        conversion.language = "eng";
        for (std::size_t i = 0; i < count && i < pictures->size(); ++i) {
            conversion.pictures.push_back(&(*pictures)[i].display_set);
        }
        OcrTexts texts;
        if (one_worker) {
            conversion.results.assign(conversion.pictures.size(), std::nullopt);
            std::atomic<std::size_t> next_chunk{0};
            ocr_chunk_queue(next_chunk, ocr_conversion_chunks(conversion.pictures.size()), conversion);
            texts = conversion.results;
        } else {
            texts = run_pgs_conversion(conversion);
        }
        read += texts.size();
        benchmark::DoNotOptimize(texts);
    }
    state.counters["workers"] = one_worker ? 1 : static_cast<double>(ocr_thread_count());
    state.counters["pictures_per_s"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ocr_pictures_per_second)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
