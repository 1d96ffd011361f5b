// What editing a large file's headers costs now that the tool edits a clone
// or copy that then replaces the file, next to mkvpropedit rewriting the file
// itself as before. The file is a short clip carrying large attachments
// (QB_BENCH_EDIT_GB in all, 2 GB by default), made with mkvmerge in $TMPDIR. Each
// way runs on $TMPDIR's own file system and, when this process may make
// one, on a loop-mounted XFS that clones (mkfs.xfs from xfsprogs, and root
// for the mount). The "seconds" counter is one edit's time. The page cache holds the file after it is
// made, so the copy's reads come from memory: on a cold cache a copy costs
// more.

#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/edits/file_edits.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/media_fixtures.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch_root() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / ("qb-bench-edit-" + std::to_string(::getpid()));
}

std::uintmax_t attachment_bytes() {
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

// The large file in `folder`: the ffmpeg-muxed clip with attachments of
// attachment_bytes() bytes in all (mkvmerge takes at most about 2 GB per
// attachment, so 1 GB each).
std::optional<fs::path> make_large_file(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path film = folder / "Film.mkv";
    std::vector<std::string> args = {"-q", "-o", film.string()};
    std::vector<fs::path> blobs;
    constexpr std::uintmax_t part = std::uintmax_t{1} << 30;
    for (std::uintmax_t left = attachment_bytes(); left > 0; left -= std::min(left, part)) {
        blobs.push_back(folder / ("blob-" + std::to_string(blobs.size()) + ".bin"));
        if (!run("/usr/bin/truncate", {"-s", std::to_string(std::min(left, part)), blobs.back().string()})) {
            return std::nullopt;
        }
        args.insert(args.end(),
                    {"--attachment-mime-type", "application/octet-stream", "--attach-file", blobs.back().string()});
    }
    args.push_back(qb::test::ffmpeg_tagged_mkv().string());
    const bool made = run(*tools().mkvmerge, std::move(args));
    for (const auto& blob : blobs) fs::remove(blob);
    if (!made) return std::nullopt;
    return film;
}

// A loop-mounted XFS with block sharing, removed at exit; none when this
// process can't make one.
class CloningFileSystem {
public:
    CloningFileSystem(const fs::path& image, const fs::path& point) : m_image(image), m_point(point) {
        fs::create_directories(point);
        const std::uintmax_t size = 3 * attachment_bytes() + (std::uintmax_t{512} << 20);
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

// The edit both ways make: the first audio track's name, a new one each time.
std::vector<std::string> edit_args(const fs::path& file, int n) {
    return {tools().mkvpropedit->string(),     file.string(), "--edit", "track:a1", "--set",
            "name=Edited " + std::to_string(n)};
}

void BM_header_edit(benchmark::State& state) {
    const bool cloning = state.range(0) == 1;
    const bool new_way = state.range(1) == 1;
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
    const auto film = make_large_file(folder / "films");
    if (!film) {
        state.SkipWithError("the large file could not be made");
        return;
    }
    state.SetLabel(file_system_name(folder) + ", " + std::to_string(fs::file_size(*film) >> 20) + " MiB");
    int n = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool ok = false;
        if (new_way) {
            const qb::edits::ApplyPlan plan{.args = edit_args(*film, ++n),
                                            .kind = qb::edits::ApplyKind::HeaderEditInPlace};
            const qb::edits::EditRequest request{.path = film->string(),
                                                 .proposal = {.original_filename = film->filename().string()}};
            const auto outcome = qb::edits::apply_file_edits(request, plan);
            ok = outcome.ok;
            if (!ok) std::fprintf(stderr, "apply failed: %s\n", outcome.message.c_str());
        } else {
            auto args = edit_args(*film, ++n);
            const fs::path program = args.front();
            args.erase(args.begin());
            ok = run(program, std::move(args));
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("the edit failed");
            break;
        }
    }
    state.counters["seconds"] = n > 0 ? total / n : 0;
    std::error_code ignored;
    fs::remove_all(folder / "films", ignored);
    xfs.reset();
    fs::remove_all(root, ignored);
}

// cloning_fs: on $TMPDIR's file system (0) or the cloning one (1);
// new_way: mkvpropedit on the file itself (0) or the edit of a clone or copy
// that replaces it (1).
BENCHMARK(BM_header_edit)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"cloning_fs", "new_way"})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
