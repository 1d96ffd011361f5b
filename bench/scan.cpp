// The whole scan of 50 generated files (Matroska with audio and text
// subtitles, with PGS and VobSub tracks, and MP4s that go to ffprobe), end to
// end through run_scan: the time to the first and to the last final result
// and to "scan:done", against the bare probe tools run one after another over
// the same files ("ratio" = our scan's time over the bare time), and the
// peak number of child processes the scan had at once.

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/quick.h"
#include "core/media/media_probe.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "desktop/native/scan/scan_pipeline.h"
#include "desktop/native/shell/events.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> fifty_files(const fs::path& dir) {
    const fs::path sources[] = {qb::test::text_subtitles_mkv(), qb::test::ffmpeg_tagged_mkv(), qb::test::pgs_mkv(),
                                qb::test::vobsub_mkv(), qb::test::mov_text_first_mp4()};
    std::vector<std::string> files;
    for (int i = 0; i < 50; ++i) {
        const auto& source = sources[i % 5];
        auto target = dir / ("Title " + std::to_string(i) + source.extension().string());
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        files.push_back(target.string());
    }
    return files;
}

// Our child processes right now: entries of /proc whose parent is us.
int child_count() {
    const auto self = std::to_string(::getpid());
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, name, state, parent;
        if (stat >> pid >> name >> state >> parent && parent == self) ++count;
    }
    return count;
}

// The same tool runs as the probe, one file after another.
void probe_bare(const std::vector<std::string>& files, const qb::tools::ToolPaths& tools) {
    for (const auto& file : files) {
        auto prober = qb::media::choose_prober(tools, file);
        qb::tools::ToolCommand command;
        if (prober == qb::media::Prober::Mkvmerge) {
            command = {.program = *tools.mkvmerge, .args = {"-J", file}};
        } else {
            command = {.program = *tools.ffprobe,
                       .args = {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", file}};
        }
        benchmark::DoNotOptimize(qb::tools::run_tool_output(command));
    }
}

void BM_scan_fifty_files(benchmark::State& bench) {
    qb::test::TempDir dir;
    const auto files = fifty_files(dir.path());
    const auto tools = qb::tools::tool_paths();
    double first_ms = 0, last_ms = 0, done_ms = 0, bare_ms = 0;
    int peak_children = 0;
    for (auto _ : bench) {
        qb::state::AppState state;
        std::mutex mutex;
        Clock::time_point start = Clock::now(), first{}, last{};
        qb::shell::set_event_sink([&](std::string_view name, const nlohmann::json& payload) {
            if (name != "scan:file-result" || payload.value("analyzing", true)) return;
            std::lock_guard lock(mutex);
            if (first == Clock::time_point{}) first = Clock::now();
            last = Clock::now();
        });
        std::atomic<bool> scanning = true;
        std::thread sampler([&] {
            while (scanning) {
                peak_children = std::max(peak_children, child_count());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        qb::scan::run_scan(state, files);
        const auto done = Clock::now();
        scanning = false;
        sampler.join();
        qb::shell::set_event_sink({});
        const auto bare_start = Clock::now();
        probe_bare(files, tools);
        const auto bare_end = Clock::now();
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        first_ms += ms(first - start);
        last_ms += ms(last - start);
        done_ms += ms(done - start);
        bare_ms += ms(bare_end - bare_start);
    }
    const double n = static_cast<double>(bench.iterations());
    bench.counters["first_result_ms"] = first_ms / n;
    bench.counters["last_result_ms"] = last_ms / n;
    bench.counters["scan_done_ms"] = done_ms / n;
    bench.counters["bare_probe_ms"] = bare_ms / n;
    bench.counters["ratio"] = bare_ms > 0 ? done_ms / bare_ms : 0;
    bench.counters["peak_children"] = peak_children;
}
BENCHMARK(BM_scan_fifty_files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(qb::bench::iterations(3));

}  // namespace

BENCHMARK_MAIN();
