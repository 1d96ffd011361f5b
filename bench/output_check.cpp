// What checking a written file costs beside the tool that wrote it: the
// Matroska walk after mkvmerge's remux, and the MP4 read after ffmpeg's
// stream copy, of a clip of QB_BENCH_CHECK_MINUTES minutes (20 by default,
// half a minute in the test command's quick run) made in the fixture
// folder. The tool runs as a whole process of the bench's own spawner; the
// check follows it on the file it just wrote, as the write does. "check_share" is the
// check's time over the tool's (the write may add at most 2% to its tool);
// "tool_seconds" and "check_ms" are one run's medians.

#include "core/edits/output_check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bare_runs.h"
#include "bench/figures.h"
#include "bench/quick.h"
#include "core/tools/tool_lookup.h"
#include "tests/fixtures/media_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The clip's length in seconds.
int clip_seconds() {
    const char* given = std::getenv("QB_BENCH_CHECK_MINUTES");
    const int fallback = qb::bench::quick_run() ? 30 : 20 * 60;
    const int minutes = given != nullptr ? std::atoi(given) : 0;
    return minutes > 0 ? minutes * 60 : fallback;
}

// A long clip: picture and sound, so that the file has many clusters.
fs::path long_clip() {
    const std::string seconds = std::to_string(clip_seconds());
    return qb::test::ffmpeg_fixture(
        "bench-check-" + seconds + ".mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=24:duration=" + seconds, "-f", "lavfi", "-i",
         "sine=frequency=440:duration=" + seconds, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_check_after_tool(benchmark::State& state) {
    const bool matroska = state.range(0) == 1;
    const auto tools = qb::tools::tool_paths();
    const fs::path source = long_clip();
    const fs::path output = source.parent_path() / (matroska ? "bench-check-out.mkv" : "bench-check-out.mp4");
    std::vector<std::string> args = matroska ? std::vector<std::string>{"-q", "-o", output.string(), source.string()}
                                             : std::vector<std::string>{"-v",   "error", "-y", "-i",   source.string(),
                                                                        "-map", "0",     "-c", "copy", output.string()};
    const fs::path tool = matroska ? *tools.mkvmerge : *tools.ffmpeg;
    const qb::edits::PlannedOutput planned{.tracks = 2, .duration_ms = clip_seconds() * 1000LL};

    std::vector<double> tool_runs;
    std::vector<double> check_runs;
    for (auto _ : state) {
        fs::remove(output);
        // The tool as a whole process of the bench's own spawner.
        std::vector<std::string> argv{tool.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto started = Clock::now();
        const bool ran = qb::bench::run_bare({{.argv = std::move(argv)}}, 1, 1) == 0;
        tool_runs.push_back(seconds_since(started));
        if (!ran) {
            state.SkipWithError("the tool failed");
            break;
        }
        const auto checked = Clock::now();
        const auto unsound = qb::edits::check_written_output(output, output, planned, tool.filename().string());
        check_runs.push_back(seconds_since(checked));
        if (unsound) {
            state.SkipWithError(unsound->c_str());
            break;
        }
    }
    fs::remove(output);
    const double tool_seconds = qb::bench::median(tool_runs);
    const double check_seconds = qb::bench::median(check_runs);
    state.SetLabel(matroska ? "mkvmerge remux" : "ffmpeg stream copy to MP4");
    state.counters["tool_seconds"] = tool_seconds;
    state.counters["check_ms"] = check_seconds * 1000;
    state.counters["check_share"] = tool_seconds > 0 ? check_seconds / tool_seconds : 0;
}

}  // namespace

BENCHMARK(BM_check_after_tool)->Arg(1)->Arg(0)->Iterations(qb::bench::iterations(3))->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
