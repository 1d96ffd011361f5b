// The whole scan of 50, 200 and 800 generated files (Matroska with audio and
// text subtitles, with PGS and VobSub tracks, and MP4s that go to ffprobe),
// end to end through run_scan, against the very tool runs the scan makes,
// run bare at the scan's own parallelism ("ratio" = our scan's time over the
// bare time; it should be the same at every size). The tool runs are found
// by one untimed scan through recording stand-ins for the tools; the timed
// scans use the real tools. Also: the time to the first and the last final
// result and to "scan:done", the CPU the server itself spent per file (its
// own threads, not its children: what grows when something walks the whole
// session per result), and the peak number of child processes at once.
//
//   bench_scan                              every size, 3 iterations each
//   QB_BENCH_QUICK=1 bench_scan             every size once, files without
//                                           subtitles (the test command's
//                                           quick pass takes 50 and 200)
//
// Measured once each on a shared 15-processor machine under other builds
// (load 20 to 25, so the ratios move by tenths), six stage workers; ratio,
// then server CPU a file:
//   every kind    50: 1.48, 40.8 ms   200: 1.40, 40.4 ms   800: 1.39, 53.4 ms
//                 (the sampler still read all of /proc: its cost is in these)
//   quick         50: 1.07, 3.9 ms    200: 0.99, 4.1 ms    800: 0.73, 4.7 ms
//                 (at 800 the bare runs met a busier machine)
// Profiled at 50 and 800 files (perf, cpu-clock), the server's own work per
// file was level but for one thing: fork, whose copy of the page tables
// grows with the resident size, and so with the session (8.7 to 12.7
// samples a file). Spawning without a copy of them removes it.

#include <sys/resource.h>

#include <algorithm>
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
#include "core/support/stage_runner.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "desktop/native/scan/scan_pipeline.h"
#include "desktop/native/shell/events.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<std::string> make_files(const fs::path& dir, int count) {
    // Subtitles are read on the scan's own thread and by tesseract, the
    // longest runs of a scan: a quick run takes files without any.
    const std::vector<fs::path> sources =
        qb::bench::quick_run()
            ? std::vector<fs::path>{qb::test::video_clip(), qb::test::chapters_mkv(), qb::test::hdr10_hevc_mkv()}
            : std::vector<fs::path>{qb::test::text_subtitles_mkv(), qb::test::ffmpeg_tagged_mkv(), qb::test::pgs_mkv(),
                                    qb::test::vobsub_mkv(), qb::test::mov_text_first_mp4()};
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const auto& source = sources[static_cast<std::size_t>(i) % sources.size()];
        // Twenty files a folder, as a library holds them.
        const auto folder = dir / ("Folder " + std::to_string(i / 20));
        fs::create_directories(folder);
        auto target = folder / ("Title " + std::to_string(i) + source.extension().string());
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        files.push_back(target.string());
    }
    return files;
}

// Our child processes right now: the children each of our threads started.
// (Read from our own tasks, not the whole of /proc: the sampler's own cost
// counts as the server's.)
int child_count() {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (std::string pid; children >> pid;) ++count;
    }
    return count;
}

double self_cpu_ms() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Stand-ins for the tools that write down each run's arguments (one file a
// run, NUL-separated) and then become the real tool.
struct RecordedRuns {
    qb::test::TempDir dir;
    qb::tools::ToolPaths stand_ins;

    explicit RecordedRuns(const qb::tools::ToolPaths& real) {
        fs::create_directories(dir.path() / "runs");
        auto wrap = [&](const std::optional<fs::path>& tool, const char* name) -> std::optional<fs::path> {
            if (!tool) return std::nullopt;
            const auto script = dir.path() / name;
            // A file the scan made for the run (a page of pictures to read)
            // is gone by the time the run is made again: it is kept.
            std::ofstream out(script);
            out << "#!/bin/sh\nrecord='" << (dir.path() / "runs").string() << "'/$$\nn=0\n"
                << "printf 'OMP_THREAD_LIMIT=%s\\0' \"$OMP_THREAD_LIMIT\" > \"$record\"\n"
                << "for a in '" << tool->string() << "' \"$@\"; do\n"
                << "  case $a in */quillbarrow_*) if [ -f \"$a\" ]; then n=$((n+1)); cp \"$a\" \"$record.$n\";"
                << " a=$record.$n; fi;; esac\n"
                << "  printf '%s\\0' \"$a\" >> \"$record\"\ndone\n"
                << "exec '" << tool->string() << "' \"$@\"\n";
            out.close();
            fs::permissions(script, fs::perms::owner_all);
            return script;
        };
        stand_ins = {.ffmpeg = wrap(real.ffmpeg, "ffmpeg"),
                     .ffprobe = wrap(real.ffprobe, "ffprobe"),
                     .mkvmerge = wrap(real.mkvmerge, "mkvmerge"),
                     .mkvextract = wrap(real.mkvextract, "mkvextract"),
                     .mkvpropedit = wrap(real.mkvpropedit, "mkvpropedit"),
                     .tesseract = wrap(real.tesseract, "tesseract")};
    }

    // Every recorded run, ready to be run again with the real tool (what it
    // writes goes to the temporary names the scan gave it, free again).
    std::vector<qb::tools::ToolCommand> commands() const {
        std::vector<qb::tools::ToolCommand> runs;
        for (const auto& entry : fs::directory_iterator(dir.path() / "runs")) {
            if (entry.path().has_extension()) continue;  // a kept input
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<std::string> words;
            std::string word;
            while (std::getline(in, word, '\0')) words.push_back(word);
            // The environment the run had that the tools read, then its words.
            if (words.size() < 2) continue;
            qb::tools::ToolCommand run{.program = words[1], .args = {words.begin() + 2, words.end()}};
            if (const auto limit = words[0].substr(words[0].find('=') + 1); !limit.empty())
                run.env.emplace_back("OMP_THREAD_LIMIT", limit);
            runs.push_back(std::move(run));
        }
        return runs;
    }
};

// The runs one after another on `workers` threads, as the scan's stages
// spread theirs.
void run_bare(const std::vector<qb::tools::ToolCommand>& runs, unsigned workers) {
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
        threads.emplace_back([&] {
            for (std::size_t index; (index = next.fetch_add(1)) < runs.size();) {
                benchmark::DoNotOptimize(qb::tools::run_tool_output(runs[index]));
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

void BM_scan(benchmark::State& bench) {
    const int count = static_cast<int>(bench.range(0));
    qb::test::TempDir dir;
    const auto files = make_files(dir.path(), count);
    const auto tools = qb::tools::tool_paths();
    const unsigned workers = qb::support::stage_worker_count();

    // One untimed scan through the recording stand-ins.
    RecordedRuns recorded(tools);
    {
        qb::state::AppState state;
        qb::scan::run_scan(state, files, {.tools = recorded.stand_ins});
    }
    const auto runs = recorded.commands();

    double first_ms = 0, last_ms = 0, done_ms = 0, bare_ms = 0, cpu_ms = 0;
    int peak_children = 0;
    for (auto _ : bench) {
        qb::state::AppState state;
        std::mutex mutex;
        Clock::time_point start = Clock::now(), first{}, last{};
        qb::shell::set_event_sink([&](std::string_view name, const nlohmann::json& payload) {
            // The bridge writes every event out.
            benchmark::DoNotOptimize(payload.dump());
            if (name != "scan:file-result" || payload.value("analyzing", true)) return;
            std::lock_guard lock(mutex);
            if (first == Clock::time_point{}) first = Clock::now();
            last = Clock::now();
        });
        std::atomic<bool> scanning = true;
        std::thread sampler([&] {
            while (scanning) {
                peak_children = std::max(peak_children, child_count());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const double cpu_before = self_cpu_ms();
        start = Clock::now();
        qb::scan::run_scan(state, files, {.workers = workers});
        const auto done = Clock::now();
        scanning = false;
        sampler.join();
        cpu_ms += self_cpu_ms() - cpu_before;
        qb::shell::set_event_sink({});
        const auto bare_start = Clock::now();
        run_bare(runs, workers);
        const auto bare_end = Clock::now();
        auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        first_ms += ms(first - start);
        last_ms += ms(last - start);
        done_ms += ms(done - start);
        bare_ms += ms(bare_end - bare_start);
    }
    const double n = static_cast<double>(bench.iterations());
    bench.counters["files"] = count;
    bench.counters["tool_runs"] = static_cast<double>(runs.size());
    bench.counters["first_result_ms"] = first_ms / n;
    bench.counters["last_result_ms"] = last_ms / n;
    bench.counters["scan_done_ms"] = done_ms / n;
    bench.counters["bare_ms"] = bare_ms / n;
    bench.counters["ratio"] = bare_ms > 0 ? done_ms / bare_ms : 0;
    bench.counters["server_cpu_ms_per_file"] = cpu_ms / n / count;
    bench.counters["peak_children"] = peak_children;
}
BENCHMARK(BM_scan)
    ->Arg(50)
    ->Arg(200)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(qb::bench::iterations(3));

}  // namespace

BENCHMARK_MAIN();
