// Resident memory across rescans of the same files: a scan of N generated
// files (hard links to one Matroska file with audio and text subtitles, whose
// contents the scan reads), then R rescans of the same paths, each through
// run_scan with every event written out as the bridge would. Prints the
// resident size after each step and the last rescan against the first scan;
// a rescan replaces every entry, so memory should stay level (within 5%).
//
//   bench_rescan_memory            1,000 files, 10 rescans (a few minutes)
//   bench_rescan_memory --brief    100 files, 3 rescans (seconds; for CI)

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native/scan/scan_pipeline.h"
#include "desktop/native/shell/events.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const bool brief = argc > 1 && std::string_view(argv[1]) == "--brief";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    const int files = brief ? 100 : 1000;
    const int rescans = brief ? 3 : 10;

    qb::test::TempDir dir;
    const fs::path source = qb::test::text_subtitles_mkv();
    for (int i = 0; i < files; ++i) {
        const fs::path folder = dir.path() / ("Show " + std::to_string(i % 20));
        fs::create_directories(folder);
        fs::create_hard_link(source, folder / ("Episode " + std::to_string(1000 + i) + ".mkv"));
    }
    const std::vector<std::string> dropped{dir.path().string()};
    // The bridge writes every event out once per connection.
    std::size_t event_bytes = 0;
    qb::shell::set_event_sink(
        [&event_bytes](std::string_view, const nlohmann::json& payload) { event_bytes += payload.dump().size(); });

    qb::state::AppState state;
    std::printf("files %d, rescans %d\n", files, rescans);
    std::printf("idle       %8.1f MB\n", resident_mb());
    qb::scan::run_scan(state, dropped);
    const double first = resident_mb();
    std::printf("scan       %8.1f MB\n", first);
    double last = first;
    for (int i = 1; i <= rescans; ++i) {
        qb::scan::run_scan(state, dropped);
        last = resident_mb();
        std::printf("rescan %-3d %8.1f MB\n", i, last);
    }
    qb::shell::set_event_sink({});
    const double growth = (last - first) / first * 100.0;
    std::printf("last rescan against the first scan: %+.1f%% (%s the 5%% bound); session %zu files, %zu event bytes\n",
                growth, growth <= 5.0 ? "within" : "beyond", state.files.lock()->size(), event_bytes);
    return 0;
}
