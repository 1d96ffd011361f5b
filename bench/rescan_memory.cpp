// Resident memory across rescans of the same files: a scan of N generated
// files (hard links to one Matroska file with audio and text subtitles, whose
// contents the scan reads), then R rescans of the same paths. Each step is a
// "scan_files" call through the command dispatcher, as the page makes it, so
// it runs on one of the dispatcher's pool threads, and every event is written
// out as the bridge would. Prints after each step the resident size, the heap
// the program holds in use and the free heap the allocator keeps, and at the
// end the last rescan against the first scan: a rescan replaces every entry,
// so memory should stay level (within 5%).
//
//   bench_rescan_memory                      1,000 files, 10 rescans (about
//                                            40 minutes on a busy machine)
//   bench_rescan_memory --brief              6 files, 3 rescans
//   bench_rescan_memory FILES RESCANS        any other size
//   ... --uncapped                           the allocator's arenas left
//                                            uncapped (the program caps them)
//
// Measured on a busy 8-processor machine, 50 files and 6 rescans (resident MB):
//   uncapped    scan 19.5, rescans 20.1 20.5 20.9 21.4 21.7 22.0: +12.5%
//   two arenas  scan 19.1, rescans 19.1 19.3 19.3 19.3 19.4 19.4:  +1.6%
// Uncapped, each rescan ran on another pool thread, in another arena, and
// the free heap the allocator kept grew with it (1.6 to 4.3 MB) while the
// heap in use stayed at 1.1 to 1.2 MB (the small rise is the per-thread
// caches of pool threads not used before).
//
// At 1,000 files the two arenas were not enough: a rescan builds its
// results while the entries it replaces are still held, and the pages left
// free afterwards stayed resident. Measured on a shared 15-processor machine
// under other builds (load 20 to 25), 1,000 files and 10 rescans (resident
// MB, the heap in use 17.2 to 18.2 MB throughout):
//   kept        scan 42.2, rescans 44.5 46.3 49.4 49.7 49.7 49.8 50.0 50.3
//               51.6 51.6: +22.4% (free heap kept 6.3 to 15.2 MB)
//   given back  scan 37.9, rescans 38.5 38.1 38.1 38.4 38.6 38.6 38.2 38.2
//   at its end  38.3 38.3:  +1.0% (free heap kept 1.7 to 6.1 MB)

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/system_info.h"
#include "desktop/native/commands/command_table.h"
#include "desktop/native/dispatch/dispatcher.h"
#include "desktop/native/shell/events.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/recording_reply.h"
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

double mb(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// One line: the step, resident size, heap in use, free heap kept.
double report(const char* step, int number) {
    const double resident = resident_mb();
    const struct mallinfo2 heap = ::mallinfo2();
    std::string label = step;
    if (number > 0) label += " " + std::to_string(number);
    std::printf("%-10s %8.1f MB resident  %8.2f MB heap in use  %8.2f MB free heap kept\n", label.c_str(), resident,
                mb(heap.uordblks + heap.hblkhd), mb(heap.fordblks));
    return resident;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto uncapped = std::erase(args, "--uncapped") > 0;
    int files = 1000;
    int rescans = 10;
    if (!args.empty() && args[0] == "--brief") {
        files = 6;
        rescans = 3;
    } else if (args.size() > 1) {
        files = std::atoi(std::string(args[0]).c_str());
        rescans = std::atoi(std::string(args[1]).c_str());
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    // As the program's start-up does, before any thread is started.
    if (!uncapped) qb::platform::limit_allocator_arenas();

    qb::test::TempDir dir;
    const fs::path source = qb::test::text_subtitles_mkv();
    for (int i = 0; i < files; ++i) {
        const fs::path folder = dir.path() / ("Show " + std::to_string(i % 20));
        fs::create_directories(folder);
        fs::create_hard_link(source, folder / ("Episode " + std::to_string(1000 + i) + ".mkv"));
    }
    const nlohmann::json scan_args{{"paths", nlohmann::json::array({dir.path().string()})}};
    // The bridge writes every event out once per connection.
    std::size_t event_bytes = 0;
    qb::shell::set_event_sink(
        [&event_bytes](std::string_view, const nlohmann::json& payload) { event_bytes += payload.dump().size(); });

    qb::state::AppState state;
    qb::state::FinishCountdown finish;
    qb::dispatch::Dispatcher dispatcher(state, finish, qb::commands::command_table());
    const auto scan = [&] {
        auto reply = std::make_shared<qb::test::RecordingReply>();
        dispatcher.handle_call({"scan_files", scan_args, reply});
        if (!reply->wait(std::chrono::hours(24)) || !reply->wait()->ok) {
            std::fprintf(stderr, "the scan was not answered\n");
            std::exit(1);
        }
    };

    std::printf("files %d, rescans %d, allocator arenas %s\n", files, rescans,
                uncapped ? "uncapped" : std::to_string(qb::platform::allocator_arena_limit).c_str());
    report("idle", 0);
    scan();
    const double first = report("scan", 0);
    double last = first;
    for (int i = 1; i <= rescans; ++i) {
        scan();
        last = report("rescan", i);
    }
    qb::shell::set_event_sink({});
    const double growth = (last - first) / first * 100.0;
    std::printf("last rescan against the first scan: %+.1f%% (%s the 5%% bound); session %zu files, %zu event bytes\n",
                growth, growth <= 5.0 ? "within" : "beyond", state.files.lock()->size(), event_bytes);
    return 0;
}
