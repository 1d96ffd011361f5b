// What the library health check costs over a folder of N files (hard links
// to one small Matroska file with audio and text subtitles), checked on the
// same worker threads the command uses, against the bare probes of the same
// files alone. Counters: "ms_per_file" for the check (it should stay level
// from 100 to 1,000 files: the cost grows linearly) and "over_probe", the
// check's time divided by the probes' time.

#include "core/edits/health_check.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/edits/video_files.h"
#include "core/media/media_probe.h"
#include "core/support/stage_runner.h"
#include "core/tools/tool_lookup.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

double seconds_for(std::size_t count, const std::function<void(std::size_t)>& work) {
    const auto start = std::chrono::steady_clock::now();
    qb::support::run_stage(count, qb::support::stage_worker_count(), work);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HealthCheck(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    qb::test::TempDir temp;
    const fs::path source = qb::test::text_subtitles_mkv();
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path folder = temp.path() / ("Film " + std::to_string(i % 50));
        fs::create_directories(folder);
        fs::create_hard_link(source, folder / ("Film " + std::to_string(1000 + i) + ".mkv"));
    }
    const std::vector<std::string> dropped{temp.path().string()};
    const auto files = qb::edits::collect_video_files(dropped).videos;
    const auto tools = qb::tools::tool_paths();
    const qb::media::TrackPlanOptions options;
    std::atomic<bool> cancel{false};

    double check_seconds = 0;
    double probe_seconds = 0;
    for (auto _ : state) {
        check_seconds = seconds_for(files.size(), [&](std::size_t i) {
            benchmark::DoNotOptimize(qb::edits::check_file_health(files[i], "eng", options, tools, cancel));
        });
        state.SetIterationTime(check_seconds);
        probe_seconds = seconds_for(files.size(), [&](std::size_t i) {
            benchmark::DoNotOptimize(qb::media::probe_media_file(files[i], tools));
        });
    }
    state.counters["ms_per_file"] = check_seconds * 1000.0 / static_cast<double>(files.size());
    state.counters["over_probe"] = probe_seconds > 0 ? check_seconds / probe_seconds : 0.0;
}

BENCHMARK(BM_HealthCheck)->Arg(100)->Arg(1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
