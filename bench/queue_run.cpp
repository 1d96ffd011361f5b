// What the queue costs next to typing the commands: five x264 encodes of a
// 640x360 10-second clip written by one queue run (progress parsing, events,
// history lines, the unnamed output files), and the same five ffmpeg
// commands run bare one after another. The "ratio" counter is the queue's
// time over the bare commands' (target: at most 1.02).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/encode/encode_job.h"
#include "core/media/media_probe.h"
#include "core/tools/tool_runner.h"
#include "desktop/native/queue/queue_runner.h"
#include "desktop/native/state/app_state.h"
#include "tests/fixtures/media_fixtures.h"

namespace {

namespace fs = std::filesystem;
constexpr int files = 5;

fs::path source_clip() {
    return qb::test::ffmpeg_fixture(
        "bench-queue-360p.mkv", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=10", "-c:v", "libx264",
                                 "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

qb::encode::EncodeSettings settings() {
    auto s = qb::encode::default_encode_settings();
    s.container = "mkv";
    s.encoder = "x264";
    s.vpreset = "veryfast";
    s.crop_mode = "off";
    return s;
}

void BM_queue_of_five_vs_bare_ffmpeg(benchmark::State& state) {
    const auto tools = qb::tools::tool_paths();
    const fs::path source = source_clip();
    auto probed = qb::media::probe_media_file(source.string());
    if (!probed || !tools.ffmpeg) {
        state.SkipWithError("ffmpeg or the source is missing");
        return;
    }
    const fs::path work = fs::temp_directory_path() / "qb-bench-queue";
    // The history and log of these runs stay out of the user's data folder.
    const fs::path config = fs::temp_directory_path() / "qb-bench-queue-config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::vector<qb::media::TrackAnalysis> tracks;
    const std::vector<qb::encode::ExternalSubtitleFile> externals;
    double queue_total = 0;
    double bare_total = 0;
    for (auto _ : state) {
        fs::remove_all(work);
        fs::create_directories(work / "bare");
        fs::create_directories(work / "queue");
        std::vector<std::string> sources;
        for (int i = 0; i < files; ++i) {
            const fs::path copy = work / ("clip" + std::to_string(i) + ".mkv");
            fs::copy_file(source, copy);
            sources.push_back(copy.string());
        }

        // The same passes the queue builds, run bare.
        const auto bare_start = std::chrono::steady_clock::now();
        for (int i = 0; i < files; ++i) {
            auto probe = *probed;
            probe.path = sources[static_cast<std::size_t>(i)];
            const std::string out = (work / "bare" / ("clip" + std::to_string(i) + ".mkv")).string();
            const auto s = settings();
            auto job = qb::encode::build_encode_job(
                {probe, tracks, externals, s, out, "eng", std::nullopt, tools, std::nullopt});
            if (!job) {
                state.SkipWithError(job.error().c_str());
                return;
            }
            for (const auto& pass : job->passes) {
                (void)qb::tools::run_tool_output({pass.front(), {pass.begin() + 1, pass.end()}, {}, {}, {}});
            }
        }
        bare_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - bare_start).count();

        qb::state::AppState app;
        app.settings.lock()->notify_queue = false;
        for (const auto& path : sources) {
            qb::write::WriteRequest job;
            job.probed_file = *probed;
            job.probed_file.path = path;
            job.settings = settings();
            job.destination_folder = (work / "queue").string();
            job.preferred_language = "eng";
            app.queue.lock()->jobs[path] = job;
        }
        const auto queue_start = std::chrono::steady_clock::now();
        qb::state::FinishCountdown finish;
        qb::queue::run_queue_jobs(app, finish, sources, true);
        qb::queue::wait_for_queue_run();
        queue_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - queue_start).count();
        if (app.queue.lock()->written != files) {
            state.SkipWithError("the queue did not write every file");
            return;
        }
    }
    fs::remove_all(work);
    fs::remove_all(config);
    state.counters["queue_s"] = queue_total / static_cast<double>(state.iterations());
    state.counters["bare_s"] = bare_total / static_cast<double>(state.iterations());
    state.counters["ratio"] = bare_total > 0 ? queue_total / bare_total : 0;
}
BENCHMARK(BM_queue_of_five_vs_bare_ffmpeg)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
