// The scan through the bridge, on generated files: the events each file
// gets, the session it leaves, and scans that overlap, lose files or fault.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "core/media/media_probe.h"
#include "core/media/track_view.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/scan/scan_harness.h"

namespace qb::scan {
namespace {

using nlohmann::json;
using test::place;
using test::results_for;
using test::ScanBridge;
using test::SeenEvent;

namespace fs = std::filesystem;

// A gate a test opens to let a blocked probe go on.
class Gate {
public:
    // Called from the probe, on the scan's side. It first reports that the probe has arrived, then
    // sleeps. Waiting gives up the mutex, without which `open` could not get in to set its flag.
    void wait_open() {
        std::unique_lock lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Called from the test before it acts on the blocked scan. The limit turns a probe that does
    // not come into a failure instead of a hang.
    void wait_reached() {
        std::unique_lock lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_reached; }));
    }
    // The gate stays open for good, so a probe that gets here later passes without waiting.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    // One condition serves both flags. A waiter may be woken by the other flag's change, so both
    // waits check their own flag again, and both changes wake all waiters.
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

// Comparing whole sets finds a field too many as well as one missing, whatever their order.
std::set<std::string> keys_of(const json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

const std::set<std::string> placeholder_keys = {"analyzing", "path", "type"};
// `rename` and `destination_path` are there from this stage on but still null, so a reader of the
// event finds the field before it has a value.
const std::set<std::string> probed_keys = {"analyzing", "container", "destination_path", "duration_ms",
                                           "path",      "rename",    "tracks",           "type"};
// Adds `library_note`, which may be null, once there is a proposal to plan a destination from.
const std::set<std::string> grown_keys = {"analyzing", "container", "destination_path", "duration_ms", "library_note",
                                          "path",      "rename",    "tracks",           "type"};
// The last result also lists the subtitle files beside the video.
const std::set<std::string> final_keys = {"analyzing", "container", "destination_path", "duration_ms", "library_note",
                                          "path",      "rename",    "side_files",       "tracks",      "type"};

// The four results of a file that scans without trouble.
void expect_full_sequence(const std::vector<json>& results, const std::string& path) {
    // The results are indexed up to 3 below, so a wrong count has to end the check here.
    ASSERT_EQ(results.size(), 4u) << path;
    EXPECT_EQ(keys_of(results[0]), placeholder_keys);
    EXPECT_EQ(results[0]["analyzing"], true);
    EXPECT_EQ(keys_of(results[1]), probed_keys);
    EXPECT_EQ(results[1]["analyzing"], true);
    EXPECT_TRUE(results[1]["rename"].is_null());
    EXPECT_TRUE(results[1]["destination_path"].is_null());
    EXPECT_EQ(keys_of(results[2]), grown_keys);
    EXPECT_EQ(results[2]["analyzing"], true);
    EXPECT_TRUE(results[2]["rename"].is_object());
    EXPECT_TRUE(results[2]["destination_path"].is_string());
    // Proposing a name leaves the tracks alone; they change with the last result, when they have
    // been analysed.
    EXPECT_EQ(results[2]["tracks"], results[1]["tracks"]);
    EXPECT_EQ(keys_of(results[3]), final_keys);
    EXPECT_EQ(results[3]["analyzing"], false);
    for (const auto& track : results[1]["tracks"]) EXPECT_EQ(track["scanning"], true);
    // A finished track has no `scanning` field at all, rather than one that is false.
    for (const auto& track : results[3]["tracks"]) EXPECT_FALSE(track.contains("scanning")) << track.dump();
}

TEST(ScanThroughBridge, a_mixed_drop_streams_every_file_and_ends_with_scan_done) {
    test::TempDir dir;
    const auto movie = place(test::text_subtitles_mkv(), dir / "Heat (1995).mkv");
    const auto first = place(test::ffmpeg_tagged_mkv(), dir / "Show" / "Show S01E01.mkv");
    const auto second = place(test::ffmpeg_tagged_mkv(), dir / "Show" / "Show S01E02.mkv");
    // A real video under a picture's name, inside the dropped folder. It gets no result and is not
    // listed as skipped either, unlike a file the user dropped directly.
    place(test::text_subtitles_mkv(), dir / "Show" / "cover.jpg");
    // The name looks like a video, so the file is announced like the others and fails only when it
    // is probed.
    const auto damaged = place(test::garbage_mkv(), dir / "Damaged.mkv");
    const auto notes = place(test::text_fixture("notes.txt", "not a video"), dir / "notes.txt");
    const auto missing = (dir / "gone.txt").string();

    ScanBridge bridge;
    std::atomic<int> running = 0, peak = 0;
    bridge.services.workers = 2;
    // Wraps the real probe to record how many run at once. The counters are atomic because two
    // workers may be in here together.
    bridge.services.probe = [&](const std::string& path, const tools::ToolPaths& tools) {
        const int now = ++running;
        int seen = peak.load();
        // Raises the peak to `now` unless it is already as high. When another worker changes it in
        // between, the failed exchange loads the new value into `seen` and the test is made again:
        // with `now` 2 and a peak of 1 it stores 2, with a peak of 2 it stops.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        auto result = media::probe_media_file(path, tools);
        --running;
        return result;
    };
    auto events = bridge.scan({movie, (dir / "Show").string(), damaged, notes, missing});

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "scan:done");
    EXPECT_EQ(events.back().payload,
              (json{{"skipped", {notes, missing}},
                    {"skipped_reasons",
                     {{{"path", notes}, {"reason", "not a video"}}, {{"path", missing}, {"reason", "missing"}}}}}));
    EXPECT_EQ(std::ranges::count(events, std::string("scan:done"), &SeenEvent::name), 1);
    // An upper limit, not an exact figure: the probes may be so quick that two of them do not
    // overlap.
    EXPECT_LE(peak.load(), 2);

    // Every placeholder goes out before any probe result.
    std::size_t placeholders = 0;
    for (const auto& event : events) {
        // Counting stops at the first result that is no placeholder. The four expected are the
        // movie, the two episodes and the damaged file; a probe result sent too early would make
        // the count fall short.
        if (event.name != "scan:file-result") continue;
        if (keys_of(event.payload) != placeholder_keys) break;
        ++placeholders;
    }
    EXPECT_EQ(placeholders, 4u);
    // The files are announced in the order of the drop.
    EXPECT_EQ(events[0].payload["path"], movie);

    for (const auto& path : {movie, first, second}) expect_full_sequence(results_for(events, path), path);
    auto broken = results_for(events, damaged);
    // The placeholder and then the error: a file that cannot be probed has no stages in between.
    ASSERT_EQ(broken.size(), 2u);
    EXPECT_EQ(keys_of(broken[1]), (std::set<std::string>{"analyzing", "error", "path", "type"}));
    EXPECT_EQ(broken[1]["analyzing"], false);
    EXPECT_FALSE(broken[1]["error"].get<std::string>().empty());

    // The final views are the stored plans; the movie lists its 3 audio and
    // 7 subtitle tracks.
    auto files = bridge.state.files.snapshot();
    // The damaged file keeps its entry, so its error can still be shown. The skipped paths have
    // none.
    EXPECT_EQ(files.size(), 4u);
    for (const auto& path : {movie, first, second}) {
        const auto& entry = files.at(path);
        EXPECT_FALSE(entry.still_scanning);
        EXPECT_FALSE(entry.scan_error);
        json views = json::array();
        // Builds the views again from the stored plan. What the page was last sent and what the
        // session will work from must be the same.
        for (const auto& analysis : entry.tracks) views.push_back(media::track_view(analysis));
        EXPECT_EQ(results_for(events, path).back()["tracks"], views);
    }
    EXPECT_EQ(files.at(movie).tracks.size(), 10u);

    // The last stage classified the movie's tracks: one main audio track, and
    // the SDH subtitle track read and judged as SDH.
    const auto& movie_probe = files.at(movie).probed;
    EXPECT_EQ(std::ranges::count_if(movie_probe.audio_tracks, [](const auto& t) { return t.chosen_as_main; }), 1);
    auto sdh = std::ranges::find_if(movie_probe.subtitle_tracks, [](const auto& t) { return t.name == "English SDH"; });
    // Guards the lines below, which would otherwise read past the end of the list.
    ASSERT_NE(sdh, movie_probe.subtitle_tracks.end());
    EXPECT_EQ(sdh->kind, media::SubtitleKind::Sdh);
    EXPECT_FALSE(sdh->evidence.empty());
    EXPECT_EQ(results_for(events, movie)[1]["container"], files.at(movie).probed.container);

    // A file whose probe failed is no longer scanning; its entry holds why.
    const auto& failed = files.at(damaged);
    EXPECT_FALSE(failed.still_scanning);
    EXPECT_EQ(failed.scan_error, broken[1]["error"].get<std::string>());
    // The marks that tell one scan of a file from a later one are cleared when the scan ends, for
    // the failed file too.
    EXPECT_TRUE(bridge.state.scan_generations.lock()->empty());

    auto log = test::log_messages(*log::diagnostics_log_path());
    EXPECT_TRUE(std::ranges::any_of(log, [](const std::string& line) {
        // The log shortens the folder to an ellipsis, so the temporary folder's name need not be
        // known here.
        return line.starts_with("ERROR scan: probing \u2026/Damaged.mkv failed: ");
    }));
}

TEST(ScanThroughBridge, an_empty_drop_and_a_folder_without_videos_end_at_once) {
    test::TempDir dir;
    fs::create_directories(dir / "empty");
    const auto notes = place(test::text_fixture("notes.txt", "not a video"), dir / "notes.txt");
    ScanBridge bridge;
    // Without paths there is nothing to announce, but the caller still waits for the closing event
    // and must get it.
    auto events = bridge.scan({});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "scan:done");
    // Both fields are empty lists, not missing or null, so they can be looped over as they are.
    EXPECT_EQ(events[0].payload, (json{{"skipped", json::array()}, {"skipped_reasons", json::array()}}));

    const std::string empty = (dir / "empty").string();
    // A folder without videos is reported by its own path, with a reason that differs from that of
    // a file of the wrong kind.
    events = bridge.scan({empty, notes});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload,
              (json{{"skipped", {empty, notes}},
                    {"skipped_reasons",
                     {{{"path", empty}, {"reason", "empty folder"}}, {{"path", notes}, {"reason", "not a video"}}}}}));
    // Each one named in the log with its reason.
    const auto log = log::diagnostics_log_path();
    ASSERT_TRUE(log);
    const std::string text = test::read_file(*log);
    // The three bytes are the UTF-8 form of the long dash. Unlike the failed probe's message, this
    // one holds the full path.
    EXPECT_NE(text.find("scan: skipped " + empty + " \xE2\x80\x94 empty folder"), std::string::npos) << text;
    EXPECT_NE(text.find("scan: skipped " + notes + " \xE2\x80\x94 not a video"), std::string::npos) << text;
}

TEST(ScanThroughBridge, a_rescan_during_the_probe_supersedes_the_first_scan) {
    test::TempDir dir;
    const auto movie = place(test::ffmpeg_tagged_mkv(), dir / "Movie.mkv");
    const auto other = place(test::ffmpeg_tagged_mkv(), dir / "Other.mkv");
    ScanBridge bridge;
    Gate gate;
    std::atomic<int> movie_probes = 0;
    bridge.services.probe = [&](const std::string& path, const tools::ToolPaths& tools) {
        // The count goes up after the comparison, so the movie's first probe stops at the gate and
        // the one from the rescan passes. The other file is neither held nor counted.
        if (path == movie && movie_probes++ == 0) gate.wait_open();
        return media::probe_media_file(path, tools);
    };
    auto first = bridge.client->send_call("scan_files", {{"paths", {movie, other}}});
    // Without this wait the second scan might be the first to reach the probe and be the one held.
    gate.wait_reached();
    auto second = bridge.client->send_call("scan_files", {{"paths", {movie}}});
    // The second scan finishes the movie while the first one still waits.
    std::vector<SeenEvent> events;
    // Reads the frames one by one because the first scan is still held. Events carry no id, so the
    // first frame with one is an answer, and it must be the second scan's.
    for (;;) {
        auto frame = bridge.client->next_frame(std::chrono::seconds(30));
        ASSERT_TRUE(frame);
        auto message = frame->json();
        if (message.contains("id")) {
            EXPECT_EQ(message["id"], second);
            break;
        }
        events.push_back({message["event"], message["payload"]});
    }
    // Opened only now that the second scan is done. The first scan's probe then comes back with a
    // result that is out of date and must be dropped.
    gate.open();
    auto after = bridge.until_answered({first});

    EXPECT_TRUE(results_for(after, movie).empty()) << "the first scan sent more for the movie";
    EXPECT_EQ(after.back().name, "scan:done");
    EXPECT_EQ(results_for(after, other).back()["analyzing"], false);
    auto movie_results = results_for(events, movie);
    ASSERT_FALSE(movie_results.empty());
    EXPECT_EQ(movie_results.back()["analyzing"], false);
    // One final result in all. A second one would mean that the superseded scan had also finished
    // the movie.
    EXPECT_EQ(std::ranges::count_if(movie_results, [](const json& r) { return r["analyzing"] == false; }), 1);
    auto files = bridge.state.files.snapshot();
    EXPECT_FALSE(files.at(movie).still_scanning);
    EXPECT_EQ(files.at(movie).tracks.size(), 4u);
}

TEST(ScanThroughBridge, removing_a_file_mid_scan_drops_its_results_and_clearing_empties_the_session) {
    test::TempDir dir;
    const auto movie = place(test::ffmpeg_tagged_mkv(), dir / "Movie.mkv");
    const auto other = place(test::ffmpeg_tagged_mkv(), dir / "Other.mkv");
    ScanBridge bridge;
    Gate gate;
    bridge.services.probe = [&](const std::string& path, const tools::ToolPaths& tools) {
        // Holds the movie in its probe until the removal has been answered, so that the probe's
        // result arrives for a file no longer in the session.
        if (path == movie) gate.wait_open();
        return media::probe_media_file(path, tools);
    };
    auto scan = bridge.client->send_call("scan_files", {{"paths", {movie, other}}});
    gate.wait_reached();
    auto removal = bridge.client->send_call("remove_file", {{"path", movie}});
    auto before = bridge.until_answered({removal});
    gate.open();
    auto after = bridge.until_answered({scan});
    EXPECT_TRUE(results_for(after, movie).empty());
    EXPECT_EQ(after.back().name, "scan:done");
    EXPECT_FALSE(bridge.state.files.lock()->contains(movie));
    // The other file was scanned to its end, so the removal took one file out of the scan and did
    // not stop it.
    EXPECT_EQ(bridge.state.files.lock()->at(other).still_scanning, false);

    // Clearing: listed paths go from every map, others stay; a path never
    // scanned, a repeated one or one that differs only in case changes nothing.
    bridge.state.compress.lock()->encode_enabled[other] = true;
    auto third = place(test::ffmpeg_tagged_mkv(), dir / "Third.mkv");
    // Now the session holds two files, the third and the other one, which gives the counts below
    // their start.
    bridge.scan({third});
    auto upper = other;
    // `toupper` is defined for values of an unsigned char, so the letters are taken as such; a
    // plain char may be negative.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    auto id = bridge.client->send_call("clear_files", {{"paths", {upper}}});
    bridge.until_answered({id});
    EXPECT_EQ(bridge.state.files.lock()->size(), 2u);
    // Takes the count from 2 to 1: the repeated path is removed once and the path that was never
    // scanned is passed over without an error.
    id = bridge.client->send_call("clear_files", {{"paths", {other, other, (dir / "never.mkv").string()}}});
    bridge.until_answered({id});
    EXPECT_EQ(bridge.state.files.lock()->size(), 1u);
    EXPECT_TRUE(bridge.state.files.lock()->contains(third));
    // The switch for encoding goes with the file. Left behind, it would apply again if the same
    // path were scanned later.
    EXPECT_FALSE(bridge.state.compress.lock()->encode_enabled.contains(other));
    // An empty list means no files, not all of them.
    id = bridge.client->send_call("clear_files", {{"paths", json::array()}});
    bridge.until_answered({id});
    EXPECT_EQ(bridge.state.files.lock()->size(), 1u);
}

TEST(ScanThroughBridge, a_fault_while_scanning_one_file_ends_that_file_and_the_others_finish) {
    test::TempDir dir;
    const auto movie = place(test::ffmpeg_tagged_mkv(), dir / "Movie.mkv");
    const auto faulty = place(test::ffmpeg_tagged_mkv(), dir / "Faulty.mkv");
    const auto other = place(test::ffmpeg_tagged_mkv(), dir / "Other.mkv");
    ScanBridge bridge;
    bridge.services.probe = [&](const std::string& path, const tools::ToolPaths& tools) {
        // An exception, where an ordinary failed probe returns an error. It must be caught for
        // this one file, or it would take the rest of the scan with it.
        if (path == faulty) throw std::runtime_error("index out of range");
        return media::probe_media_file(path, tools);
    };
    auto events = bridge.scan({movie, faulty, other});
    EXPECT_EQ(events.back().name, "scan:done");
    for (const auto& path : {movie, other}) expect_full_sequence(results_for(events, path), path);
    auto failed = results_for(events, faulty);
    ASSERT_EQ(failed.size(), 2u);
    const std::string text =
        "QuillBarrow couldn't finish scanning this file \u2014 an internal fault stopped it (index out of range). "
        "Scan it again.";
    // The message carries the exception's own text in brackets. The same sentence is checked in
    // the session entry below, so the page and the state tell the same story.
    EXPECT_EQ(failed[1], media::file_error_view(faulty, text));
    auto entry = bridge.state.files.lock()->at(faulty);
    EXPECT_FALSE(entry.still_scanning);
    EXPECT_EQ(entry.scan_error, text);
    EXPECT_TRUE(bridge.state.scan_generations.lock()->empty());
}

// A file moves on as soon as its own probe is in: while the batch's
// slowest probe still runs, another file's subtitles are already taken out
// for reading. The slow probe is a stand-in mkvmerge that waits until the
// stand-in mkvextract has run (or gives up after a minute and says so);
// only the disc-rip analysis, and so every proposal, waits for the whole
// batch, and each file's results keep their order.
TEST(ScanThroughBridge, a_file_is_read_while_the_slowest_probe_of_its_batch_still_runs) {
    test::TempDir dir;
    const auto slow = place(test::ffmpeg_tagged_mkv(), dir / "Slow.mkv");
    const auto movie = place(test::text_subtitles_mkv(), dir / "Heat (1995).mkv");
    auto tools = tools::tool_paths();
    QB_REQUIRE(tools.mkvmerge && tools.mkvextract, "MKVToolNix is needed");
    const auto extracted = dir / "extracted";
    const auto verdict = dir / "slow-probe";
    // Makes a wrapper that runs the given lines and then becomes the real tool with the same
    // arguments, so the scan gets genuine output.
    const auto script = [&](const std::string& name, const std::string& body, const fs::path& real) {
        const auto path = dir / "tools" / name;
        test::write_file(path, "#!/bin/sh\n" + body + "exec '" + real.string() + "' \"$@\"\n");
        // The shell script has to be executable to be started as a tool.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    // The real path is read for the wrapper before the result replaces it, so the wrapper calls
    // the real mkvextract and not itself.
    tools.mkvextract = script("mkvextract", "touch '" + extracted.string() + "'\n", *tools.mkvextract);
    // Calls that do not name Slow.mkv go straight to the real tool. For Slow.mkv it looks for the
    // marker up to 600 times, 0.1 seconds apart, which is the minute mentioned above.
    tools.mkvmerge = script("mkvmerge",
                            "case \"$*\" in *Slow.mkv*)\n"
                            "  i=0; while [ ! -e '" +
                                extracted.string() +
                                "' ] && [ $i -lt 600 ]; do\n"
                                "    sleep 0.1; i=$((i+1)); done\n"
                                "  if [ -e '" +
                                extracted.string() + "' ]; then echo read-first > '" + verdict.string() +
                                "'; else echo gave-up > '" + verdict.string() +
                                "'; fi;;\n"
                                "esac\n",
                            *tools.mkvmerge);
    ScanBridge bridge;
    bridge.services.tools = tools;
    // Two are needed: while the slow probe keeps one worker busy, the other has to be free to read
    // the movie.
    bridge.services.workers = 2;
    auto events = bridge.scan({slow, movie});

    // The wrapper wrote this itself at the moment it stopped waiting, so the order is proved
    // without measuring any time here.
    EXPECT_EQ(test::read_file(verdict), "read-first\n");
    for (const auto& path : {slow, movie}) expect_full_sequence(results_for(events, path), path);
    // Where each file's results stand among all events.
    const auto positions = [&](const std::string& path) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].name == "scan:file-result" && events[i].payload.value("path", "") == path) found.push_back(i);
        }
        return found;
    };
    // Index 1 is a file's probe result and index 2 its proposal. If the probe results stand at 2
    // and 7, the earlier of the two proposals must come at 8 or later.
    const auto at_slow = positions(slow);
    const auto at_movie = positions(movie);
    ASSERT_EQ(at_slow.size(), 4u);
    ASSERT_EQ(at_movie.size(), 4u);
    // The proposals follow the analysis of the whole batch.
    EXPECT_GT(std::min(at_slow[2], at_movie[2]), std::max(at_slow[1], at_movie[1]));
    EXPECT_EQ(bridge.state.files.lock()->at(movie).tracks.size(), 10u);
    EXPECT_TRUE(bridge.state.scan_generations.lock()->empty());
}

// A scan whose caller went away takes every file it announced out of the
// session again: one removal result per file (with no other result after
// it), whatever stage the file had reached, and "scan:done" last. Enough
// files that the end takes several holds of the session.
TEST(ScanThroughBridge, a_stopped_scan_removes_each_announced_file_once_then_ends) {
    test::TempDir dir;
    std::vector<std::string> videos;
    // Twelve folders of a hundred files: number 250 becomes "Show 2/Episode 250.mkv".
    for (int i = 0; i < 1200; ++i) {
        const auto path = dir / ("Show " + std::to_string(i / 100)) / ("Episode " + std::to_string(i) + ".mkv");
        // Empty files will do, as the probe below does not read them; the name is enough for the
        // folder search to pick them up.
        test::write_file(path, "");
        videos.push_back(path.string());
    }
    ScanBridge bridge;
    // A file of an earlier scan, not in the folder: it stays.
    const std::string earlier = (dir / "Earlier.mkv").string();
    bridge.state.files.lock()->emplace(earlier, session::placeholder_session_file(earlier));
    // One flag in two places: the scan watches it through its services and the probe below raises
    // it, so the stop falls at a known point.
    const auto stop = support::Cancel::flag();
    bridge.services.stop = stop;
    // With a single worker the probes come one after another. With more, others could be under way
    // when the flag is raised and the counts below would vary.
    bridge.services.workers = 1;
    std::atomic<int> probes = 0;
    bridge.services.probe = [&](const std::string& path,
                                const tools::ToolPaths&) -> std::expected<media::ProbedFile, std::string> {
        // The first probe finds the file; the second is where the caller
        // goes away.
        if (probes++ == 0) return media::ProbedFile{.path = path, .container = "matroska"};
        // The flag goes up before the probe returns, so its error is taken as part of the stop:
        // this file gets the removal result like the rest and not a failed probe of its own.
        stop.request();
        return std::unexpected("stopped");
    };
    auto events = bridge.scan({dir.path().string()});
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "scan:done");
    EXPECT_EQ(std::ranges::count(events, std::string("scan:done"), &SeenEvent::name), 1);
    const auto removal = [](const std::string& path) {
        return nlohmann::json(media::file_error_view(path, stopped_scan_text()));
    };
    std::size_t probed = 0;
    for (const auto& path : videos) {
        const auto results = results_for(events, path);
        // The placeholder and the removal are the least a file can have, since the stop comes
        // after the whole folder was announced.
        ASSERT_GE(results.size(), 2u) << path;
        EXPECT_EQ(results.front()["analyzing"], true) << path;
        EXPECT_EQ(results.back(), removal(path));
        EXPECT_EQ(std::ranges::count(results, removal(path)), 1) << path;
        // The file whose probe succeeded has a third result between the two. It is counted and not
        // named, so the test does not depend on which file is probed first.
        if (results.size() == 3) ++probed;
        EXPECT_LE(results.size(), 3u) << path;
    }
    EXPECT_EQ(probed, 1u);
    // Of the 1200 files, 1198 are not probed: once the flag is up, no further probe starts.
    EXPECT_EQ(probes.load(), 2);
    const auto files = bridge.state.files.snapshot();
    // What is left is the earlier file. The scan removes what it announced itself and does not
    // empty the session.
    EXPECT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.contains(earlier));
    EXPECT_TRUE(bridge.state.scan_generations.lock()->empty());
}

}  // namespace
}  // namespace qb::scan
