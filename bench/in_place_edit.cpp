// What the product's header edit costs against mkvpropedit rewriting the
// same file bare, as a user has each: Apply through the bridge of a
// `quillbarrow --serve` process of its own (the file scanned and a track
// renamed beforehand with the file's own name kept, untimed; timed from the "apply_files" call to its
// answer), against `mkvpropedit FILE --edit track:a1 --set name=…` run as
// a whole process. Three films, made in $TMPDIR:
// - film 0: a minute of noisy 640x360 H.264 with AAC (some 360 MB, its
//   clusters a fraction of a second each, as many per minute as a film's)
//   appended by mkvmerge until it holds 2 GB (QB_BENCH_EDIT_GB to change);
// - film 1: the same until it holds 8 GB (QB_BENCH_EDIT_LARGE_GB);
// - film 2: an episode of 20 seconds carrying 48 MB of attached fonts, as
//   subtitled episodes carry them (copies of the system's TrueType fonts
//   under names of their own).
// Each runs with the film in the page cache (cold 0), as right after a
// scan, and dropped from it before each side's edit (cold 1), as a film not
// opened for a while: flushed and dropped with posix_fadvise, which needs
// no root. And each on $TMPDIR's own file system and, when this process may
// make one, on a loop-mounted XFS that clones (mkfs.xfs from xfsprogs, and
// root for the mount). Where the file system can't clone, the product edits
// the file itself behind its undo record; where it can, it edits a clone.
//
// Every iteration is a pair, the bare edit and the product's, and which goes
// first alternates; each edit sets a new track name of the same length.
// Counters: "product_ms" and "bare_ms" (median, _min and _max over the
// pairs), "ratio" (median, least and most of each pair's product over bare;
// the goal is 1.1 at most, the same at every size and cold or cached),
// "cold_share" (the share of the film still cached as a cold edit began,
// which should be 0), the machine's load before and after. The label says
// the file system, the size and whether the product's edits kept the file
// (in place) or put a new one under its name.
//
// The machine is shared: pin it (taskset -c 0-2 bench_in_place_edit) and
// read the load beside each figure. A quick run (QB_BENCH_QUICK=1) makes
// film 0 and the episode of one clip of five seconds, the episode with 12 MB
// of fonts (every scan reads them), and takes three pairs of each.
//
// Measured on a shared 15-processor machine pinned to 3 of them, 21 pairs
// each; product/bare median [least..most] (milliseconds), load beside:
//   ext4  2 GB  cached 1.08 [1.00..64.9] (43 / 40) load 2.9   cold 1.05 [0.31..1.41] (43 / 41) load 2.7
//   ext4  8 GB  cached 1.08 [0.71..57.2] (42 / 39) load 2.3   cold 1.08 [0.66..6.10] (43 / 41) load 3.1
//   ext4  fonts cached 1.08 [0.85..6.17] (43 / 39) load 4.4   cold 1.06 [0.60..1.55] (44 / 42) load 4.9
//   xfs   2 GB  cached 1.21 [0.97..72.6] (49 / 42) load 5.1   cold 1.18 [0.81..1.61] (47 / 40) load 4.2
//   xfs   8 GB  cached 1.62 [0.97..42.0] (75 / 42) load 5.3   cold 1.15 [0.76..7.03] (76 / 66) load 9.2
//   xfs   fonts cached 1.34 [0.95..7.99] (78 / 61) load 9.9   cold 1.26 [0.73..2.09] (77 / 60) load 10.8
// (the most of a cached case is its first edit). Edited in place, the
// edit costs what mkvpropedit costs at every size, cold or cached: its
// record holds the headers alone, found from the head and the SeekHead,
// and is saved while the tool starts. On XFS the product edits a clone,
// whose making grows with the film's extents.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bare_runs.h"
#include "bench/figures.h"
#include "bench/quick.h"
#include "bench/served_app.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path scratch_root() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / ("qb-bench-edit-" + std::to_string(::getpid()));
}

// The bench's own files go away at its end.
struct Scratch {
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(scratch_root(), ignored);
    }
};
const Scratch scratch;

enum Film { TwoGb = 0, EightGb = 1, FontsEpisode = 2 };

std::uintmax_t gigabytes(const char* variable, double fallback) {
    const char* given = std::getenv(variable);
    const double size = given != nullptr ? std::atof(given) : fallback;
    return static_cast<std::uintmax_t>((size > 0 ? size : fallback) * 1024 * 1024 * 1024);
}

// How large the film is to be; 0: one clip (see clip_seconds).
std::uintmax_t film_bytes(Film film) {
    if (qb::bench::quick_run()) return 0;
    return film == EightGb ? gigabytes("QB_BENCH_EDIT_LARGE_GB", 8.0) : gigabytes("QB_BENCH_EDIT_GB", 2.0);
}

const qb::tools::ToolPaths& tools() {
    static const qb::tools::ToolPaths paths = [] {
        const char* path = std::getenv("PATH");
        return qb::tools::resolve_tool_paths({.path_env = path ? std::optional<std::string>(path) : std::nullopt});
    }();
    return paths;
}

bool run(const fs::path& program, std::vector<std::string> args) {
    auto output = qb::tools::run_tool_output({.program = program, .args = std::move(args)});
    if (output && output->exit_code <= 1 && !output->term_signal) return true;
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(),
                 output ? (output->stderr_bytes + output->stdout_bytes).c_str() : output.error().c_str());
    return false;
}

// A clip of `seconds` of noisy video with AAC audio.
bool make_clip(const fs::path& clip, int seconds) {
    const std::string length = std::to_string(seconds);
    // clang-format off
    return run(*tools().ffmpeg,
               {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=" + length,
                "-f", "lavfi", "-i", "sine=frequency=440:duration=" + length, "-vf", "noise=alls=40:allf=t",
                "-c:v", "libx264", "-preset", "ultrafast", "-qp", "16", "-g", "50", "-c:a", "aac",
                "-metadata:s:a:0", "language=eng", clip.string()});
    // clang-format on
}

// Copies of the system's TrueType fonts, each under a name of its own,
// until they hold 48 MB (12 in a quick run); none when the system has no
// fonts.
std::vector<fs::path> font_files(const fs::path& folder) {
    std::vector<fs::path> system;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator("/usr/share/fonts", error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == ".ttf") system.push_back(it->path());
    }
    std::ranges::sort(system);
    std::vector<fs::path> fonts;
    if (system.empty()) return fonts;
    fs::create_directories(folder);
    std::uintmax_t total = 0;
    const std::uintmax_t wanted = std::uintmax_t{qb::bench::quick_run() ? 12u : 48u} << 20;
    for (std::size_t i = 0; total < wanted; ++i) {
        const auto& source = system[i % system.size()];
        const auto copy = folder / (source.stem().string() + "-" + std::to_string(i / system.size()) + ".ttf");
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        total += fs::file_size(copy);
        fonts.push_back(copy);
    }
    return fonts;
}

// The seconds of clip the film is made of (a film's is then appended to
// itself up to its size): fewer in a quick run, whose header edits cost the
// same.
int clip_seconds(Film film) {
    if (qb::bench::quick_run()) return 5;
    return film == FontsEpisode ? 20 : 60;
}

// The film in `folder`. A quick run makes one clip for all its films (of
// the same length), kept in the scratch folder; else each film makes its
// own in `folder`.
std::optional<fs::path> make_film(const fs::path& folder, Film film) {
    fs::create_directories(folder);
    const bool shared_clip = qb::bench::quick_run();
    const fs::path clip = shared_clip ? scratch_root() / "clip.mkv" : folder / "clip.mkv";
    const fs::path made = folder / (film == FontsEpisode ? "Show S01E01.mkv" : "Film.mkv");
    if (!(shared_clip && fs::exists(clip)) && !make_clip(clip, clip_seconds(film))) return std::nullopt;
    std::vector<std::string> args = {"-q", "-o", made.string()};
    if (film == FontsEpisode) {
        const auto fonts = font_files(folder / "fonts");
        if (fonts.empty()) {
            std::fprintf(stderr, "no fonts in /usr/share/fonts\n");
            return std::nullopt;
        }
        for (const auto& font : fonts) {
            args.insert(args.end(), {"--attachment-mime-type", "font/ttf", "--attach-file", font.string()});
        }
        args.push_back(clip.string());
    } else {
        const std::uintmax_t clip_size = fs::file_size(clip);
        const std::uintmax_t copies = std::max<std::uintmax_t>(1, (film_bytes(film) + clip_size - 1) / clip_size);
        args.push_back(clip.string());
        for (std::uintmax_t i = 1; i < copies; ++i) args.insert(args.end(), {"+", clip.string()});
    }
    const bool ok = run(*tools().mkvmerge, std::move(args));
    std::error_code ignored;
    if (!shared_clip) fs::remove(clip, ignored);
    fs::remove_all(folder / "fonts", ignored);
    if (!ok) return std::nullopt;
    return made;
}

// A loop-mounted XFS with block sharing, removed at exit; none when this
// process can't make one.
class CloningFileSystem {
public:
    CloningFileSystem(const fs::path& image, const fs::path& point, std::uintmax_t film)
        : m_image(image), m_point(point) {
        fs::create_directories(point);
        const std::uintmax_t size = 3 * std::max<std::uintmax_t>(film, 1u << 30) + (std::uintmax_t{512} << 20);
        if (!run("/usr/bin/truncate", {"-s", std::to_string(size), image.string()})) return;
        if (!fs::exists("/usr/sbin/mkfs.xfs") || !run("/usr/sbin/mkfs.xfs", {"-q", "-m", "reflink=1", image.string()}))
            return;
        m_mounted = run("/usr/bin/mount", {"-o", "loop", image.string(), point.string()});
    }
    ~CloningFileSystem() {
        if (m_mounted) ::umount2(m_point.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::remove(m_image, ignored);
    }
    bool mounted() const { return m_mounted; }

private:
    fs::path m_image;
    fs::path m_point;
    bool m_mounted = false;
};

std::string file_system_name(const fs::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return "?";
    switch (info.f_type) {
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    default: return "other";
    }
}

ino_t inode_of(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A new track name of the same length each time.
std::string track_name(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "Edited %04d", n % 10000);
    return name;
}

void BM_header_edit(benchmark::State& state) {
    const bool cloning = state.range(0) == 1;
    const auto film_kind = static_cast<Film>(state.range(1));
    const bool cold = state.range(2) == 1;
    const fs::path root = scratch_root() / ("run-" + std::to_string(state.range(0)) + "-" +
                                            std::to_string(state.range(1)) + "-" + std::to_string(state.range(2)));
    std::optional<CloningFileSystem> xfs;
    fs::path folder = root;
    fs::create_directories(root);
    if (cloning) {
        xfs.emplace(root / "xfs.img", root / "mnt", film_bytes(film_kind));
        if (!xfs->mounted()) {
            state.SkipWithError("no cloning file system could be mounted (needs root and mkfs.xfs)");
            return;
        }
        folder = root / "mnt";
    }
    if (!tools().ffmpeg || !tools().mkvmerge || !tools().mkvpropedit) {
        state.SkipWithError("ffmpeg and MKVToolNix are needed");
        return;
    }
    // Made once a run on $TMPDIR's file system, for its cached and cold
    // cases both; on the cloning one, for each case.
    static std::map<Film, std::optional<fs::path>> made_here;
    std::optional<fs::path> film;
    if (cloning) {
        film = make_film(folder / "films", film_kind);
    } else {
        if (!made_here.contains(film_kind))
            made_here[film_kind] = make_film(scratch_root() / ("films-" + std::to_string(film_kind)), film_kind);
        film = made_here[film_kind];
    }
    if (!film) {
        state.SkipWithError("the film could not be made");
        return;
    }
    auto app = qb::bench::ServedApp::start(root / "config");
    if (!app) {
        state.SkipWithError("the app could not be started");
        return;
    }
    const std::string path = film->string();
    int n = 0;
    const auto bare_edit = [&] {
        return qb::bench::run_bare({{.argv = {tools().mkvpropedit->string(), path, "--edit", "track:a1", "--set",
                                              "name=" + track_name(n++)}}},
                                   1) == 0;
    };
    // Both ways begin from a film whose headers were edited once (the first
    // edit of an ffmpeg- or mkvmerge-made file may move them).
    (void)bare_edit();

    // The product's edit: scanned afresh (the bare edit changed the file
    // since), a track renamed as the page does it, then Apply, timed.
    bool kept_file = true;
    const auto product_edit = [&](double& seconds) {
        if (!app->call("scan_files", {{"paths", {path}}})) return false;
        // Only the track is edited: the file keeps its name and folder.
        if (!app->call(
                "update_rename",
                {{"path", path}, {"applyRename", false}, {"applyContainerTitle", false}, {"moveToLibrary", false}}))
            return false;
        if (!app->call("update_track_field",
                       {{"path", path}, {"trackIndex", 1}, {"field", "name"}, {"value", track_name(n++)}}))
            return false;
        if (cold) qb::bench::drop_from_page_cache(path);
        const ino_t before = inode_of(path);
        std::vector<nlohmann::json> results;
        const auto start = Clock::now();
        const auto answer = app->call("apply_files", {{"paths", {path}}, {"keepOriginal", false}},
                                      [&](const std::string& name, const nlohmann::json& payload) {
                                          if (name == "apply:file-result") results.push_back(payload);
                                      });
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!answer || results.size() != 1 || results[0].value("ok", false) != true) {
            if (!results.empty()) std::fprintf(stderr, "apply: %s\n", results[0].dump().c_str());
            return false;
        }
        kept_file = kept_file && inode_of(path) == before;
        return true;
    };

    std::vector<double> bare_ms, product_ms, ratios, cold_shares;
    const double load_before = qb::bench::load_average();
    int pair = 0;
    for (auto _ : state) {
        double bare = 0;
        double product = 0;
        bool bare_ok = false;
        bool product_ok = false;
        const auto run_bare_side = [&] {
            if (cold) qb::bench::drop_from_page_cache(path);
            if (cold) cold_shares.push_back(qb::bench::cached_share(path));
            const auto start = Clock::now();
            bare_ok = bare_edit();
            bare = std::chrono::duration<double>(Clock::now() - start).count();
        };
        // Which goes first alternates, so neither always meets the
        // machine's drift first.
        if (pair++ % 2 == 0) {
            run_bare_side();
            product_ok = product_edit(product);
        } else {
            product_ok = product_edit(product);
            run_bare_side();
        }
        if (!bare_ok || !product_ok) {
            state.SkipWithError("an edit failed");
            break;
        }
        bare_ms.push_back(bare * 1e3);
        product_ms.push_back(product * 1e3);
        ratios.push_back(bare > 0 ? product / bare : 0);
    }
    state.SetLabel(file_system_name(folder) + ", " + std::to_string(fs::file_size(*film) >> 20) + " MiB, " +
                   (kept_file ? "in place" : "a new file under its name"));
    qb::bench::report(state, "bare_ms", qb::bench::spread(bare_ms));
    qb::bench::report(state, "product_ms", qb::bench::spread(product_ms));
    qb::bench::report(state, "ratio", qb::bench::spread(ratios));
    if (cold) state.counters["cold_share"] = qb::bench::median(cold_shares);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = qb::bench::load_average();
    app.reset();
    std::error_code ignored;
    if (cloning) fs::remove_all(folder / "films", ignored);
    // The cold case comes last: the film goes then (the disk is shared).
    if (!cloning && cold) {
        fs::remove_all(film->parent_path(), ignored);
        made_here.erase(film_kind);
    }
    xfs.reset();
    fs::remove_all(root, ignored);
}

// cloning_fs: on $TMPDIR's file system (0) or the cloning one (1); film: 2
// GB (0), 8 GB (1) or the episode with fonts (2); cold: in the page cache
// (0) or dropped from it before each edit (1). A quick run leaves out the
// 8 GB film.
void edit_cases(benchmark::internal::Benchmark* b) {
    for (const int cloning : {0, 1}) {
        for (const int film : {TwoGb, EightGb, FontsEpisode}) {
            if (film == EightGb && qb::bench::quick_run()) continue;
            for (const int cold : {0, 1}) b->Args({cloning, film, cold});
        }
    }
}

BENCHMARK(BM_header_edit)
    ->Apply(edit_cases)
    ->ArgNames({"cloning_fs", "film", "cold"})
    ->Iterations(qb::bench::quick_run() && !std::getenv("QB_BENCH_PAIRS") ? 3 : qb::bench::iterations(21))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
