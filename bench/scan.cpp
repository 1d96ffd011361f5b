// The whole scan of 50, 200 and 800 generated files (Matroska with audio and
// text subtitles, with PGS and VobSub tracks, and MP4s that go to ffprobe) as
// a user has it: "scan_files" through the bridge of a `quillbarrow --serve`
// process of its own, timed from the call to its answer (after
// "scan:done"), with a page reading every event. Against it, the very tool
// runs that scan makes, replayed bare as whole processes at the scan's own
// parallelism (its stage thread count) by a spawner of the bench's own, as
// `xargs -P N` would run them: nothing parsed, output thrown away. The tool
// runs are found by one untimed scan through recording stand-ins for the
// tools; the timed scans use the real tools.
//
// Each iteration is a pair, the scan and the bare replay, and which goes
// first alternates. Counters: "product_ms" and "bare_ms" (median, _min,
// _max over the pairs), "ratio" (the median, least and most of each pair's
// scan over its bare replay; the goal is 1.1 at most, the same at every
// size), "cpu_ratio" (the processor time of the server and its tools over
// the bare tools'), "server_cpu_ms_per_file" (the server's own threads: what
// grows when something walks the whole session per result), "workers", and
// the machine's load before and after. Where the scan runs more tools at
// once than it has stage threads (several OCR runs of one file), the bare
// runs also go at that many at once ("bare_peak_ms", "ratio_peak": the
// stricter figure). Every size runs with the files in
// the page cache (second argument 0) and dropped from it before each side's
// run (1), as files not opened for a while.
//
// The machine is shared: pin the bench (the server and the tools inherit
// it) to a few processors and read the load beside each figure:
//
//   taskset -c 0-5 bench_scan                 every size, 5 pairs each
//   QB_BENCH_PAIRS=3 bench_scan ...           another number of pairs
//   QB_BENCH_QUICK=1 bench_scan               cached files only, one pair,
//                                             files without subtitles, and
//                                             12 files first (the test
//                                             command's quick pass takes 12)
//
// Measured on a shared 15-processor machine under other builds, pinned to 12
// processors (six stage threads), three pairs each; product/bare median
// [least..most], then the stricter ratio against the bare runs at the most
// tools the scan ran at once (11 or 12), and the load:
//   every kind, cached   50: 0.75 [0.73..0.85], 1.29 (load 4 to 6)
//                       200: 0.82 [0.77..0.93], 1.62 (load 12 to 14)
//                       800: 0.75 [0.55..0.85], 0.93 (load 20 to 26)
//   every kind, cold     50: 0.79 [0.78..0.82], 1.36 (load 7 to 10)
//                       200: 0.80 [0.78..0.86], 1.47 (load 14 to 16)
//                       800: 0.83 [0.67..0.97], 0.89 (load 23 to 28)
//   no subtitles (quick set), cached, five pairs:
//                        50: 1.05 [1.00..1.17]  200: 0.95 [0.84..1.04]
//                       800: 1.00 [0.94..1.09] (load 16 to 20)
// The scan's processor time (its own and its tools') was 0.94 to 1.04 of
// the bare tools'. Before each file moved on by itself (every stage waited
// for the whole batch, and the label passes ran one file at a time), 50
// files of every kind took 1.38 [1.19..1.73] (4.0 s against 2.2 s after).

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bare_runs.h"
#include "bench/figures.h"
#include "bench/quick.h"
#include "bench/served_app.h"
#include "core/settings/settings.h"
#include "core/support/stage_runner.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/scan/scan_pipeline.h"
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
    std::vector<qb::bench::BareRun> commands() const {
        std::vector<qb::bench::BareRun> runs;
        for (const auto& entry : fs::directory_iterator(dir.path() / "runs")) {
            if (entry.path().has_extension()) continue;  // a kept input
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<std::string> words;
            std::string word;
            while (std::getline(in, word, '\0')) words.push_back(word);
            // The environment the run had that the tools read, then its words.
            if (words.size() < 2) continue;
            qb::bench::BareRun run{.argv = {words.begin() + 1, words.end()}};
            if (const auto limit = words[0].substr(words[0].find('=') + 1); !limit.empty())
                run.env.emplace_back("OMP_THREAD_LIMIT", limit);
            runs.push_back(std::move(run));
        }
        return runs;
    }
};

// What the replayed runs write to the scan's temporary names: removed after
// each bare round, as the scan removes its own.
std::vector<fs::path> bare_outputs(const std::vector<qb::bench::BareRun>& runs) {
    std::vector<fs::path> outputs;
    for (const auto& run : runs) {
        for (const auto& arg : run.argv) {
            const auto at = arg.find('/');
            if (at == std::string::npos || arg.find("quillbarrow_") == std::string::npos) continue;
            fs::path path = arg.substr(at);
            if (path.filename().string().starts_with("quillbarrow_")) outputs.push_back(std::move(path));
        }
    }
    return outputs;
}

// The product as a user has it (a served app of its own), for scans.
class ServedScan {
public:
    static std::optional<ServedScan> start(const fs::path& config) {
        auto app = qb::bench::ServedApp::start(config);
        if (!app) return std::nullopt;
        return ServedScan(std::move(*app));
    }

    // One "scan_files" call, from the call to its answer (which follows
    // "scan:done"), in seconds; none when it failed. Meanwhile the most
    // tools the server ran at once is sampled (its threads' children).
    std::optional<double> scan(const std::vector<std::string>& files) {
        std::atomic<bool> scanning = true;
        std::thread sampler([&] {
            const fs::path tasks = "/proc/" + std::to_string(m_app.pid()) + "/task";
            while (scanning) {
                int count = 0;
                std::error_code error;
                for (const auto& task : fs::directory_iterator(tasks, error)) {
                    std::ifstream children(task.path() / "children");
                    for (std::string pid; children >> pid;) ++count;
                }
                m_peak_tools = std::max(m_peak_tools, count);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const auto start = Clock::now();
        const bool answered = m_app.call("scan_files", {{"paths", files}}).has_value();
        const auto took = std::chrono::duration<double>(Clock::now() - start).count();
        scanning = false;
        sampler.join();
        if (!answered) return std::nullopt;
        return took;
    }

    // The most tool processes the server ran at once in any scan so far.
    int peak_tools() const { return m_peak_tools; }

    // Empties the session, so the next scan is a first drop, not a rescan.
    bool clear(const std::vector<std::string>& files) {
        return m_app.call("clear_files", {{"paths", files}}).has_value();
    }

    // The server's processor seconds: its own threads, and its own plus the
    // tools' it has waited for.
    std::pair<double, double> cpu_seconds() const {
        std::ifstream in("/proc/" + std::to_string(m_app.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> values((std::istream_iterator<std::string>(fields)), {});
        if (values.size() < 15) return {0, 0};
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        // Fields 14 to 17 of the line: utime, stime, cutime, cstime.
        const double own = (std::stod(values[11]) + std::stod(values[12])) / tick;
        const double children = (std::stod(values[13]) + std::stod(values[14])) / tick;
        return {own, own + children};
    }

private:
    explicit ServedScan(qb::bench::ServedApp app) : m_app(std::move(app)) {}

    qb::bench::ServedApp m_app;
    int m_peak_tools = 0;
};

void drop_all(const std::vector<std::string>& files) {
    for (const auto& file : files) qb::bench::drop_from_page_cache(file);
}

void BM_scan(benchmark::State& bench) {
    const int count = static_cast<int>(bench.range(0));
    const bool cold = bench.range(1) == 1;
    qb::test::TempDir dir;
    const auto files = make_files(dir.path() / "library", count);
    const auto tools = qb::tools::tool_paths();
    // The server reads the same processors as this process (taskset pins
    // both), so it takes as many stage threads as this.
    const unsigned workers = qb::support::stage_worker_count();

    // One untimed scan through the recording stand-ins, offline as the
    // served one.
    RecordedRuns recorded(tools);
    {
        qb::state::AppState state;
        state.settings.lock()->offline_mode = true;
        qb::settings::offline_flag() = true;
        qb::scan::run_scan(state, files, {.tools = recorded.stand_ins});
    }
    const auto runs = recorded.commands();
    const auto outputs = bare_outputs(runs);
    const auto bare_round = [&](unsigned parallel) {
        const int failed = qb::bench::run_bare(runs, parallel);
        std::error_code ignored;
        for (const auto& output : outputs) fs::remove(output, ignored);
        return failed;
    };

    auto served = ServedScan::start(dir.path() / "config");
    if (!served) {
        bench.SkipWithError("the app could not be started");
        return;
    }
    if (!qb::bench::quick_run()) {
        // Both sides once untimed: the tools' own files in the cache, the
        // server's first allocations made.
        (void)served->scan(files);
        (void)served->clear(files);
        (void)bare_round(workers);
    }
    // The scan runs more tools at once than it has stage threads where a
    // file's pictures are read (several OCR runs of one file at once): the
    // bare runs then go a second way too, at that many at once, and the
    // stricter of the two ratios is the one to quote.
    const unsigned peak = static_cast<unsigned>(std::max(served->peak_tools(), 0));
    const bool second_way = peak > workers;

    std::vector<double> product_s, bare_s, peak_s, ratios, peak_ratios, cpu_ratios, own_ms_per_file;
    const double load_before = qb::bench::load_average();
    int pair = 0;
    int bare_failures = 0;
    for (auto _ : bench) {
        double product = 0, bare = 0, bare_peak = 0, product_cpu = 0, bare_cpu = 0, own_cpu = 0;
        bool failed = false;
        const auto run_product = [&] {
            if (!served->clear(files)) failed = true;
            if (cold) drop_all(files);
            const auto before = served->cpu_seconds();
            const auto took = served->scan(files);
            const auto after = served->cpu_seconds();
            if (!took) failed = true;
            product = took.value_or(0);
            own_cpu = after.first - before.first;
            product_cpu = after.second - before.second;
        };
        const auto run_bare_side = [&](unsigned parallel, double& seconds) {
            if (cold) drop_all(files);
            const double before = qb::bench::children_cpu_seconds();
            const auto start = Clock::now();
            bare_failures += bare_round(parallel);
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (parallel == workers) bare_cpu = qb::bench::children_cpu_seconds() - before;
        };
        // Which side goes first alternates, so neither always meets the
        // machine's drift first.
        if (pair++ % 2 == 0) {
            run_product();
            run_bare_side(workers, bare);
            if (second_way) run_bare_side(peak, bare_peak);
        } else {
            if (second_way) run_bare_side(peak, bare_peak);
            run_bare_side(workers, bare);
            run_product();
        }
        if (failed) {
            bench.SkipWithError("a scan through the app failed");
            return;
        }
        product_s.push_back(product * 1e3);
        bare_s.push_back(bare * 1e3);
        ratios.push_back(bare > 0 ? product / bare : 0);
        if (second_way) {
            peak_s.push_back(bare_peak * 1e3);
            peak_ratios.push_back(bare_peak > 0 ? product / bare_peak : 0);
        }
        cpu_ratios.push_back(bare_cpu > 0 ? product_cpu / bare_cpu : 0);
        own_ms_per_file.push_back(own_cpu * 1e3 / count);
    }
    bench.counters["files"] = count;
    bench.counters["tool_runs"] = static_cast<double>(runs.size());
    bench.counters["workers"] = workers;
    bench.counters["peak_tools"] = served->peak_tools();
    qb::bench::report(bench, "product_ms", qb::bench::spread(product_s));
    qb::bench::report(bench, "bare_ms", qb::bench::spread(bare_s));
    qb::bench::report(bench, "ratio", qb::bench::spread(ratios));
    if (second_way) {
        qb::bench::report(bench, "bare_peak_ms", qb::bench::spread(peak_s));
        qb::bench::report(bench, "ratio_peak", qb::bench::spread(peak_ratios));
    }
    bench.counters["cpu_ratio"] = qb::bench::median(cpu_ratios);
    bench.counters["server_cpu_ms_per_file"] = qb::bench::median(own_ms_per_file);
    bench.counters["load_before"] = load_before;
    bench.counters["load_after"] = qb::bench::load_average();
    if (bare_failures > 0) bench.counters["bare_failed_runs"] = bare_failures;
}

// files, then cold (1: every file dropped from the page cache before each
// side's run). The quick run takes the cached ones only, and 12 files too.
void scan_sizes(benchmark::internal::Benchmark* b) {
    if (qb::bench::quick_run()) b->Args({12, 0});
    for (const int files : {50, 200, 800}) {
        b->Args({files, 0});
        if (!qb::bench::quick_run()) b->Args({files, 1});
    }
}

BENCHMARK(BM_scan)
    ->Apply(scan_sizes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(qb::bench::iterations(5));

}  // namespace

BENCHMARK_MAIN();
