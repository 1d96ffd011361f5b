// update_track_field, set_subtitle_offset and inspect_subtitle_track through
// the real command table, on a real Matroska file scanned by the real scan.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/session/track_choices.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

using nlohmann::json;

// Tests compare this with the whole answer, so any change to the command's wording must be made
// here too.
constexpr const char* queue_locked_text =
    "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";
constexpr const char* scanning_text = "still scanning tracks — try again once scanning finishes";

// text_subtitles_mkv: audio tracks 1 (eng), 2 (fre), 3 (ger); subtitle
// tracks 4 "English", 5 "English SDH", 6 (fre, ASS), 7 (ger, WebVTT), 8, 9, 10.
class TrackEditCommands : public test::CommandBridge {
protected:
    // The base SetUp has to run first, because scan_offline works on the state it prepares. Each
    // test gets its own copy of the film, so nothing it does can reach the shared media file. Both
    // checks are fatal, and a fatal failure in SetUp keeps the test body from running on a
    // half-scanned or empty entry.
    void SetUp() override {
        test::CommandBridge::SetUp();
        std::filesystem::copy_file(test::text_subtitles_mkv(), m_dir / "Film (2001).mkv");
        m_path = (m_dir / "Film (2001).mkv").string();
        scan_offline({m_path});
        ASSERT_FALSE(entry().still_scanning);
        ASSERT_FALSE(entry().tracks.empty());
    }

    // A copy of the file's session entry as it is now.
    session::SessionFile entry() {
        // The lock is held until the return value has been copied, since the pointer leads into
        // the locked table. Callers get an independent snapshot, which is what makes the
        // comparisons of before and after meaningful.
        auto files = m_state.files.lock();
        const session::SessionFile* file = session::find_session_file(*files, m_path);
        // A fatal gtest assertion cannot be used in a function that returns a value, so a missing
        // entry ends the test by an exception.
        if (file == nullptr) throw std::logic_error("the file is not in the session");
        return *file;
    }
    // Changes the stored entry directly, past every check the commands make, to set up states no
    // command call here would give. The callback runs with the session table locked, so it must
    // not call entry() or send a command, which need the same table. The file must be in the
    // session, as SetUp makes sure.
    template <class F>
    void change_entry(F&& change) {
        auto files = m_state.files.lock();
        change(*session::find_session_file(*files, m_path));
    }

    // Sends one edit that has to succeed and gives back the whole reply, so that a test can look
    // at other tracks too. A refusal is reported with its text but does not stop the test; the
    // caller then gets a null value.
    json edit(std::int64_t track, const std::string& field, const json& value) {
        auto answer =
            call("update_track_field", {{"path", m_path}, {"trackIndex", track}, {"field", field}, {"value", value}});
        EXPECT_TRUE(answer.ok) << field << ": " << answer.err.value_or("");
        return answer.ok.value_or(json());
    }
    // The counterpart of edit() for calls that have to fail. The path is a parameter because some
    // refusals concern a file that is not in the session. An edit accepted by mistake gives an
    // empty text, which matches none of the expected messages.
    std::string edit_error(const std::string& path, std::int64_t track, const std::string& field, const json& value) {
        auto answer =
            call("update_track_field", {{"path", path}, {"trackIndex", track}, {"field", field}, {"value", value}});
        EXPECT_FALSE(answer.ok) << field << " was accepted";
        return answer.err.value_or("");
    }
    // Returns the raw answer, since the tests use it for accepted offsets and for refusals alike.
    // An empty path means the fixture's own film.
    test::BridgeAnswer offset(std::int64_t track, std::int64_t offset_ms, const std::string& path = "") {
        return call("set_subtitle_offset",
                    {{"path", path.empty() ? m_path : path}, {"trackIndex", track}, {"offsetMs", offset_ms}});
    }
    test::BridgeAnswer inspect(std::int64_t track, const std::string& path = "") {
        return call("inspect_subtitle_track", {{"path", path.empty() ? m_path : path}, {"trackIndex", track}});
    }

    test::TempDir m_dir;
    std::string m_path;
};

TEST_F(TrackEditCommands, a_field_edit_changes_only_that_track_and_is_kept_as_a_choice) {
    const json before = session::session_tracks_view(entry());
    // Track 4 must start as a default track, or the later check that it keeps its flag would prove
    // nothing.
    ASSERT_EQ(track_of({{"tracks", before}}, 4)["flags"]["default"], true);

    json reply = edit(5, "flag:default", true);
    EXPECT_TRUE(reply.contains("destination_path"));
    EXPECT_TRUE(reply.contains("library_note"));
    EXPECT_EQ(track_of(reply, 5)["flags"]["default"], true);
    EXPECT_EQ(track_of(reply, 4)["flags"]["default"], true) << "the other default track keeps its flag";
    // Views are compared position by position, so this also catches a reply that lists the tracks
    // in another order. Only track 5 may differ.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i]["track_index"] != 5) {
            EXPECT_EQ(reply["tracks"][i], before[i]);
        }
    }

    EXPECT_EQ(track_of(edit(5, "name", "Hearing impaired"), 5)["name"], "Hearing impaired");
    EXPECT_EQ(track_of(edit(10, "language", "ger"), 10)["language"], "ger");
    // A doubled prefix is accepted and reaches the same flag as a single one. The stored choice
    // keeps the field name as it was sent, as the expected list below shows.
    EXPECT_EQ(track_of(edit(2, "flag:flag:original", false), 2)["flags"]["original"], false);

    // Marking a track as commentary also turns its action to remove, and taking the mark away
    // brings back keep. The two edits leave a single choice, the later one.
    EXPECT_EQ(track_of(edit(4, "flag:commentary", true), 4)["action"], "remove");
    reply = edit(4, "flag:commentary", false);
    EXPECT_EQ(track_of(reply, 4)["action"], "keep");
    EXPECT_EQ(track_of(reply, 4)["flags"]["commentary"], false);
    EXPECT_EQ(track_of(edit(6, "action", "remove"), 6)["action"], "keep") << "a text is not true";
    EXPECT_EQ(track_of(edit(5, "name", "Second"), 5)["name"], "Second");
    // A null name is a valid value: the view shows an empty name, while the choice keeps the null
    // itself.
    EXPECT_EQ(track_of(edit(9, "name", nullptr), 9)["name"], "");

    // A repeated edit of the same track and field replaces the earlier choice and moves to the end
    // of the list. Track 5 was named "Hearing impaired" in the second edit and "Second" in the
    // eighth, so its one name choice stands after track 6's action and before track 9's name.
    const auto choices = entry().choices;
    const std::vector<session::TrackChoice> expected = {
        {.track_index = 5, .name = "flag:default", .value = true},
        {.track_index = 10, .name = "language", .value = "ger"},
        {.track_index = 2, .name = "flag:flag:original", .value = false},
        {.track_index = 4, .name = "flag:commentary", .value = false},
        {.track_index = 6, .name = "action", .value = "remove"},
        {.track_index = 5, .name = "name", .value = "Second"},
        {.track_index = 9, .name = "name", .value = nullptr},
    };
    EXPECT_EQ(choices, expected);
}

TEST_F(TrackEditCommands, a_refused_edit_answers_its_text_and_leaves_the_entry_as_it_was) {
    // An accepted verdict drops a name mark like this one, as the next test shows. With the mark
    // in place, a refused verdict on track 4 that had cleared anything before checking its value
    // would make the entry differ.
    change_entry([](session::SessionFile& file) { file.track_field_marks.insert({4, "name"}); });
    const session::SessionFile before = entry();
    // An empty path stands for the fixture's film, so only the case about an unknown file has to
    // spell one out.
    struct Case {
        std::string path;
        std::int64_t track;
        std::string field;
        json value;
        std::string error;
    };
    // Several rows fix the order and strictness of the checks. Track 99 with the verdict 3 is told
    // about the value's type, not about the track, so the type is checked first. Field names,
    // language codes and verdicts are case-sensitive. Track 1 refuses "sdh", which subtitles
    // accept, because audio has its own verdicts. Quotes inside a refused word come back escaped.
    const std::vector<Case> cases = {
        {"/nowhere/film.mkv", 4, "name", "x", "unknown file — scan it first"},
        {"", 99, "name", "x", "unknown track"},
        {"", -1, "name", "x", "unknown track"},
        {"", 4, "language", "ENG", "unknown language code \"ENG\""},
        {"", 4, "language", 5, "language value must be a string"},
        {"", 4, "flag:x", true, "unknown field \"flag:x\""},
        {"", 4, "Name", "x", "unknown field \"Name\""},
        {"", 4, "verdict", 3, "verdict value must be a string"},
        {"", 99, "verdict", 3, "verdict value must be a string"},
        {"", 4, "verdict", "SDH", "unknown subtitle verdict \"SDH\""},
        {"", 4, "verdict", "say \"hi\"", "unknown subtitle verdict \"say \\\"hi\\\"\""},
        {"", 1, "verdict", "sdh", "unknown audio verdict \"sdh\""},
        {"", 77, "verdict", "main", "no audio track with index 77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field + " " + c.value.dump());
        EXPECT_EQ(edit_error(c.path.empty() ? m_path : c.path, c.track, c.field, c.value), c.error);
        // The whole entry is compared after each case, within its trace, so a change that slips
        // through is reported with the case that made it.
        EXPECT_EQ(entry(), before);
    }
    // The helpers send every argument, so the call with a missing key is built by hand. Comparing
    // the optional error with a text also fails when the call was accepted.
    auto missing = call("update_track_field", {{"path", m_path}, {"trackIndex", 4}, {"value", "x"}});
    EXPECT_EQ(missing.err,
              "invalid args `field` for command `update_track_field`: command update_track_field "
              "missing required key field");
}

TEST_F(TrackEditCommands, a_new_verdict_drops_the_tracks_name_and_flag_choices_but_keeps_its_language) {
    edit(5, "name", "Mine");
    edit(5, "flag:forced", true);
    edit(5, "language", "ger");
    // Track 4's name is the control: a verdict on track 5 must clear choices by track and not by
    // field name alone.
    edit(4, "name", "Other track");
    change_entry([](session::SessionFile& file) {
        // As if these had been copied from another file.
        file.track_field_marks = {{5, "name"}, {5, "language"}, {4, "name"}};
    });

    json reply = edit(5, "verdict", "commentary");
    const json track = track_of(reply, 5);
    // A verdict given by hand counts as certain, hence exactly 1.0, and leaves its own sentence at
    // the end of the evidence. The name is only required to differ from the dropped choice.
    EXPECT_EQ(track["verdict"], "commentary");
    EXPECT_EQ(track["confidence"], 1.0);
    EXPECT_EQ(track["evidence"].back(), "manually reclassified to commentary via Inspect subtitles");
    EXPECT_EQ(track["language"], "ger");
    EXPECT_NE(track["name"], "Mine");
    EXPECT_EQ(track_of(reply, 4)["name"], "Other track");

    const session::SessionFile after = entry();
    // Of track 5's three choices only the language is left. Track 4's name, chosen last, still
    // follows it, so clearing keeps the order of what remains.
    EXPECT_EQ(after.choices,
              (std::vector<session::TrackChoice>{{.track_index = 5, .name = "language", .value = "ger"},
                                                 {.track_index = 4, .name = "name", .value = "Other track"}}));
    EXPECT_EQ(after.track_field_marks, (std::set<std::pair<std::int64_t, std::string>>{{5, "language"}, {4, "name"}}));
    EXPECT_EQ(inspect(5).ok.value_or(json())["current_kind"], "commentary");

    // A second override keeps the automatic verdict the first one saved.
    edit(5, "verdict", "full");
    // Subtitle tracks are stored from index 4 upwards, so position 1 is track 5. The saved verdict
    // must exist before the comparison, because two empty optionals would be equal and the check
    // would pass without anything saved.
    ASSERT_TRUE(entry().probed.subtitle_tracks[1].first_verdict);
    EXPECT_EQ(entry().probed.subtitle_tracks[1].first_verdict, after.probed.subtitle_tracks[1].first_verdict);

    // Audio verdicts go through the same field but leave a differently worded evidence sentence.
    reply = edit(1, "verdict", "commentary");
    EXPECT_EQ(track_of(reply, 1)["verdict"], "commentary");
    EXPECT_EQ(track_of(reply, 1)["evidence"].back(), "manually overridden to commentary by user");
}

TEST_F(TrackEditCommands, an_offset_is_clamped_to_ten_minutes_and_shown_in_the_track_view) {
    // The limit is 600'000 ms either way and the limits themselves are allowed: 900'000 is stored
    // as 600'000, while 1'234 passes unchanged. The cases run one after another on the same track,
    // so the closing zero also shows that an earlier offset can be taken back.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {900'000, 600'000}, {-700'000, -600'000}, {600'000, 600'000}, {-600'000, -600'000}, {1'234, 1'234}, {0, 0},
    };
    for (const auto& [given, stored] : cases) {
        SCOPED_TRACE(given);
        auto answer = offset(4, given);
        ASSERT_TRUE(answer.ok) << answer.err.value_or("");
        EXPECT_EQ(answer.ok->size(), 1u) << "only the track list";
        EXPECT_EQ(track_of(*answer.ok, 4)["sync_offset_ms"], stored);
        EXPECT_EQ(track_of(*answer.ok, 5)["sync_offset_ms"], 0);
        const session::SessionFile file = entry();
        // The offset is held twice, in the probed track and in the planned one, and both must
        // agree. Three audio tracks come first in the plan, so track 4 is at position 3 there and
        // at position 0 among the subtitles.
        EXPECT_EQ(file.probed.subtitle_tracks[0].sync_offset_ms, stored);
        EXPECT_EQ(std::get<media::SubtitleTrack>(file.tracks[3].track).sync_offset_ms, stored);
        EXPECT_TRUE(file.choices.empty()) << "an offset is not a choice";
    }

    const session::SessionFile before = entry();
    EXPECT_EQ(offset(1, 500).err, "no subtitle track with that index") << "an audio track";
    EXPECT_EQ(offset(99, 500).err, "no subtitle track with that index");
    EXPECT_EQ(offset(4, 500, "/nowhere/film.mkv").err, "unknown file — scan it first");
    EXPECT_EQ(entry(), before);

    // An attached track has a negative index and takes an offset too.
    change_entry([this](session::SessionFile& file) {
        // A copy of track 4 serves as the attached track. The subtitle list and the list of
        // attached files must both carry the index -1, since that number is what joins them.
        media::SubtitleTrack attached = file.probed.subtitle_tracks[0];
        attached.track_index = -1;
        attached.is_external = true;
        file.probed.subtitle_tracks.push_back(attached);
        file.external_subtitles.push_back({.path = (m_dir / "extra.srt").string(), .track_index = -1});
        session::retitle_track(file, "eng", {});
    });
    auto answer = offset(-1, -2'500);
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ(track_of(*answer.ok, -1)["sync_offset_ms"], -2'500);
}

TEST_F(TrackEditCommands, a_queued_or_still_scanning_file_is_refused_but_may_be_inspected) {
    const session::SessionFile before = entry();
    // The lock lives only until the end of this statement, so the command that follows can take
    // the queue itself. An empty request is enough, since the path being a key is what locks the
    // file.
    m_state.queue.lock()->jobs[m_path] = write::WriteRequest{};
    EXPECT_EQ(edit_error(m_path, 4, "name", "x"), queue_locked_text);
    EXPECT_EQ(offset(4, 100).err, queue_locked_text);
    EXPECT_TRUE(inspect(4).ok);
    // The queue is asked before the path is looked up.
    m_state.queue.lock()->jobs["/nowhere/film.mkv"] = write::WriteRequest{};
    EXPECT_EQ(edit_error("/nowhere/film.mkv", 4, "name", "x"), queue_locked_text);
    // The queue check comes first, so a job left here would hide the scanning refusals tested
    // next.
    m_state.queue.lock()->jobs.clear();

    // A scan's final result replaces the whole entry: an edit made now
    // would be lost without a word.
    change_entry([](session::SessionFile& file) { file.still_scanning = true; });
    EXPECT_EQ(edit_error(m_path, 4, "name", "x"), scanning_text);
    EXPECT_EQ(edit_error(m_path, 4, "verdict", "sdh"), scanning_text);
    EXPECT_EQ(offset(4, 100).err, scanning_text);
    EXPECT_TRUE(inspect(4).ok);
    // The flag is put back so that the whole entry can be compared with the snapshot: none of the
    // refused calls or inspections left a trace.
    change_entry([](session::SessionFile& file) { file.still_scanning = false; });
    EXPECT_EQ(entry(), before);
}

TEST_F(TrackEditCommands, the_inspector_shows_a_spread_sample_of_cues_with_the_kind_and_the_choices) {
    auto answer = inspect(4);
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    const json& reply = *answer.ok;
    // The kinds are compared as an ordered list, so moving one fails here as well as adding or
    // dropping one.
    EXPECT_EQ(reply["kind_options"],
              json({"full", "sdh", "foreign_language", "on_screen_text", "on_screen_sdh_text", "commentary"}));
    EXPECT_EQ(reply["current_kind"], track_of({{"tracks", session::session_tracks_view(entry())}}, 4)["verdict"]);
    // With so few cues none is left out, so the reply has as many as the film. The check is fatal
    // because the next line reads the first of them.
    ASSERT_EQ(reply["cues"].size(), test::sample_cues().size()) << reply.dump();
    EXPECT_EQ(reply["cues"][0], (json{{"text", "Hello there"}, {"time", "00:00:01"}, {"time_ms", 1000}}));

    EXPECT_EQ(inspect(1).err, "no subtitle track with that index");
    EXPECT_EQ(inspect(4, "/nowhere/film.mkv").err, "unknown file — scan it first");

    // 40 of a text track's 1000 cues, 100 of a picture track's 250.
    change_entry([](session::SessionFile& file) {
        auto& text = file.probed.subtitle_tracks[0];
        text.cues.clear();
        for (std::int64_t i = 0; i < 1000; ++i) {
            text.cues.push_back({.start_ms = i * 1000, .end_ms = i * 1000 + 500, .text = "line"});
        }
        auto& picture = file.probed.subtitle_tracks[1];
        picture.is_image_based = true;
        picture.cues.clear();
        for (std::int64_t i = 0; i < 250; ++i) {
            picture.cues.push_back({.start_ms = i * 1000, .end_ms = i * 1000 + 500, .text = ""});
        }
    });
    const json text_cues = inspect(4).ok.value_or(json())["cues"];
    ASSERT_EQ(text_cues.size(), 40u);
    EXPECT_EQ(text_cues.front()["time_ms"], 0);
    // 1000 cues for 40 places gives a step of 25, so the last one shown is number 39 × 25 = 975,
    // at 975'000 ms. The sample starts at the first cue but does not reach the last.
    EXPECT_EQ(text_cues.back()["time_ms"], 975'000);
    const json picture_cues = inspect(5).ok.value_or(json())["cues"];
    ASSERT_EQ(picture_cues.size(), 100u);
    // 250 cues for 100 places gives a step of 2.5. The second place falls on 2.5, rounded down to
    // cue 2, which starts at 2'000 ms.
    EXPECT_EQ(picture_cues[1]["time_ms"], 2'000);
    EXPECT_EQ(picture_cues[1]["text"], "(image-based track, no OCR text sampled)");
}

}  // namespace
}  // namespace qb::commands
