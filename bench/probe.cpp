// What our probe costs next to the tools it runs: 50 fixture files (Matroska
// with text, PGS and VobSub tracks, HEVC that needs the HDR run, MP4 that
// goes to ffprobe) probed with probe_media_file, against the same tool runs
// started bare (spawn, read stdout to its end, wait) with nothing parsed, in
// alternated pairs. "ours_ms" and "bare_ms" are medians (with _min and
// _max), "ratio" the median, least and most of each pair's ours over bare,
// and "overhead" the median ratio minus 1 (0.05 = 5%). The probe is a part
// of the scan, which bench_scan times as a user has it. A quick run
// (QB_BENCH_QUICK=1) probes one file of each kind, eight, in one pair.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/figures.h"
#include "bench/quick.h"
#include "core/media/media_probe.h"
#include "core/tools/tool_lookup.h"
#include "tests/fixtures/media_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

struct Sample {
    std::string path;
    // The tool runs our probe makes for this file, in order.
    std::vector<Command> commands;
};

// Spawns one command with stdin and stderr on /dev/null, reads its stdout
// to the end and waits for it.
void run_bare(const Command& command) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buffer[65536];
    while (error == 0 && ::read(out[0], buffer, sizeof buffer) > 0) {
    }
    ::close(out[0]);
    if (error != 0) throw std::runtime_error("spawn " + command[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// `count` files, the kinds in turn.
std::vector<Sample> samples_of(std::size_t count) {
    const qb::tools::ToolPaths tools = qb::tools::tool_paths();
    const std::string mkvmerge = tools.mkvmerge->string();
    const std::string ffprobe = tools.ffprobe->string();
    const auto matroska = [&](const fs::path& path) {
        return Sample{path.string(), {{mkvmerge, "-J", path.string()}}};
    };
    const auto hevc = [&](const fs::path& path) {
        Sample sample = matroska(path);
        sample.commands.push_back({ffprobe, "-v", "quiet", "-print_format", "json", "-select_streams", "v",
                                   "-show_entries", "stream=index,color_transfer:stream_side_data", path.string()});
        return sample;
    };
    const auto mp4 = [&](const fs::path& path) {
        return Sample{
            path.string(),
            {{ffprobe, "-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path.string()}}};
    };
    // clang-format off
    const std::vector<Sample> kinds = {
        matroska(qb::test::text_subtitles_mkv()), matroska(qb::test::ffmpeg_tagged_mkv()),
        matroska(qb::test::pgs_mkv()),            matroska(qb::test::vobsub_mkv()),
        matroska(qb::test::chapters_mkv()),       matroska(qb::test::video_clip()),
        hevc(qb::test::hdr10_hevc_mkv()),         mp4(qb::test::mov_text_first_mp4()),
    };
    // clang-format on
    std::vector<Sample> samples;
    for (std::size_t i = 0; samples.size() < count; ++i) samples.push_back(kinds[i % kinds.size()]);
    return samples;
}

void BM_probe_fixture_files(benchmark::State& state) {
    const std::vector<Sample> samples = samples_of(static_cast<std::size_t>(state.range(0)));
    const auto seconds_since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto probe_all = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (const Sample& sample : samples) {
            auto file = qb::media::probe_media_file(sample.path);
            if (!file) state.SkipWithError(file.error().c_str());
            benchmark::DoNotOptimize(file);
        }
        return seconds_since(start);
    };
    const auto run_all_bare = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (const Sample& sample : samples) {
            for (const Command& command : sample.commands) run_bare(command);
        }
        return seconds_since(start);
    };
    qb::bench::Pairs pairs;
    int pair = 0;
    for (auto _ : state) {
        double ours = 0, bare = 0;
        qb::bench::in_turn(
            pair++, [&] { return (ours = probe_all()) >= 0; }, [&] { return (bare = run_all_bare()) >= 0; });
        pairs.add(ours, bare);
    }
    pairs.report_to(state, "ours_ms", "bare_ms");
    state.counters["overhead"] = qb::bench::median(pairs.ratios) - 1;
}

BENCHMARK(BM_probe_fixture_files)
    ->Arg(qb::bench::quick_run() ? 8 : 50)
    ->ArgName("files")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(qb::bench::iterations(4));

}  // namespace

BENCHMARK_MAIN();
