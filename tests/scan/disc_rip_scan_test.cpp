// The scan of a disc-rip season (chapters measured, Play All recognised,
// episodes named from the folders) and of files whose tools must stop.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/tools/tool_lookup.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"
#include "tests/scan/scan_harness.h"

namespace qb::scan {
namespace {

using nlohmann::json;
using test::place;
using test::results_for;
using test::ScanBridge;
namespace fs = std::filesystem;

// Three 6-second titles with 3 chapters each, and one title that plays them
// all (18 seconds, 9 chapters).
fs::path play_all_clip() {
    const auto episode = test::chapters_mkv().string();
    // A lone "+" makes mkvmerge append the next file to the one before it, chapters included,
    // instead of laying their tracks side by side.
    return test::mkvmerge_fixture("play-all.mkv", {episode, "+", episode, "+", episode});
}

TEST(DiscRipScan, a_play_all_title_is_neither_renamed_nor_filed_and_the_episodes_are_numbered) {
    test::TempDir dir;
    // The titles themselves are called t00 to t03, so the show and the season can be read only
    // from these folders.
    const auto disc = dir / "Show" / "Season 1" / "Disc 1";
    const auto play_all = place(play_all_clip(), disc / "t00.mkv");
    std::vector<std::string> episodes;
    for (int title = 1; title <= 3; ++title)
        episodes.push_back(place(test::chapters_mkv(), disc / ("t0" + std::to_string(title) + ".mkv")));
    // Lies outside the show's folder and is handed to the scan by itself, as the ordinary film to
    // compare with.
    const auto movie = place(test::chapters_mkv(), dir / "Heat (1995).mkv");

    ScanBridge bridge;
    {
        // The braces let the settings go before the scan starts, since planning a destination
        // needs them.
        auto settings = bridge.state.settings.lock();
        settings->organise_into_library = true;
        settings->tv_library_folder = (dir / "TV").string();
        settings->movies_library_folder = (dir / "Movies").string();
    }
    auto events = bridge.scan({(dir / "Show").string(), movie});
    ASSERT_EQ(events.back().name, "scan:done");

    auto files = bridge.state.files.snapshot();
    const auto& whole = files.at(play_all).rename;
    ASSERT_TRUE(whole.disc_rip);
    EXPECT_EQ(whole.disc_rip->role, media::DiscRole::PlayAll) << whole.disc_rip->note;
    // Round brackets make nine entries of 2000 ms; braces would make a list of the two numbers.
    // Three titles of three chapters of 2 seconds give 18 seconds in all.
    EXPECT_EQ(whole.disc_rip->chapters_ms, (std::vector<std::uint64_t>(9, 2000)));
    EXPECT_FALSE(whole.apply_rename);
    EXPECT_FALSE(whole.move_to_library);
    auto final_result = results_for(events, play_all).back();
    EXPECT_EQ(final_result["analyzing"], false);
    // Staying out of the library is what is meant for this title, so no reason is given as it
    // would be for a file that could not be filed.
    EXPECT_TRUE(final_result["library_note"].is_null());
    EXPECT_EQ(final_result["rename"]["disc_rip"]["role"], "play_all");
    // With neither a new name nor a move, the planned path is the file's own.
    EXPECT_EQ(final_result["destination_path"], play_all);

    for (std::size_t i = 0; i < episodes.size(); ++i) {
        const auto& proposal = files.at(episodes[i]).rename;
        ASSERT_TRUE(proposal.disc_rip) << episodes[i];
        EXPECT_EQ(proposal.disc_rip->role, media::DiscRole::Episode);
        // The titles were placed in order, so index 0 is t01.mkv and episode 1. The Play All title
        // t00.mkv sorts before them but takes no number, or t01 would be episode 2.
        EXPECT_EQ(proposal.disc_rip->episode, i + 1);
        EXPECT_EQ(proposal.media_type, "tv");
        EXPECT_EQ(proposal.guessed_query, "Show");
        EXPECT_EQ(proposal.season, 1u);
        EXPECT_EQ(proposal.episode, i + 1);
        EXPECT_TRUE(proposal.move_to_library);
    }

    // An ordinary file is guessed from its name and measures nothing.
    const auto& film = files.at(movie).rename;
    EXPECT_FALSE(film.disc_rip);
    EXPECT_EQ(film.guessed_query, "Heat");
    // Read from the brackets in the file name. It is a hint, as no lookup has confirmed it.
    EXPECT_EQ(film.year_hint, 1995);
    EXPECT_EQ(film.media_type, "movie");
    EXPECT_EQ(film.error,
              "Work Offline is on, so titles are not being looked up \u2014 showing cleaned-up text only, "
              "no verified year.");
    // With nothing to look titles up, the name's own title is picked, and
    // the film is filed under it.
    EXPECT_EQ(results_for(events, movie).back()["library_note"], nullptr);
    EXPECT_EQ(results_for(events, movie).back()["destination_path"],
              (dir / "Movies" / "Heat (1995)" / "Heat (1995).mkv").string());
}

TEST(DiscRipScan, removing_a_file_stops_the_chapter_tool_running_for_it) {
    test::TempDir dir;
    const auto disc = dir / "Show" / "Season 1" / "Disc 1";
    const auto title = place(test::chapters_mkv(), disc / "t01.mkv");
    const auto other = place(test::chapters_mkv(), dir / "Other.mkv");
    const auto started = dir / "ffprobe-started";
    // The marker tells the test that the tool is running. `exec` then makes the sleep the tool's
    // own process, so ending the tool ends the sleep with it.
    test::write_script(dir / "bin" / "ffprobe", "touch '" + started.string() + "'\nexec sleep 30\n");

    ScanBridge bridge;
    // The other tools stay the real ones, so both files are probed as usual and the hold-up comes
    // from the chapter measuring.
    auto tools = tools::tool_paths();
    tools.ffprobe = dir / "bin" / "ffprobe";
    bridge.services.tools = tools;
    auto scan = bridge.client->send_call("scan_files", {{"paths", {title, other}}});
    // The removal has to arrive while the tool runs; sent earlier, it would find no process to
    // stop and the test would show nothing.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(started); }, std::chrono::seconds(20)));
    auto removal = bridge.client->send_call("remove_file", {{"path", title}});
    bridge.until_answered({removal});
    const auto removed_at = std::chrono::steady_clock::now();
    auto after = bridge.until_answered({scan});
    // The tool sleeps for 30 seconds. A scan that ends within 15 seconds of the removal has
    // stopped it and not sat it out.
    EXPECT_LT(std::chrono::steady_clock::now() - removed_at, std::chrono::seconds(15));
    EXPECT_TRUE(results_for(after, title).empty());
    EXPECT_EQ(after.back().name, "scan:done");
    // The file that stays is carried through to its last result, so stopping the tool ended the
    // work on one file and not the scan.
    EXPECT_EQ(results_for(after, other).back()["analyzing"], false);
    EXPECT_FALSE(bridge.state.files.lock()->contains(title));
}

}  // namespace
}  // namespace qb::scan
