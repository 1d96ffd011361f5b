// What the product's header edit of a large film costs against mkvpropedit
// rewriting the same file bare. The film is made in $TMPDIR: a minute of
// noisy 640x360 H.264 with AAC (some 360 MB, its clusters a fraction of a
// second each, as many per minute as a film's), appended by mkvmerge until
// it holds QB_BENCH_EDIT_GB (2 GB by default; a quick run takes one minute
// of it). Each way runs on $TMPDIR's own file system and, when this process
// may make one, on a loop-mounted XFS that clones (mkfs.xfs from xfsprogs,
// and root for the mount). Where the file system can't clone, the product
// edits the file itself behind its undo record; where it can, it edits a
// clone.
//
// Every iteration is a pair, the bare edit and the product's in turns
// (which goes first alternates), each a new track name of the same length.
// Counters: "bare_ms" and "product_ms" (medians of one edit), and "ratio",
// the median of product/bare over the pairs; the goal is 1.1 at most. The
// page cache holds the film after it is made, as it would after a scan.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/figures.h"
#include "bench/quick.h"
#include "core/edits/file_edits.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path scratch_root() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / ("qb-bench-edit-" + std::to_string(::getpid()));
}

// The undo records and the log go to a data folder of the bench's own, never
// the user's.
struct PrivateDataFolder {
    fs::path folder = scratch_root() / "config";
    PrivateDataFolder() { ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }
    ~PrivateDataFolder() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::remove(scratch_root(), ignored);
    }
};
const PrivateDataFolder private_data_folder;

std::uintmax_t film_bytes() {
    if (qb::bench::quick_run()) return 0;
    const char* gb = std::getenv("QB_BENCH_EDIT_GB");
    const double size = gb != nullptr ? std::atof(gb) : 2.0;
    return static_cast<std::uintmax_t>((size > 0 ? size : 2.0) * 1024 * 1024 * 1024);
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

// The bare tool: spawned and waited for, nothing else.
bool run_bare(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The film in `folder`: a minute of clip, appended to itself until it
// holds film_bytes().
std::optional<fs::path> make_film(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path clip = folder / "clip.mkv";
    // clang-format off
    if (!run(*tools().ffmpeg,
             {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=60",
              "-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-vf", "noise=alls=40:allf=t",
              "-c:v", "libx264", "-preset", "ultrafast", "-qp", "16", "-g", "50", "-c:a", "aac",
              "-metadata:s:a:0", "language=eng", clip.string()})) {
        return std::nullopt;
    }
    // clang-format on
    const std::uintmax_t clip_size = fs::file_size(clip);
    const std::uintmax_t copies = std::max<std::uintmax_t>(1, (film_bytes() + clip_size - 1) / clip_size);
    const fs::path film = folder / "Film.mkv";
    std::vector<std::string> args = {"-q", "-o", film.string(), clip.string()};
    for (std::uintmax_t i = 1; i < copies; ++i) args.insert(args.end(), {"+", clip.string()});
    const bool made = run(*tools().mkvmerge, std::move(args));
    fs::remove(clip);
    if (!made) return std::nullopt;
    return film;
}

// A loop-mounted XFS with block sharing, removed at exit; none when this
// process can't make one.
class CloningFileSystem {
public:
    CloningFileSystem(const fs::path& image, const fs::path& point) : m_image(image), m_point(point) {
        fs::create_directories(point);
        const std::uintmax_t size = 3 * std::max<std::uintmax_t>(film_bytes(), 1u << 30) + (std::uintmax_t{512} << 20);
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

// The edit both ways make: the audio track's name, a new one of the same
// length each time.
std::vector<std::string> edit_args(const fs::path& file, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "name=Edited %04d", n % 10000);
    return {tools().mkvpropedit->string(), file.string(), "--edit", "track:a1", "--set", name};
}

double seconds_of(const std::function<bool()>& edit, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = edit();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_header_edit(benchmark::State& state) {
    const bool cloning = state.range(0) == 1;
    const fs::path root = scratch_root() / (cloning ? "xfs" : "here");
    std::optional<CloningFileSystem> xfs;
    fs::path folder = root;
    if (cloning) {
        fs::create_directories(root);
        xfs.emplace(root / "xfs.img", root / "mnt");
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
    const auto film = make_film(folder / "films");
    if (!film) {
        state.SkipWithError("the film could not be made");
        return;
    }
    state.SetLabel(file_system_name(folder) + ", " + std::to_string(fs::file_size(*film) >> 20) + " MiB");
    // Both ways begin from a film whose headers were edited once (the first
    // edit of an ffmpeg- or mkvmerge-made file may move them).
    int n = 0;
    (void)run_bare(edit_args(*film, n++));

    const auto product = [&] {
        const qb::edits::ApplyPlan plan{.args = edit_args(*film, n++), .kind = qb::edits::ApplyKind::HeaderEditInPlace};
        const qb::edits::EditRequest request{.path = film->string(),
                                             .proposal = {.original_filename = film->filename().string()}};
        const auto outcome = qb::edits::apply_file_edits(request, plan);
        if (!outcome.written()) std::fprintf(stderr, "apply failed: %s\n", outcome.message.c_str());
        return outcome.written();
    };
    const auto bare = [&] { return run_bare(edit_args(*film, n++)); };

    std::vector<double> bare_s;
    std::vector<double> product_s;
    std::vector<double> ratios;
    int pair = 0;
    for (auto _ : state) {
        bool bare_ok = false;
        bool product_ok = false;
        double b = 0;
        double p = 0;
        if (pair++ % 2 == 0) {
            b = seconds_of(bare, bare_ok);
            p = seconds_of(product, product_ok);
        } else {
            p = seconds_of(product, product_ok);
            b = seconds_of(bare, bare_ok);
        }
        if (!bare_ok || !product_ok) {
            state.SkipWithError("an edit failed");
            break;
        }
        bare_s.push_back(b);
        product_s.push_back(p);
        ratios.push_back(b > 0 ? p / b : 0);
    }
    state.counters["bare_ms"] = qb::bench::median(bare_s) * 1000;
    state.counters["product_ms"] = qb::bench::median(product_s) * 1000;
    state.counters["ratio"] = qb::bench::median(ratios);
    std::error_code ignored;
    fs::remove_all(folder / "films", ignored);
    xfs.reset();
    fs::remove_all(root, ignored);
}

// cloning_fs: on $TMPDIR's file system (0) or the cloning one (1).
BENCHMARK(BM_header_edit)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"cloning_fs"})
    ->Iterations(qb::bench::quick_run() ? 5 : 21)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
