// What the library health check costs over folders of N files (hard links to
// one small Matroska file with audio and text subtitles), run as the command
// runs it (the walk, the worker threads, an event per file written out),
// against the bare tools it runs per file (mkvmerge -J and ffprobe), run as
// whole processes over the same files, as many at once as the check has
// threads. Per size it prints the check's time per file, the ratio to the
// bare tools (target: within 1.1; the median of the pairs' ratios with
// their least and most), the processor time of both (ours and the tools')
// and the peak resident memory of the check, and the machine's load; time
// per file and peak memory should stay level as N grows. Each size runs the
// check and the bare tools in alternating pairs (5 at 1,000 files, 3 from
// 10,000).
//
//   bench_health_check            1,000 and 10,000 files (half an hour)
//   bench_health_check --brief    3 and 12 files, one pair (seconds; for CI)
//   bench_health_check 2000 5000  the sizes given

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bare_runs.h"
#include "bench/figures.h"
#include "core/edits/video_files.h"
#include "core/support/stage_runner.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/commands/health_commands.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/state/queue_state.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The processor time this process and the tools it ran have used so far:
// unlike the time on the clock, it hardly moves with what else the machine
// is doing.
double cpu_seconds() {
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

// What one run took: on the clock and in processor time.
struct Cost {
    double seconds = 0;
    double cpu = 0;
};

class CostMeter {
public:
    Cost stop() const { return {.seconds = seconds_since(m_start), .cpu = cpu_seconds() - m_cpu}; }

private:
    Clock::time_point m_start = Clock::now();
    double m_cpu = cpu_seconds();
};

std::vector<std::string> make_library(const fs::path& dir, std::size_t count) {
    const fs::path source = qb::test::text_subtitles_mkv();
    for (std::size_t i = 0; i < count; ++i) {
        const fs::path folder = dir / ("Film " + std::to_string(i % 100));
        fs::create_directories(folder);
        fs::create_hard_link(source, folder / ("Film " + std::to_string(100000 + i) + ".mkv"));
    }
    const std::vector<std::string> dropped{dir.string()};
    return qb::edits::collect_video_files(dropped).videos;
}

// One run of the check as the command runs it: its time, its peak resident
// size and the bytes of the events it sent.
struct CheckRun {
    Cost cost;
    double peak = 0;
    std::size_t event_bytes = 0;
};

CheckRun run_check(const fs::path& folder) {
    qb::state::AppState state;
    qb::state::FinishCountdown finish;
    const qb::dispatch::CommandArgs args;
    qb::dispatch::CommandContext context{"run_health_check", args, state, finish};
    CheckRun run;
    qb::shell::set_event_sink(
        [&run](std::string_view, const nlohmann::json& payload) { run.event_bytes += payload.dump().size(); });
    (void)qb::bench::reset_peak_memory();
    const CostMeter meter;
    const auto result = qb::commands::run_health_check(context, {.folder = folder.string()});
    run.cost = meter.stop();
    run.peak = qb::bench::peak_memory_mb();
    qb::shell::set_event_sink({});
    if (!result) std::printf("the check failed: %s\n", result.error().c_str());
    return run;
}

// The tools the check runs per file, run bare as whole processes over the
// same files, as many at once as the check has threads, by the bench's own
// spawner (never the product's runner).
Cost run_bare(const std::vector<std::string>& files, const qb::tools::ToolPaths& tools) {
    std::vector<qb::bench::BareRun> runs;
    for (const auto& file : files) {
        runs.push_back({.argv = {tools.mkvmerge->string(), "-J", file}});
        runs.push_back({.argv = {tools.ffprobe->string(), "-v", "quiet", "-print_format", "json", "-show_format",
                                 "-show_streams", file}});
    }
    const CostMeter meter;
    (void)qb::bench::run_bare(runs, qb::support::stage_worker_count());
    return meter.stop();
}

// `pairs` runs of the check and of the bare tools, alternating which goes
// first, so that a machine growing busier or quieter weighs on both alike.
void measure(std::size_t count, int pairs) {
    qb::test::TempDir dir;
    const auto files = make_library(dir.path(), count);
    const auto tools = qb::tools::tool_paths();
    std::vector<Cost> checks;
    std::vector<Cost> bares;
    double peak = 0;
    std::size_t event_bytes = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        const bool bare_first = pair % 2 == 1;
        if (bare_first) bares.push_back(run_bare(files, tools));
        const CheckRun check = run_check(dir.path());
        checks.push_back(check.cost);
        peak = std::max(peak, check.peak);
        event_bytes = check.event_bytes;
        if (!bare_first) bares.push_back(run_bare(files, tools));
    }
    const auto figures_of = [&](double Cost::*part) {
        qb::bench::Pairs figures;
        for (std::size_t i = 0; i < checks.size() && i < bares.size(); ++i)
            figures.add(checks[i].*part, bares[i].*part);
        return figures;
    };
    const auto time = figures_of(&Cost::seconds);
    const auto cpu = figures_of(&Cost::cpu);
    const double n = static_cast<double>(files.size());
    const double check_seconds = qb::bench::median(time.ours);
    const double bare_seconds = qb::bench::median(time.bare);
    const auto ratio = qb::bench::spread(time.ratios);
    std::printf(
        "%6zu files, %d pairs: check %7.2f s (%.2f ms a file), bare tools %7.2f s (%.2f ms a file), ratio %.3f "
        "[%.3f..%.3f]; processor time %.2f against %.2f ms a file, ratio %.3f; peak %.1f MB, events %zu bytes; "
        "load %.1f\n",
        files.size(), pairs, check_seconds, check_seconds * 1000.0 / n, bare_seconds, bare_seconds * 1000.0 / n,
        ratio.median, ratio.min, ratio.max, qb::bench::median(cpu.ours) * 1000.0 / n,
        qb::bench::median(cpu.bare) * 1000.0 / n, qb::bench::median(cpu.ratios), peak, event_bytes,
        qb::bench::load_average());
}

}  // namespace

int main(int argc, char** argv) {
    const bool brief = argc > 1 && std::string_view(argv[1]) == "--brief";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    (void)qb::tools::tool_paths();
    std::vector<std::size_t> sizes = brief ? std::vector<std::size_t>{3, 12} : std::vector<std::size_t>{1000, 10000};
    if (!brief && argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    }
    for (const std::size_t count : sizes) measure(count, brief ? 1 : count >= 10000 ? 3 : 5);
    return 0;
}
