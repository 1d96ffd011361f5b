// Whether the other stages answer while Compress works out a crop: the first
// command preview of a 60-second 1080p film runs ffmpeg's crop detection, and
// meanwhile a track edit and get_settings are called back to back through the
// bridge, each timed. Reported: the crop's own time and the p50/p99/max of
// the calls made while it ran (the target is a p99 under 100 ms).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_bridge.h"
#include "core/platform/data_dir.h"
#include "core/settings/settings.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace qb;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::Bridge;
using bench::percentile;

// A letterboxed 2.39:1 picture in 1920x1080, a minute long, with a stereo
// AAC track to edit.
std::filesystem::path film_minute() {
    return test::ffmpeg_fixture(
        "letterboxed-1080p-60s.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=1920x804:rate=24:duration=60,pad=1920:1080:0:138", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=60", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
}

void calls_during_a_crop_detection(benchmark::State& state) {
    test::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const std::string path = film_minute().string();
    Bridge bridge;
    settings::offline_flag() = true;
    if (!bridge.client->call("scan_files", {{"paths", {path}}}).ok || !bridge.client->wait_event("scan:done", 120s)) {
        state.SkipWithError("the film could not be scanned");
        return;
    }
    bridge.client->call("update_compress_settings", {{"scope", "batch"}, {"updates", {{"crop_mode", "auto"}}}});

    std::vector<double> call_ms;
    std::vector<double> crop_ms;
    int name = 0;
    for (auto _ : state) {
        bridge.app_state.compress.lock()->crop_cache.clear();
        const auto crop_start = Clock::now();
        const auto crop_call = bridge.client->send_call("get_compress_command", {{"path", path}});
        std::optional<test::BridgeAnswer> crop;
        while (!crop) {
            for (const bool edit : {true, false}) {
                const auto start = Clock::now();
                const auto answer =
                    edit ? bridge.client->call("update_track_field", {{"path", path},
                                                                      {"trackIndex", 1},
                                                                      {"field", "name"},
                                                                      {"value", "Take " + std::to_string(++name)}})
                         : bridge.client->call("get_settings");
                call_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (!answer.ok) state.SkipWithError(answer.err.value_or("a call failed").c_str());
            }
            auto answer = bridge.client->wait_answer(crop_call, 1ms);
            if (answer.err != "timed out") crop = std::move(answer);
        }
        crop_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - crop_start).count());
        if (!crop->ok) state.SkipWithError(crop->err.value_or("the command preview failed").c_str());
    }
    state.counters["crop_ms"] = percentile(crop_ms, 0.5);
    state.counters["calls"] = static_cast<double>(call_ms.size());
    state.counters["call_p50_ms"] = percentile(call_ms, 0.50);
    state.counters["call_p99_ms"] = percentile(call_ms, 0.99);
    state.counters["call_max_ms"] = percentile(call_ms, 1.0);
}
BENCHMARK(calls_during_a_crop_detection)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
