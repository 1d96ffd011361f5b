// How the rest of the app answers while a scan walks a large folder: one page
// scans a folder of N entries (hard links to one small Matroska file) while a
// second page, through the same bridge, changes a setting and edits a track
// of an already scanned file in turn for a while. Prints the answer times of
// both (p50, p99, max; target: p99 under 100 ms), then closes the scanning
// page and prints how long the scan took to end after it went away.
//
//   bench_walk_latency            100,000 entries, 30 s of calls
//   bench_walk_latency --brief    5,000 entries, 2 s of calls (for CI)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native/commands/command_table.h"
#include "tests/fixtures/bridge_harness.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print_times(const char* what, std::vector<double> times) {
    if (times.empty()) return;
    std::ranges::sort(times);
    const auto at = [&](double share) { return times[static_cast<std::size_t>(share * (times.size() - 1))]; };
    std::printf("%-16s %5zu answers: p50 %7.1f ms, p99 %7.1f ms, max %7.1f ms\n", what, times.size(), at(0.5), at(0.99),
                times.back());
}

// Every settings key the page sends, null but the ones given.
json settings_update(const json& changes) {
    json args = json::object();
    for (const char* key :
         {"tmdbApiKey", "metadataProvider", "opensubtitlesApiKey", "preferredLanguage", "theme", "outputFolder",
          "organiseIntoLibrary", "moviesLibraryFolder", "tvLibraryFolder", "keepOriginal", "inspectSubtitlesOnScan",
          "showPosterArtwork", "offlineMode", "notifyQueue", "queueFinishAction"})
        args[key] = nullptr;
    args.update(changes);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    const bool brief = argc > 1 && std::string_view(argv[1]) == "--brief";
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    const std::size_t entries = brief ? 5'000 : 100'000;
    const auto window = brief ? std::chrono::seconds(2) : std::chrono::seconds(30);

    qb::test::TempDir dir;
    const fs::path source = qb::test::text_subtitles_mkv();
    const fs::path single = dir.path() / "Single" / "Film.mkv";
    fs::create_directories(single.parent_path());
    fs::create_hard_link(source, single);
    const fs::path big = dir.path() / "Library";
    // A file takes a limited number of links: a copy of the source for each
    // 10,000 entries.
    fs::path linked;
    for (std::size_t i = 0; i < entries; ++i) {
        if (i % 10'000 == 0) {
            linked = dir.path() / ("source " + std::to_string(i / 10'000) + ".mkv");
            fs::copy_file(source, linked);
        }
        const fs::path folder = big / ("Show " + std::to_string(i / 1000));
        if (i % 1000 == 0) fs::create_directories(folder);
        fs::create_hard_link(linked, folder / ("Episode " + std::to_string(100000 + i) + ".mkv"));
    }

    qb::state::AppState state;
    qb::state::FinishCountdown finish;
    auto bridge = qb::test::BridgeHarness::start(state, finish, qb::commands::command_table(), 0);
    if (!bridge) {
        std::printf("the bridge did not start: %s\n", bridge.error().c_str());
        return 1;
    }
    auto page = (*bridge)->connect();
    auto scanner = (*bridge)->connect();
    if (!page || !scanner) {
        std::printf("no connection\n");
        return 1;
    }
    (*page)->call("scan_files", {{"paths", {single.string()}}});
    if (!(*page)->wait_event("scan:done", std::chrono::seconds(60))) std::printf("the single file's scan hung\n");
    (*page)->forget_events("scan:done");
    const auto tracks = state.files.lock()->at(single.string()).probed.audio_tracks;
    const std::int64_t track = tracks.empty() ? 0 : tracks.front().track_index;

    (*scanner)->send_call("scan_files", {{"paths", {big.string()}}});
    std::vector<double> settings_ms;
    std::vector<double> edit_ms;
    const auto end = Clock::now() + window;
    for (int i = 0; Clock::now() < end; ++i) {
        auto start = Clock::now();
        auto answer = (*page)->call("update_settings", settings_update({{"theme", i % 2 == 0 ? "dark" : "light"}}));
        settings_ms.push_back(ms_since(start));
        if (!answer.ok) std::printf("update_settings: %s\n", answer.err.value_or("").c_str());
        start = Clock::now();
        answer = (*page)->call("update_track_field", {{"path", single.string()},
                                                      {"trackIndex", track},
                                                      {"field", "language"},
                                                      {"value", i % 2 == 0 ? "ger" : "eng"}});
        edit_ms.push_back(ms_since(start));
        if (!answer.ok) std::printf("update_track_field: %s\n", answer.err.value_or("").c_str());
        (*page)->forget_events("scan:file-result");
        (*page)->forget_events("session:destinations");
    }
    const std::size_t scanned = state.files.lock()->size();
    std::printf("%zu entries; %zu in the session after %lld s of calls\n", entries, scanned,
                static_cast<long long>(window.count()));
    print_times("update_settings", settings_ms);
    print_times("update_track_field", edit_ms);

    // The scanning page goes away: its scan should end within a second.
    const auto gone = Clock::now();
    scanner->reset();
    const bool ended = (*page)->wait_event("scan:done", std::chrono::seconds(120)).has_value();
    std::printf("scan %s %.0f ms after its page went away; %zu files left in the session\n",
                ended ? "ended" : "still running", ms_since(gone), state.files.lock()->size());
    return 0;
}
