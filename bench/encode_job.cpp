// What the built arguments cost next to a bare ffmpeg command: a 1080p
// 10-second clip encoded with x264 "medium" through build_encode_job's pass,
// and the same encode typed by hand. The "ratio" counter is the built pass's
// time over the bare command's (1.0 = the built arguments add nothing).

#include "core/encode/encode_job.h"

#include <chrono>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "core/media/media_probe.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/media_fixtures.h"

namespace {

namespace fs = std::filesystem;

fs::path source_1080p() {
    return qb::test::ffmpeg_fixture(
        "bench-1080p.mkv", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24:duration=10", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

double seconds_of(const std::vector<std::string>& args) {
    qb::tools::ToolCommand command{args.front(), {args.begin() + 1, args.end()}, {}, {}, {}};
    const auto start = std::chrono::steady_clock::now();
    const auto out = qb::tools::run_tool_output(command);
    if (!out || out->exit_code != 0) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_built_pass_vs_bare_ffmpeg(benchmark::State& state) {
    const auto tools = qb::tools::tool_paths();
    const fs::path source = source_1080p();
    const fs::path out_dir = fs::temp_directory_path();
    auto probed = qb::media::probe_media_file(source.string());
    if (!probed || !tools.ffmpeg) {
        state.SkipWithError("ffmpeg or the source is missing");
        return;
    }
    qb::encode::EncodeSettings settings;
    settings.vpreset = "medium";
    settings.crop_mode = "none";
    const std::vector<qb::media::TrackAnalysis> tracks;
    const std::vector<qb::encode::ExternalSubtitleFile> files;
    const std::string built_out = (out_dir / "bench-built.mkv").string();
    auto job = qb::encode::build_encode_job(
        {*probed, tracks, files, settings, built_out, "eng", std::nullopt, tools, std::nullopt});
    if (!job) {
        state.SkipWithError(job.error().c_str());
        return;
    }
    // clang-format off
    const std::vector<std::string> bare = {tools.ffmpeg->string(), "-y", "-i", source.string(), "-c:v", "libx264",
                                           "-preset", "medium", "-crf", "22", (out_dir / "bench-bare.mkv").string()};
    // clang-format on
    double built_total = 0;
    double bare_total = 0;
    for (auto _ : state) {
        built_total += seconds_of(job->passes.front());
        bare_total += seconds_of(bare);
    }
    state.counters["ratio"] = bare_total > 0 ? built_total / bare_total : 0;
    state.counters["built_s"] = built_total / static_cast<double>(state.iterations());
    state.counters["bare_s"] = bare_total / static_cast<double>(state.iterations());
    std::error_code ignored;
    fs::remove(built_out, ignored);
    fs::remove(out_dir / "bench-bare.mkv", ignored);
}
BENCHMARK(BM_built_pass_vs_bare_ffmpeg)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
