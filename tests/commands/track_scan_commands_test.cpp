// scan_file_tracks and scan_subtitle_track through the bridge, on real files
// scanned with subtitle contents left unread: what gets read, what the
// user's choices become, the refusals, and the temporary files left behind.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/classify/label_pass.h"
#include "core/media/verdict_override.h"
#include "core/metadata/credits.h"
#include "core/session/track_choices.h"
#include "core/settings/settings.h"
#include "core/support/temp_file.h"
#include "desktop/native/state/track_command_checks.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/https_stub.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// These texts are compared whole with the answers, punctuation included.
constexpr const char* unknown_file = "unknown file — scan it first";
constexpr const char* no_such_track = "no subtitle track with that index";
constexpr const char* queued_text =
    "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";

// Track indices of text_subtitles_mkv: audio 1 to 3, subtitles 4 to 10.
constexpr std::int64_t english = 4;
constexpr std::int64_t english_sdh = 5;
constexpr std::int64_t french_signs = 6;
constexpr std::int64_t first_audio = 1;

// Only the beginning is matched, because sentences such as "cues/min=" go on with measured figures
// that a test should not pin down.
bool has_sentence_starting(const json& view, std::string_view start) {
    return std::ranges::any_of(view.at("evidence"),
                               [&](const json& sentence) { return sentence.get<std::string>().starts_with(start); });
}

// Keeps the order of the reply, so the first view is the first subtitle track. Audio tracks are
// left out because the reading commands do not touch them.
std::vector<json> subtitle_views(const json& reply) {
    std::vector<json> views;
    for (const auto& view : reply.at("tracks")) {
        if (view.at("track_type") == "subtitle") views.push_back(view);
    }
    return views;
}

// Tests start with scan_unread, which leaves the subtitle tracks known but not read, and then send
// the reading commands through the bridge. Results are checked twice, in the reply and in the
// session entry, because a command could answer correctly and store something else.
class TrackScanCommands : public test::CommandBridge {
protected:
    // The offline flag is global and not part of the fixture's state, so a value left by an
    // offline scan would carry over into the next test of the same process.
    void TearDown() override {
        test::CommandBridge::TearDown();
        settings::offline_flag() = false;
    }

    // Copies a ready-made file into the test's folder and scans it with
    // subtitle contents left unread; the copy's path.
    std::string scan_unread(const fs::path& fixture, std::string_view name) {
        // Tests delete the film or put subtitle files next to it, so they need a copy of their
        // own.
        const fs::path copy = m_videos / name;
        fs::copy_file(fixture, copy);
        // This must be set before the scan starts. Otherwise the scan itself would read the
        // subtitles and the counts of tracks read later would be wrong.
        m_state.settings.lock()->inspect_subtitles_on_scan = false;
        scan_offline({copy.string()});
        return copy.string();
    }

    // Runs `change` on the file's entry with the session table locked.
    template <class F>
    void with_entry(const std::string& path, F&& change) {
        // The table stays locked while the callback runs, so the callback must not call entry_of
        // or send a command. The fatal check leaves only this helper, not the test that called it.
        auto files = m_state.files.lock();
        session::SessionFile* entry = session::find_session_file(*files, path);
        ASSERT_NE(entry, nullptr) << path;
        change(*entry);
    }

    // Returns a copy taken under the lock. An unknown path throws, which ends the test at once.
    session::SessionFile entry_of(const std::string& path) {
        auto files = m_state.files.lock();
        return files->at(path);
    }

    // The user's own verdict on a subtitle track, as the track editor gives it.
    void choose_verdict(const std::string& path, std::int64_t track_index, media::SubtitleKind kind) {
        with_entry(path, [&](session::SessionFile& entry) {
            // set_subtitle_kind changes the probed track and returns a new plan, so the plan must
            // be stored too or the entry would contradict itself. If it fails, the lambda returns
            // before the plan and the choices are touched.
            auto plan = media::set_subtitle_kind(entry.probed, track_index, kind, "eng", {});
            ASSERT_TRUE(plan) << plan.error();
            entry.tracks = std::move(*plan);
            session::clear_track_choices(entry, track_index);
        });
    }

    // A refused call is reported and replaced by a reply with an empty track list, so that
    // subtitle_views has something to walk through and does not throw.
    json scan_file_tracks(const std::string& path) {
        auto answer = call("scan_file_tracks", {{"path", path}});
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        return answer.ok.value_or(json::object({{"tracks", json::array()}}));
    }

    // Index -1 is the first attached subtitle file; positive indices are the film's own tracks.
    json scan_subtitle_track(const std::string& path, std::int64_t track_index) {
        auto answer = call("scan_subtitle_track", {{"path", path}, {"trackIndex", track_index}});
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        return answer.ok.value_or(json::object({{"tracks", json::array()}}));
    }

    // Files of the application's private temporary kind in `folder`.
    static std::vector<std::string> leftovers(const fs::path& folder) {
        // Looks at the folder's top level only and goes by the name prefix, so other files in the
        // folder are no failure.
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) {
            const std::string name = item.path().filename().string();
            if (name.starts_with("quillbarrow_")) names.push_back(name);
        }
        return names;
    }

    test::TempDir m_videos;
};

TEST_F(TrackScanCommands, every_unread_track_is_read_once_and_a_second_call_reads_nothing) {
    const std::string path = scan_unread(test::text_subtitles_mkv(), "film.mkv");
    // The view is wrapped like a reply, so the same helpers work on the state before and after the
    // reading.
    const json scanned = {{"tracks", session::session_tracks_view(entry_of(path))}};
    const auto before = subtitle_views(scanned);
    // Tracks 4 to 10 are the seven subtitles. All must start unread, or the count of 7 below would
    // not mean that this call read them.
    ASSERT_EQ(before.size(), 7U);
    for (const auto& view : before) ASSERT_EQ(view.at("scanned"), false) << view.dump();

    // Temporary files go to a folder of the test's own from here on.
    test::TempDir private_temp;
    // Declared after the folder, so on leaving the test the variable is restored before the folder
    // is deleted.
    test::ScopedEnv temp_env("TMPDIR", private_temp.path().c_str());
    // Without this check a redirection that had no effect would leave the folder empty and the
    // leftover checks would pass for nothing.
    ASSERT_EQ(support::temp_folder(), private_temp.path());

    const json reply = scan_file_tracks(path);
    // The whole-file reply holds exactly the track list and the number of tracks read; the
    // single-track command leaves the number out.
    EXPECT_EQ(reply.size(), 2U) << reply.dump();
    EXPECT_EQ(reply.at("scanned"), 7);
    for (const auto& view : subtitle_views(reply)) {
        SCOPED_TRACE(view.dump());
        EXPECT_EQ(view.at("scanned"), true);
        EXPECT_EQ(view.at("unread_because"), nullptr);
        EXPECT_FALSE(has_sentence_starting(view, classify::contents_not_read_sentence));
    }
    // Verdicts from what the tracks say, not from their labels.
    EXPECT_TRUE(has_sentence_starting(track_of(reply, english), "cues/min="));
    EXPECT_EQ(track_of(reply, english).at("verdict"), "full");
    EXPECT_EQ(track_of(reply, english_sdh).at("verdict"), "sdh");
    // The label of this track already says SDH, so the right verdict alone would not show that it
    // was read. The cue rate can only come from its contents.
    EXPECT_TRUE(has_sentence_starting(track_of(reply, english_sdh), "cues/min="));
    // Audio verdicts are left as the scan gave them.
    EXPECT_EQ(track_of(reply, first_audio), track_of(scanned, first_audio));
    EXPECT_EQ(reply.at("tracks"), session::session_tracks_view(entry_of(path)));
    EXPECT_EQ(leftovers(private_temp.path()), std::vector<std::string>{});

    // Nothing is left to read: no tool runs, so a file gone from the disk
    // changes nothing.
    fs::remove(path);
    const json again = scan_file_tracks(path);
    // Zero together with an unchanged track list shows that tracks already read are skipped, not
    // read again with the same result. The film is gone by now, so a new reading would have
    // failed.
    EXPECT_EQ(again.at("scanned"), 0);
    EXPECT_EQ(again.at("tracks"), reply.at("tracks"));
    EXPECT_EQ(leftovers(private_temp.path()), std::vector<std::string>{});
}

TEST_F(TrackScanCommands, an_unread_vobsub_track_is_taken_out_and_read_by_ocr) {
    const std::string path = scan_unread(test::vobsub_mkv(), "disc.mkv");
    test::TempDir private_temp;
    test::ScopedEnv temp_env("TMPDIR", private_temp.path().c_str());

    const json reply = scan_file_tracks(path);
    // The disc file has a single subtitle track, and it is a picture track, so this one reading
    // has to go through character recognition.
    EXPECT_EQ(reply.at("scanned"), 1);
    const auto views = subtitle_views(reply);
    ASSERT_EQ(views.size(), 1U);
    EXPECT_EQ(views[0].at("scanned"), true);
    EXPECT_EQ(views[0].at("is_image_based"), true);
    // Both cues fit in the sample, hence 2 of 2.
    EXPECT_TRUE(has_sentence_starting(views[0], "OCR sampled 2 of 2 cues")) << views[0].dump();
    // The OCR text is what the verdict rests on.
    const auto entry = entry_of(path);
    const auto& track = entry.probed.subtitle_tracks.at(0);
    ASSERT_EQ(track.cues.size(), 2U);
    // One word is looked for instead of the whole line, so a slip of the recognition elsewhere in
    // the text does not fail the test.
    EXPECT_NE(track.cues[0].text.find("Hello"), std::string::npos) << track.cues[0].text;
    EXPECT_EQ(leftovers(private_temp.path()), std::vector<std::string>{});
}

TEST_F(TrackScanCommands, reading_one_track_reads_only_that_track) {
    const std::string path = scan_unread(test::text_subtitles_mkv(), "film.mkv");
    test::TempDir private_temp;
    test::ScopedEnv temp_env("TMPDIR", private_temp.path().c_str());

    const json reply = scan_subtitle_track(path, english_sdh);
    EXPECT_EQ(reply.size(), 1U) << reply.dump();
    for (const auto& view : subtitle_views(reply)) {
        SCOPED_TRACE(view.dump());
        // Comparing the two conditions checks both sides at once: the requested track must be read
        // and the six others must still be unread.
        EXPECT_EQ(view.at("scanned"), view.at("track_index") == english_sdh);
    }
    EXPECT_EQ(track_of(reply, english_sdh).at("verdict"), "sdh");
    EXPECT_TRUE(has_sentence_starting(track_of(reply, english_sdh), "cues/min="));
    EXPECT_EQ(reply.at("tracks"), session::session_tracks_view(entry_of(path)));
    EXPECT_EQ(leftovers(private_temp.path()), std::vector<std::string>{});

    // The other six are still there for the whole-file reading.
    EXPECT_EQ(scan_file_tracks(path).at("scanned"), 6);
}

TEST_F(TrackScanCommands, refusals_leave_the_entry_as_it_was) {
    const std::string path = scan_unread(test::text_subtitles_mkv(), "film.mkv");
    // This path is neither in the session nor on the disk.
    const std::string unknown = (m_videos / "never-scanned.mkv").string();
    const auto before = entry_of(path);

    struct Case {
        std::string label;
        std::string command;
        json args;
        std::string error;
    };
    // Index -1 is refused here because nothing is attached to the film; in the tests with an
    // attached file the same index is valid.
    const std::vector<Case> cases = {
        {"unknown file, whole file", "scan_file_tracks", {{"path", unknown}}, unknown_file},
        {"unknown file, one track", "scan_subtitle_track", {{"path", unknown}, {"trackIndex", english}}, unknown_file},
        {"an audio track's index", "scan_subtitle_track", {{"path", path}, {"trackIndex", first_audio}}, no_such_track},
        {"an index no track has", "scan_subtitle_track", {{"path", path}, {"trackIndex", -1}}, no_such_track},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto answer = call(c.command, c.args);
        // Fatal because the next line dereferences the error. An accepted call prints its reply
        // for the diagnosis.
        ASSERT_TRUE(answer.err) << (answer.ok ? answer.ok->dump() : "");
        EXPECT_EQ(*answer.err, c.error);
        EXPECT_EQ(entry_of(path), before);
    }
}

TEST_F(TrackScanCommands, a_queued_file_is_refused_before_it_is_looked_up) {
    const std::string path = scan_unread(test::text_subtitles_mkv(), "film.mkv");
    const std::string unknown = (m_videos / "never-scanned.mkv").string();
    const auto before = entry_of(path);
    {
        // The block ends the lock before any command is sent. The path that was never scanned is
        // queued as well: answering it with the queue text, not as an unknown file, proves which
        // check comes first.
        auto queue = m_state.queue.lock();
        queue->jobs[path] = write::WriteRequest{};
        queue->jobs[unknown] = write::WriteRequest{};
    }
    for (const auto& target : {path, unknown}) {
        SCOPED_TRACE(target);
        auto whole = call("scan_file_tracks", {{"path", target}});
        ASSERT_TRUE(whole.err);
        EXPECT_EQ(*whole.err, queued_text);
        auto one = call("scan_subtitle_track", {{"path", target}, {"trackIndex", english}});
        ASSERT_TRUE(one.err);
        EXPECT_EQ(*one.err, queued_text);
    }
    EXPECT_EQ(entry_of(path), before);
}

TEST_F(TrackScanCommands, a_file_still_scanning_is_refused_so_its_final_result_cannot_drop_the_reading) {
    const std::string path = scan_unread(test::text_subtitles_mkv(), "film.mkv");
    // Set by hand, so the test does not depend on catching a real scan halfway.
    with_entry(path, [](session::SessionFile& entry) { entry.still_scanning = true; });
    const auto before = entry_of(path);
    auto whole = call("scan_file_tracks", {{"path", path}});
    ASSERT_TRUE(whole.err);
    EXPECT_EQ(*whole.err, state::still_scanning_text);
    auto one = call("scan_subtitle_track", {{"path", path}, {"trackIndex", english}});
    ASSERT_TRUE(one.err);
    EXPECT_EQ(*one.err, state::still_scanning_text);
    // The snapshot was taken with the flag already set, so equality also means that neither
    // refused command cleared it.
    EXPECT_EQ(entry_of(path), before);
}

TEST_F(TrackScanCommands, the_users_choices_and_own_verdicts_survive_reading_the_whole_file) {
    const std::string path = scan_unread(test::text_subtitles_mkv(), "film.mkv");
    // A track already read, then given the user's own verdict.
    scan_subtitle_track(path, english);
    // The verdict is given after the track was read. The whole-file reading then skips the track,
    // and this is what protects the user's verdict from being worked out anew.
    choose_verdict(path, english, media::SubtitleKind::Commentary);
    with_entry(path, [](session::SessionFile& entry) {
        // The choices are set on tracks that are still unread. Their views are built anew by the
        // reading, so the choices have to be applied again on top of the fresh result.
        session::set_track_choice(entry, english_sdh, "name", "Mine");
        session::set_track_choice(entry, english_sdh, "language", "fre");
        session::set_track_choice(entry, french_signs, std::string(session::superseded_choice), true);
    });

    const json reply = scan_file_tracks(path);
    // Seven subtitles less the one read beforehand.
    EXPECT_EQ(reply.at("scanned"), 6);
    const json own = track_of(reply, english);
    EXPECT_EQ(own.at("verdict"), "commentary");
    EXPECT_EQ(own.at("confidence"), 1.0);
    const json named = track_of(reply, english_sdh);
    EXPECT_EQ(named.at("scanned"), true);
    EXPECT_EQ(named.at("name"), "Mine");
    EXPECT_EQ(named.at("language"), "fre");
    const json replaced = track_of(reply, french_signs);
    EXPECT_EQ(replaced.at("scanned"), true);
    // The third choice comes back as the replaced mark and also makes the track one to remove,
    // although no action was chosen for it.
    EXPECT_EQ(replaced.at("replaced"), true);
    EXPECT_EQ(replaced.at("action"), "remove");
}

TEST_F(TrackScanCommands, reading_one_track_again_keeps_its_field_choices_but_not_the_users_verdict) {
    const std::string path = scan_unread(test::text_subtitles_mkv(), "film.mkv");
    // The verdict has to come first: choose_verdict ends by clearing the track's choices, which
    // would then run over the name and action set below.
    choose_verdict(path, english_sdh, media::SubtitleKind::Commentary);
    with_entry(path, [](session::SessionFile& entry) {
        session::set_track_choice(entry, english_sdh, "name", "Mine");
        // The action is stored as a boolean, where true means remove, as the reply shows further
        // down.
        session::set_track_choice(entry, english_sdh, "action", true);
        session::retitle_track(entry, "eng", {});
    });
    // Makes sure the user's verdict is really in place, so that its absence after the reading
    // means something.
    ASSERT_EQ(track_of(json{{"tracks", session::session_tracks_view(entry_of(path))}}, english_sdh).at("verdict"),
              "commentary");

    // Asking for one track by index is an explicit request and reads it whatever its verdict. The
    // whole-file command, in contrast, leaves a track alone once it has been read.
    const json reply = scan_subtitle_track(path, english_sdh);
    const json view = track_of(reply, english_sdh);
    EXPECT_EQ(view.at("name"), "Mine");
    EXPECT_EQ(view.at("action"), "remove");
    EXPECT_EQ(view.at("verdict"), "sdh");
    // Exactly 1.0 marks a verdict given by hand, so a lower value shows that this one was worked
    // out from the contents.
    EXPECT_LT(view.at("confidence").get<double>(), 1.0);
    EXPECT_FALSE(has_sentence_starting(view, "manually reclassified")) << view.dump();
}

TEST_F(TrackScanCommands, an_attached_track_is_read_again_from_its_own_file) {
    const std::string path = scan_unread(test::text_subtitles_mkv(), "film.mkv");
    const fs::path srt = m_videos / "film.eng.srt";
    // The first version has two lines of plain dialogue and nothing for the hearing impaired, so
    // the later kind cannot come from it.
    test::write_file(srt, test::srt_text({{1000, 2000, "Where are you going?"}, {3000, 4000, "Home."}}));
    auto attached = call("add_external_subtitle_file", {{"path", path}, {"subtitlePath", srt.string()}});
    ASSERT_TRUE(attached.ok) << attached.err.value_or("");
    // Set before the second reading to show that a new reading of the contents keeps the track's
    // offset.
    auto shifted = call("set_subtitle_offset", {{"path", path}, {"trackIndex", -1}, {"offsetMs", 1500}});
    ASSERT_TRUE(shifted.ok) << shifted.err.value_or("");

    // The file changes on disk: the hearing-impaired lines are read in.
    std::vector<test::FixtureCue> cues;
    // 40 cues, one every 5 seconds, each 2 seconds long. Even ones are a bare sound in brackets
    // and odd ones begin with one, so every cue speaks for hearing-impaired subtitles.
    for (int i = 0; i < 40; ++i) {
        cues.push_back({i * 5000, i * 5000 + 2000, i % 2 == 0 ? "[DOOR SLAMS]" : "(SIGHS) Fine."});
    }
    test::write_file(srt, test::srt_text(cues));
    const json view = track_of(scan_subtitle_track(path, -1), -1);
    EXPECT_FALSE(has_sentence_starting(view, "could not extract")) << view.dump();
    EXPECT_EQ(view.at("sync_offset_ms"), 1500);
    EXPECT_EQ(view.at("language"), "eng");
    const auto entry = entry_of(path);
    // Looked up by index, because an attached track has no fixed position among the film's own
    // subtitles. The end check must be fatal, since the iterator is used right after it.
    auto track = std::ranges::find(entry.probed.subtitle_tracks, -1, &media::SubtitleTrack::track_index);
    ASSERT_NE(track, entry.probed.subtitle_tracks.end());
    // 40 cues instead of 2 prove that the file was opened again and not answered from what was
    // kept when it was attached.
    EXPECT_EQ(track->cues.size(), cues.size());
    EXPECT_TRUE(track->is_external);
    EXPECT_EQ(track->kind, media::SubtitleKind::Sdh) << view.dump();

    // Only one file is attached, so the next negative index is refused just like an unknown
    // positive one.
    auto missing = call("scan_subtitle_track", {{"path", path}, {"trackIndex", -2}});
    ASSERT_TRUE(missing.err);
    EXPECT_EQ(*missing.err, no_such_track);
}

TEST_F(TrackScanCommands, an_attached_file_saved_again_is_written_from_its_new_reading) {
    const std::string path = scan_unread(test::text_subtitles_mkv(), "film.mkv");
    const fs::path srt = m_videos / "film.fre.srt";
    const std::vector<test::FixtureCue> cues = {{1000, 2000, "Où vas-tu ?"}, {3000, 4000, "À la maison."}};
    test::write_file(srt, test::srt_text(cues));
    auto attached = call("add_external_subtitle_file", {{"path", path}, {"subtitlePath", srt.string()}});
    ASSERT_TRUE(attached.ok) << attached.err.value_or("");
    // Asks the session anew at each call, because reading the track replaces the copy and a path
    // kept from earlier would be out of date.
    const auto clean_copy = [&] { return entry_of(path).external_subtitles.at(0).clean_copy; };
    const auto first = clean_copy();
    ASSERT_TRUE(first) << "what was read is what is written";
    // The copy is in the same layout the fixture writes: numbered cues with their times and text.
    EXPECT_EQ(test::read_file(*first), test::srt_text(cues));

    // Saved again without cue numbers, which mkvmerge refuses: read again,
    // it gets a copy of what was read, in the plain layout; the old copy goes.
    test::write_file(srt, "00:00:01,000 --> 00:00:02,000\nOù vas-tu ?\n00:00:03,000 --> 00:00:04,000\nÀ la maison.\n");
    scan_subtitle_track(path, -1);
    const auto copy = clean_copy();
    ASSERT_TRUE(copy);
    // The new reading gets a file of its own and the earlier one is removed, so a path to a clean
    // copy must not be kept across a reading.
    EXPECT_NE(*copy, *first);
    EXPECT_FALSE(fs::exists(*first));
    // The cues and times are the same as at first, so the text is identical again, cue numbers
    // included, although the source file no longer has them.
    EXPECT_EQ(test::read_file(*copy), test::srt_text(cues));

    // Overwritten with something that is no subtitle: the track stays as it was.
    test::write_file(srt, "nothing to see here\n");
    const auto before = entry_of(path);
    auto refused = call("scan_subtitle_track", {{"path", path}, {"trackIndex", -1}});
    // The message names the file without its folder and lists the formats that would have been
    // accepted.
    EXPECT_EQ(refused.err,
              "film.fre.srt holds no subtitle in a format QuillBarrow reads (SRT, WebVTT or ASS), so the "
              "track was left as it was.");
    // The entry still names the copy from the last good reading, so a failed reading must not
    // replace it.
    EXPECT_EQ(entry_of(path), before);
}

// The credits come from the service the file's title came from, TMDb here
// while the lookup service is the active one, and only when online.
class TrackScanCredits : public TrackScanCommands {
protected:
    // The credits cache is shared by the whole process. A cast left by an earlier test would
    // answer without a request and spoil the counts below.
    void SetUp() override {
        TrackScanCommands::SetUp();
        metadata::credits_cache().clear();
        // The same cast is returned for any path, so this handler cannot tell a right request from
        // a wrong one. The tests have to look at the paths and the totals instead.
        m_stub.set_handler([](const test::StubRequest&) {
            return test::StubReply{.body = R"({"cast": [{"name": "Ann Actor", "character": "Kenobi", "order": 0}],
                                              "crew": []})"};
        });
    }
    // Cleared again so that the invented cast is not found by a later test.
    void TearDown() override {
        metadata::credits_cache().clear();
        TrackScanCommands::TearDown();
    }

    // A scanned file whose chosen title came from TMDb; the settings keep
    // the lookup service as the active provider and hold a TMDb key.
    std::string scanned_film(std::string_view name) {
        const std::string path = scan_unread(test::text_subtitles_mkv(), name);
        // The scan ran offline and could look up no title, so the match is entered by hand. The id
        // 603 is the one credits_requests counts.
        with_entry(path, [](session::SessionFile& entry) {
            entry.rename.provider = "TMDB";
            entry.rename.candidates = {{.tmdb_id = "603", .title = "Film", .media_type = "movie"}};
            entry.rename.selected_index = 0;
        });
        // This lock lasts until the function returns, so nothing after it may need the settings.
        // The active provider differs from the title's own on purpose: a request for credits at
        // TMDb can then only follow from the title.
        auto settings = m_state.settings.lock();
        settings->metadata_provider = "omdb";
        settings->tmdb_api_key = "test-key";
        return path;
    }

    void go_online() {
        // Offline work is recorded both in the settings and in the global flag, and both have to
        // change. The settings lock is taken here, so a caller must not be holding it.
        m_state.settings.lock()->offline_mode = false;
        settings::offline_flag() = false;
    }

    // Counts only the credits of title 603. Together with the stub's total it shows whether
    // anything else was asked.
    std::size_t credits_requests() const {
        std::size_t count = 0;
        for (const auto& request : m_stub.requests()) count += request.path == "/3/movie/603/credits" ? 1 : 0;
        return count;
    }

    const test::TestCertificates& m_certificates = test::test_certificates();
    test::ScopedEnv m_no_env_key{"QUILLBARROW_TMDB_API_KEY", nullptr};
    test::HttpsStub m_stub;
    // Members are built in this order and destroyed in reverse. The diversion takes its options
    // from the stub, so it must come after it and be gone before it.
    test::SharedAgentDiversion m_diversion{m_stub.agent_options(std::chrono::seconds(5))};
};

TEST_F(TrackScanCredits, working_offline_the_tracks_are_compared_without_a_cast_list) {
    const std::string path = scanned_film("film.mkv");
    // Confirms that the helper left the state offline, since the absence of requests would
    // otherwise need another explanation.
    ASSERT_TRUE(m_state.settings.lock()->offline_mode);
    EXPECT_EQ(scan_file_tracks(path).at("scanned"), 7);
    // Three audio and seven subtitle tracks. Both commands have to finish normally without a cast,
    // not merely avoid the network.
    EXPECT_EQ(scan_subtitle_track(path, english).at("tracks").size(), 10U);
    EXPECT_EQ(m_stub.request_count(), 0U);
}

TEST_F(TrackScanCredits, online_the_cast_is_asked_of_the_service_the_title_came_from_and_kept) {
    const std::string path = scanned_film("film.mkv");
    go_online();
    EXPECT_EQ(scan_file_tracks(path).at("scanned"), 7);
    // One request for seven tracks: the cast is fetched for the file, not for each track.
    EXPECT_EQ(credits_requests(), 1U);
    // The answer is cached: reading a track again asks nobody.
    scan_subtitle_track(path, english);
    EXPECT_EQ(credits_requests(), 1U);
    // The total is also one, so nothing but the credits was asked of the stub, neither a search
    // nor another title.
    EXPECT_EQ(m_stub.request_count(), 1U);
}

// Online, a scan reads a file's contents while titles are still being
// looked up; the cast the comparison asks for is that of the title the
// file's own proposal picked, asked once, after that title's search.
TEST_F(TrackScanCredits, a_scan_asks_for_the_cast_of_the_title_its_own_proposal_picked) {
    // Replaces the handler from SetUp, because here the paths matter. Only a search for the film
    // finds a title; the second file gets an empty result and so has no cast to ask for.
    m_stub.set_handler([](const test::StubRequest& request) {
        if (request.path == "/3/search/movie" && request.query.find("Film") != std::string::npos)
            return test::StubReply{.body = R"({"results":[{"id":603,"title":"Film","release_date":"1999-03-31"}]})"};
        if (request.path == "/3/movie/603/credits") {
            return test::StubReply{.body = R"({"cast": [{"name": "Ann Actor", "character": "Kenobi", "order": 0}],
                                              "crew": []})"};
        }
        return test::StubReply{.body = R"({"results":[]})"};
    });
    // The year in the name agrees with the release date in the stubbed result.
    const fs::path film = m_videos / "Film (1999).mkv";
    const fs::path other = m_videos / "Holiday Video.mkv";
    fs::copy_file(test::text_subtitles_mkv(), film);
    fs::copy_file(test::ffmpeg_tagged_mkv(), other);
    {
        // The block is needed: go_online takes the settings lock itself, so this one must be
        // released first.
        auto settings = m_state.settings.lock();
        settings->metadata_provider = "tmdb";
        settings->tmdb_api_key = "test-key";
    }
    go_online();
    // Sent directly, since scan_offline would switch the network off again. Both files go in one
    // call, so the lookup of one can overlap with reading the other.
    const auto id = m_client->send_call("scan_files", {{"paths", {film.string(), other.string()}}});
    const auto answer = m_client->wait_answer(id, std::chrono::seconds(120));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");

    EXPECT_EQ(credits_requests(), 1U);
    const auto requests = m_stub.requests();
    // Gives the place of the first matching request, or the number of requests when there is none.
    // A missing request therefore sorts after every real one.
    const auto position = [&](std::string_view path, std::string_view query_part) {
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (requests[i].path == path && requests[i].query.find(query_part) != std::string::npos) return i;
        }
        return requests.size();
    };
    const auto search = position("/3/search/movie", "Film");
    // Rules out a missing search, which the order check alone would report less clearly. The
    // single credits request was already established above, so the next comparison is between two
    // real positions.
    ASSERT_LT(search, requests.size());
    EXPECT_LT(search, position("/3/movie/603/credits", ""));
    const auto entry = entry_of(film.string());
    EXPECT_FALSE(entry.still_scanning);
    // One candidate with the expected id shows that the cast belonged to the title the scan
    // finally stored.
    ASSERT_EQ(entry.rename.candidates.size(), 1U);
    EXPECT_EQ(entry.rename.candidates[0].tmdb_id, "603");
    EXPECT_EQ(entry.tracks.size(), 10U);
    // The file without a title must finish as well and not wait for a cast that never comes.
    EXPECT_FALSE(entry_of(other.string()).still_scanning);
}

}  // namespace
}  // namespace qb::commands
