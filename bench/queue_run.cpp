// What the queue costs next to typing the commands, for both of its roads:
// - encode: x264 encodes of a 640x360 10-second clip written by one queue run
//   (progress parsing, events, history lines, the unnamed output files);
// - remux: mkvmerge dropping one of two audio tracks of a Matroska file
//   (8 MB, and 250 MB in the full run), kept beside the source.
// Each against the same tool argv run bare, one after another, with stdout
// and stderr on /dev/null, as a shell would run them with their output
// thrown away. The "ratio" counter is the queue's time over the bare
// commands' (target: at most 1.02 each). The queue flushes each output (and
// its folder) before it names it written; the bare commands leave theirs in
// memory for the kernel to write whenever it likes (ten minutes later, on a
// machine with a long dirty-page expiry). So "ratio_flushed" also counts,
// for the bare commands, flushing each output and its folder right after
// its command: what being sure the file is on disk costs whoever does it.
// Each iteration is a pair, the queue run and the bare commands over the
// same files, and which goes first alternates; "queue_s" and "bare_s" are
// medians (with _min and _max), "ratio" the median, least and most of the
// pairs' ratios. The remux also runs with its sources dropped from the page
// cache before each side reads them (cold:1), as films not opened for a
// while. The quick pass runs the 8 MB remux and the encode over fewer
// files, once, from shorter clips: 3 seconds to encode, and the 8 MB source
// made of 4 seconds at a higher rate.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bare_runs.h"
#include "bench/figures.h"
#include "bench/quick.h"
#include "core/edits/apply_plan.h"
#include "core/edits/file_edits.h"
#include "core/encode/encode_job.h"
#include "core/media/media_probe.h"
#include "core/media/track_plan.h"
#include "core/tools/tool_runner.h"
#include "desktop/native/queue/queue_runner.h"
#include "desktop/native/state/app_state.h"
#include "tests/fixtures/media_fixtures.h"

namespace {

namespace fs = std::filesystem;

int file_count() { return qb::bench::quick_run() ? 2 : 5; }

fs::path encode_source() {
    const std::string seconds = qb::bench::quick_run() ? "3" : "10";
    return qb::test::ffmpeg_fixture("bench-queue-360p.mkv",
                                    {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=" + seconds, "-c:v",
                                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// A 720p clip with two audio tracks, at a constant bitrate that makes it
// about `megabytes` large (the noise keeps the encoder from undershooting).
fs::path remux_source(int megabytes) {
    const int seconds = megabytes > 8 ? 60 : qb::bench::quick_run() ? 4 : 20;
    const std::string video_kbit = std::to_string(megabytes * 8 * 1000 / seconds);
    const std::string length = std::to_string(seconds);
    return qb::test::ffmpeg_fixture("bench-remux-" + std::to_string(megabytes) + "mb.mkv",
                                    {"-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=1280x720:rate=25:duration=" + length,
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:duration=" + length,
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=880:duration=" + length,
                                     "-map",
                                     "0",
                                     "-map",
                                     "1",
                                     "-map",
                                     "2",
                                     "-vf",
                                     "noise=alls=40:allf=t",
                                     "-c:v",
                                     "libx264",
                                     "-x264-params",
                                     "nal-hrd=cbr",
                                     "-preset",
                                     "ultrafast",
                                     "-b:v",
                                     video_kbit + "k",
                                     "-minrate",
                                     video_kbit + "k",
                                     "-maxrate",
                                     video_kbit + "k",
                                     "-bufsize",
                                     video_kbit + "k",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-c:a",
                                     "aac",
                                     "-metadata:s:a:0",
                                     "language=eng",
                                     "-metadata:s:a:1",
                                     "language=eng"});
}

qb::encode::EncodeSettings settings() {
    auto s = qb::encode::default_encode_settings();
    s.container = "mkv";
    s.encoder = "x264";
    s.vpreset = "veryfast";
    s.crop_mode = "off";
    return s;
}

// Writes out every dirty page of the machine before a measured phase: the
// bare commands leave their output in memory for the kernel to write, and
// the phase after them would otherwise be slowed down by that writing (or
// held back outright once too much is waiting).
void settle_the_disk() { ::sync(); }

// Runs argv as a shell would with its output thrown away; the seconds it
// took, or a negative number when it could not start or failed.
double bare_seconds(const std::vector<std::string>& argv) {
    const auto start = std::chrono::steady_clock::now();
    // mkvmerge exits 1 for warnings only.
    if (qb::bench::run_bare({{.argv = argv}}, 1, 1) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds it takes to flush `file` and its folder; nothing to flush for
// a pass that writes no file (a first pass's /dev/null).
double flush_seconds(const fs::path& file) {
    if (!fs::is_regular_file(file)) return 0;
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& path : {file, file.parent_path()}) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        const bool flushed = ::fsync(fd) == 0;
        ::close(fd);
        if (!flushed) return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The bare commands' seconds: as run, and with their outputs flushed.
struct BareTimes {
    double run = 0;
    double flushed = 0;
    // Adds one command's run and then its output's flush; false when either
    // failed.
    bool add(double run_seconds, const fs::path& output) {
        const double flush = run_seconds < 0 ? -1 : flush_seconds(output);
        if (flush < 0) return false;
        run += run_seconds;
        flushed += run_seconds + flush;
        return true;
    }
};

// The history and log of the runs stay out of the user's data folder.
struct BenchFolders {
    fs::path work;
    fs::path config;
    explicit BenchFolders(const std::string& name)
        : work(fs::temp_directory_path() / name), config(fs::temp_directory_path() / (name + "-config")) {
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~BenchFolders() {
        std::error_code ignored;
        fs::remove_all(work, ignored);
        fs::remove_all(config, ignored);
    }
    // Fresh copies of `source` in the work folder, and empty bare/ and queue/.
    std::vector<std::string> fresh_copies(const fs::path& source, int count) const {
        fs::remove_all(work);
        fs::create_directories(work / "bare");
        fs::create_directories(work / "queue");
        std::vector<std::string> copies;
        for (int i = 0; i < count; ++i) {
            const fs::path copy = work / ("clip" + std::to_string(i) + ".mkv");
            fs::copy_file(source, copy);
            copies.push_back(copy.string());
        }
        return copies;
    }
};

// Runs the queued `sources` as one queue run (keeping the originals); its
// seconds, or a negative number when not every file was written.
double queue_seconds(qb::state::AppState& app, const std::vector<std::string>& sources) {
    settle_the_disk();
    const auto start = std::chrono::steady_clock::now();
    qb::state::FinishCountdown finish;
    qb::queue::run_queue_jobs(app, finish, sources, true);
    qb::queue::wait_for_queue_run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return app.queue.lock()->written == sources.size() ? seconds : -1;
}

// The pairs' figures: one queue run and the bare commands for the same
// files each.
struct PairTimes {
    std::vector<double> queue, bare, bare_flushed, ratio, ratio_flushed;

    void add(double queue_seconds, const BareTimes& bare_times) {
        queue.push_back(queue_seconds);
        bare.push_back(bare_times.run);
        bare_flushed.push_back(bare_times.flushed);
        ratio.push_back(bare_times.run > 0 ? queue_seconds / bare_times.run : 0);
        ratio_flushed.push_back(bare_times.flushed > 0 ? queue_seconds / bare_times.flushed : 0);
    }
};

void report(benchmark::State& state, const PairTimes& pairs) {
    qb::bench::report(state, "queue_s", qb::bench::spread(pairs.queue));
    qb::bench::report(state, "bare_s", qb::bench::spread(pairs.bare));
    state.counters["bare_flushed_s"] = qb::bench::median(pairs.bare_flushed);
    qb::bench::report(state, "ratio", qb::bench::spread(pairs.ratio));
    state.counters["ratio_flushed"] = qb::bench::median(pairs.ratio_flushed);
}

// One queue run of `jobs`, one for each of `sources`, in an app state of
// its own: its seconds, or a negative number (and the bench stopped with an
// error) when not every file was written.
double queue_side(benchmark::State& state, const std::vector<std::string>& sources,
                  const std::vector<qb::write::WriteRequest>& jobs) {
    qb::state::AppState app;
    app.settings.lock()->notify_queue = false;
    for (std::size_t i = 0; i < sources.size(); ++i) app.queue.lock()->jobs[sources[i]] = jobs[i];
    const double seconds = queue_seconds(app, sources);
    if (seconds < 0) state.SkipWithError("the queue did not write every file");
    return seconds;
}

void BM_queue_encode_vs_bare_ffmpeg(benchmark::State& state) {
    const auto tools = qb::tools::tool_paths();
    const fs::path source = encode_source();
    auto probed = qb::media::probe_media_file(source.string());
    if (!probed || !tools.ffmpeg) {
        state.SkipWithError("ffmpeg or the source is missing");
        return;
    }
    const BenchFolders folders("qb-bench-queue");
    const std::vector<qb::media::TrackAnalysis> tracks;
    const std::vector<qb::encode::ExternalSubtitleFile> externals;
    PairTimes pairs;
    int pair = 0;
    for (auto _ : state) {
        const std::vector<std::string> sources = folders.fresh_copies(source, file_count());
        BareTimes bare;
        double queued = 0;
        // The same passes the queue builds, run bare.
        const auto bare_side = [&] {
            settle_the_disk();
            for (std::size_t i = 0; i < sources.size(); ++i) {
                auto probe = *probed;
                probe.path = sources[i];
                const std::string out = (folders.work / "bare" / ("clip" + std::to_string(i) + ".mkv")).string();
                auto job = qb::encode::build_encode_job(
                    {probe, tracks, externals, settings(), out, "eng", std::nullopt, tools, std::nullopt});
                if (!job) {
                    state.SkipWithError(job.error().c_str());
                    return false;
                }
                for (const auto& pass : job->passes) {
                    if (!bare.add(bare_seconds(pass), pass.back())) {
                        state.SkipWithError("a bare ffmpeg pass failed");
                        return false;
                    }
                }
            }
            return true;
        };
        std::vector<qb::write::WriteRequest> jobs;
        for (const auto& path : sources) {
            qb::write::WriteRequest job;
            job.probed_file = *probed;
            job.probed_file.path = path;
            job.settings = settings();
            job.destination_folder = (folders.work / "queue").string();
            job.preferred_language = "eng";
            jobs.push_back(std::move(job));
        }
        if (!qb::bench::in_turn(pair++, bare_side, [&] { return (queued = queue_side(state, sources, jobs)) >= 0; }))
            return;
        pairs.add(queued, bare);
    }
    report(state, pairs);
}
BENCHMARK(BM_queue_encode_vs_bare_ffmpeg)->Unit(benchmark::kSecond)->Iterations(qb::bench::iterations(2));

void BM_queue_remux_vs_bare_mkvmerge(benchmark::State& state) {
    const auto tools = qb::tools::tool_paths();
    if (!tools.mkvmerge || !tools.ffmpeg) {
        state.SkipWithError("mkvmerge or ffmpeg is missing");
        return;
    }
    const fs::path source = remux_source(static_cast<int>(state.range(0)));
    auto probed = qb::media::probe_media_file(source.string());
    if (!probed) {
        state.SkipWithError(probed.error().c_str());
        return;
    }
    // The second audio track goes: mkvmerge writes a new file without it.
    std::vector<qb::media::TrackAnalysis> tracks = qb::media::plan_tracks(*probed, "eng", {});
    if (tracks.size() != 2) {
        state.SkipWithError("the source has not two audio tracks");
        return;
    }
    for (auto& track : tracks) track.pending = false;
    tracks[1].remove = true;

    const bool cold = state.range(1) == 1;
    const BenchFolders folders("qb-bench-remux");
    PairTimes pairs;
    int pair = 0;
    for (auto _ : state) {
        const std::vector<std::string> sources = folders.fresh_copies(source, file_count());
        // A cold source has not been opened for a while: out of the page
        // cache before each side reads it.
        const auto drop_sources = [&] {
            if (!cold) return;
            for (const auto& path : sources) qb::bench::drop_from_page_cache(path);
        };
        std::vector<qb::write::WriteRequest> jobs;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            qb::write::WriteRequest job;
            job.probed_file = *probed;
            job.probed_file.path = sources[i];
            job.probed_file.scanned = qb::edits::take_snapshot(sources[i]);
            job.tracks = tracks;
            job.rename_proposal.original_filename = fs::path(sources[i]).filename().string();
            job.destination_folder = (folders.work / "queue").string();
            job.preferred_language = "eng";
            job.apply_edits = true;
            jobs.push_back(std::move(job));
        }
        BareTimes bare;
        double queued = 0;
        // The argv the queue runs for each file, run bare.
        const auto bare_side = [&] {
            settle_the_disk();
            drop_sources();
            for (std::size_t i = 0; i < sources.size(); ++i) {
                const qb::edits::EditRequest request{.path = sources[i],
                                                     .video_tracks = probed->video_tracks,
                                                     .tracks = tracks,
                                                     .output_folder = (folders.work / "bare").string(),
                                                     .keep_original = qb::edits::KeepOriginal::Yes};
                auto plan = qb::edits::plan_file_edits(request, tools);
                if (!plan || plan->kind != qb::edits::ApplyKind::Remux) {
                    state.SkipWithError("the edit is not a remux");
                    return false;
                }
                const std::string out = (folders.work / "bare" / ("clip" + std::to_string(i) + ".mkv")).string();
                if (!bare.add(bare_seconds(qb::edits::with_output_path(*plan, out).args), out)) {
                    state.SkipWithError("bare mkvmerge failed");
                    return false;
                }
            }
            return true;
        };
        const auto run_queue = [&] {
            drop_sources();
            return (queued = queue_side(state, sources, jobs)) >= 0;
        };
        if (!qb::bench::in_turn(pair++, bare_side, run_queue)) return;
        pairs.add(queued, bare);
    }
    report(state, pairs);
}
// MB: the source's size; cold: in the page cache (0) or dropped from it
// before each side reads it (1).
BENCHMARK(BM_queue_remux_vs_bare_mkvmerge)
    ->ArgNames({"MB", "cold"})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({250, 0})
    ->Args({250, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(qb::bench::iterations(3));

// One mkvmerge remux through the tool runner against the same argv bare, in
// alternated pairs into the same folder: what the runner alone adds (pipes,
// their reading, the process group, the spawn), without the queue's flushes
// and bookkeeping. "ratio" is the median of the pairs' ratios.
void BM_mkvmerge_through_the_runner_vs_bare(benchmark::State& state) {
    const auto tools = qb::tools::tool_paths();
    if (!tools.mkvmerge || !tools.ffmpeg) {
        state.SkipWithError("mkvmerge or ffmpeg is missing");
        return;
    }
    const fs::path source = remux_source(8);
    const BenchFolders folders("qb-bench-mkvmerge");
    fs::create_directories(folders.work);
    const std::string out = (folders.work / "out.mkv").string();
    const std::vector<std::string> argv = {tools.mkvmerge->string(), "-o", out, "--audio-tracks", "1", source.string()};
    const qb::tools::ToolCommand command{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
    std::vector<double> ratios;
    double ours_total = 0;
    double bare_total = 0;
    for (auto _ : state) {
        const int pairs = qb::bench::quick_run() ? 3 : 9;
        for (int i = 0; i < pairs; ++i) {
            double bare = 0, ours = 0;
            bool ran = true;
            const auto bare_side = [&] {
                settle_the_disk();
                bare = bare_seconds(argv);
                return true;
            };
            const auto runner_side = [&] {
                settle_the_disk();
                const auto start = std::chrono::steady_clock::now();
                auto run = qb::tools::run_tool_cancellable(command, qb::support::Cancel::flag());
                ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                ran = run && run->exit_code <= 1;
                return true;
            };
            (void)qb::bench::in_turn(i, bare_side, runner_side);
            if (bare < 0 || !ran) {
                state.SkipWithError("mkvmerge failed");
                return;
            }
            ratios.push_back(ours / bare);
            ours_total += ours;
            bare_total += bare;
        }
    }
    state.counters["runner_s"] = ours_total / static_cast<double>(ratios.size());
    state.counters["bare_s"] = bare_total / static_cast<double>(ratios.size());
    qb::bench::report(state, "ratio", qb::bench::spread(ratios));
}
BENCHMARK(BM_mkvmerge_through_the_runner_vs_bare)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
