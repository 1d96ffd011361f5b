// Reading a text subtitle track's cues for the editor and saving the edited
// list, through the real command table and bridge, on real files. Neither
// the video nor a subtitle file of the user's is ever written: edits land in
// a private SRT file of the session's own.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/media_probe.h"
#include "core/session/track_choices.h"
#include "core/subtitles/text_formats.h"
#include "core/subtitles/track_extraction.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"
#include "core/write/kept_tracks.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* queue_text =
    "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";

// text_subtitles_mkv: subtitle tracks 4 "English" (eng, SRT), 5 "English SDH",
// 6 "Panneaux" (fre, ASS), 7 (ger, WebVTT), 8, 9, 10 (und, no name).
constexpr std::int64_t english = 4;
constexpr std::int64_t english_sdh = 5;
constexpr std::int64_t french_signs = 6;
constexpr std::int64_t spanish = 8;
constexpr std::int64_t japanese = 9;
constexpr std::int64_t unnamed = 10;

// The files named quillbarrow_* in a folder.
std::vector<fs::path> private_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("quillbarrow_")) found.push_back(entry.path());
    }
    return found;
}

json cue(std::int64_t start, std::int64_t end, const std::string& text) {
    return {{"start_ms", start}, {"end_ms", end}, {"text", text}};
}

class CueEditCommands : public CommandBridge {
protected:
    void SetUp() override {
        CommandBridge::SetUp();
        fs::copy_file(text_subtitles_mkv(), m_videos / "Film (2001).mkv");
        m_path = (m_videos / "Film (2001).mkv").string();
        scan_offline({m_path});
        ASSERT_FALSE(entry().still_scanning);
        m_video_bytes = read_file(m_path);
        // Only now: the media fixtures are kept under the first TMPDIR seen.
        m_tmpdir.emplace("TMPDIR", m_tmp.path().c_str());
    }

    session::SessionFile entry() { return m_state.files.lock()->at(m_path); }

    template <class F>
    void change_entry(F&& change) {
        auto files = m_state.files.lock();
        change(files->at(m_path));
    }

    media::SubtitleTrack subtitle(std::int64_t index) {
        const session::SessionFile file = entry();
        const media::SubtitleTrack* track = media::find_subtitle_track(file.probed, index);
        if (track == nullptr) throw std::logic_error("no subtitle track " + std::to_string(index));
        return *track;
    }

    const session::ExternalSubtitle& record(const session::SessionFile& file, std::int64_t index) {
        for (const auto& attached : file.external_subtitles) {
            if (attached.track_index == index) return attached;
        }
        throw std::logic_error("no attached file " + std::to_string(index));
    }

    BridgeAnswer cues_for_edit(std::int64_t index, const std::string& path = {}) {
        return call("get_subtitle_cues_for_edit", {{"path", path.empty() ? m_path : path}, {"trackIndex", index}});
    }
    BridgeAnswer save(std::int64_t index, const json& cues, const std::string& path = {}) {
        return call("save_edited_subtitle",
                    {{"path", path.empty() ? m_path : path}, {"trackIndex", index}, {"cues", cues}});
    }
    BridgeAnswer attach(const fs::path& subtitle) {
        return call("add_external_subtitle_file", {{"path", m_path}, {"subtitlePath", subtitle.string()}});
    }

    TempDir m_videos;
    TempDir m_tmp;
    std::optional<ScopedEnv> m_tmpdir;
    std::string m_path;
    std::string m_video_bytes;
};

TEST_F(CueEditCommands, cues_are_read_from_embedded_and_attached_text_tracks_and_refused_for_pictures) {
    auto embedded = cues_for_edit(english_sdh);
    ASSERT_TRUE(embedded.ok) << embedded.err.value_or("");
    EXPECT_EQ(*embedded.ok,
              (json{{"cues", {cue(1000, 2500, "[DOOR CREAKS]\nHello there"), cue(3000, 4800, "General Kenobi")}}}));

    // A user's WebVTT file; the stored times are answered, the offset not applied.
    write_file(m_videos / "Film.eng.vtt", webvtt_text({{500, 1500, "Over here"}, {61'000, 62'250, "Two\nlines"}}));
    ASSERT_TRUE(attach(m_videos / "Film.eng.vtt").ok);
    ASSERT_TRUE(call("set_subtitle_offset", {{"path", m_path}, {"trackIndex", -1}, {"offsetMs", 400}}).ok);
    auto attached = cues_for_edit(-1);
    ASSERT_TRUE(attached.ok) << attached.err.value_or("");
    EXPECT_EQ(*attached.ok, (json{{"cues", {cue(500, 1500, "Over here"), cue(61'000, 62'250, "Two\nlines")}}}));

    // A track never read answers what it holds: nothing.
    change_entry([](session::SessionFile& file) {
        media::SubtitleTrack* track = media::find_subtitle_track(file.probed, unnamed);
        track->cues.clear();
        track->scanned = false;
        media::find_subtitle_track(file.probed, french_signs)->is_image_based = true;
    });
    EXPECT_EQ(cues_for_edit(unnamed).ok, (json{{"cues", json::array()}}));

    struct Refusal {
        std::string path;
        std::int64_t index;
        std::string text;
    };
    const std::vector<Refusal> refusals = {
        {m_path, french_signs, "image-based subtitle tracks can't be edited as text"},
        {m_path, 1, "no subtitle track with that index"},
        {m_path, -2, "no subtitle track with that index"},
        {"/nowhere/film.mkv", english, "unknown file — scan it first"},
    };
    const session::SessionFile before = entry();
    for (const Refusal& refusal : refusals) {
        EXPECT_EQ(cues_for_edit(refusal.index, refusal.path).err, refusal.text) << refusal.index;
        EXPECT_EQ(save(refusal.index, json::array(), refusal.path).err, refusal.text) << refusal.index;
    }
    EXPECT_EQ(entry(), before);
    // Nothing but the copy of what was read of the user's file.
    EXPECT_EQ(private_files(m_tmp.path()), std::vector<fs::path>{*record(before, -1).clean_copy});
}

TEST_F(CueEditCommands, saving_an_embedded_track_attaches_an_edited_copy_and_supersedes_the_old_one) {
    ASSERT_TRUE(call("set_subtitle_offset", {{"path", m_path}, {"trackIndex", english}, {"offsetMs", -1200}}).ok);

    // The first line removed; the second sent back as it came.
    auto saved = save(english, json::array({cue(3000, 4800, "General Kenobi")}));
    ASSERT_TRUE(saved.ok) << saved.err.value_or("");
    const json edited = track_of(*saved.ok, -1);
    EXPECT_EQ(subtitle(-1).name, "English (edited)");
    EXPECT_EQ(edited["language"], "eng");
    EXPECT_EQ(edited["sync_offset_ms"], -1200);
    EXPECT_EQ(edited["action"], "keep");
    const json old = track_of(*saved.ok, english);
    EXPECT_EQ(old["replaced"], true);
    EXPECT_EQ(old["action"], "remove");
    EXPECT_EQ(old["flags"]["default"], false) << "a superseded track can't stay the default";
    EXPECT_EQ(*saved.ok, (json{{"tracks", session::session_tracks_view(entry())}}));

    session::SessionFile file = entry();
    const session::ExternalSubtitle copy = record(file, -1);
    EXPECT_TRUE(copy.owned);
    EXPECT_EQ(fs::path(copy.path).parent_path(), m_tmp.path());
    EXPECT_EQ(read_file(copy.path), "1\n00:00:03,000 --> 00:00:04,800\nGeneral Kenobi\n\n");
    EXPECT_EQ((fs::status(copy.path).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(subtitle(-1).cues.size(), 1u);
    EXPECT_EQ(subtitle(english).cues.size(), 2u) << "the old track keeps its cues";

    // Saving the edited track again rewrites its own file: same index, name
    // and offset, no third track. Malformed cues count as 0, 0 and no text.
    const json malformed = json::array({
        {{"start_ms", 1.5}, {"end_ms", 900}, {"text", "fraction"}},
        {{"start_ms", 1000}, {"text", "no end"}},
        {{"start_ms", 2000}, {"end_ms", 2500}, {"text", 42}},
        {{"start_ms", -300}, {"end_ms", 700}, {"text", "before the start"}},
        "not an object",
        {{"start_ms", 18446744073709551615ull}, {"end_ms", 3'725'000}, {"text", "too large"}},
    });
    auto again = save(-1, malformed);
    ASSERT_TRUE(again.ok) << again.err.value_or("");
    file = entry();
    EXPECT_EQ(record(file, -1).path, copy.path);
    EXPECT_EQ(read_file(copy.path),
              "1\n00:00:00,000 --> 00:00:00,900\nfraction\n\n"
              "2\n00:00:01,000 --> 00:00:00,000\nno end\n\n"
              "3\n00:00:02,000 --> 00:00:02,500\n\n\n"
              "4\n00:00:00,000 --> 00:00:00,700\nbefore the start\n\n"
              "5\n00:00:00,000 --> 00:00:00,000\n\n\n"
              "6\n00:00:00,000 --> 01:02:05,000\ntoo large\n\n");
    EXPECT_EQ(file.external_subtitles.size(), 1u);
    EXPECT_EQ(private_files(m_tmp.path()).size(), 1u);
    const media::SubtitleTrack rewritten = subtitle(-1);
    EXPECT_EQ(rewritten.name, "English (edited)");
    EXPECT_EQ(rewritten.sync_offset_ms, -1200);
    EXPECT_TRUE(rewritten.is_external);
    EXPECT_EQ(track_of(*again.ok, english)["replaced"], true);

    // An empty list makes an empty file and a track without lines.
    ASSERT_TRUE(save(-1, json::array()).ok);
    EXPECT_EQ(read_file(copy.path), "");
    EXPECT_TRUE(subtitle(-1).cues.empty());

    // Base names: the name, else the language, else nothing.
    change_entry([](session::SessionFile& file) {
        media::find_subtitle_track(file.probed, english_sdh)->name.clear();
        media::SubtitleTrack* none = media::find_subtitle_track(file.probed, unnamed);
        none->name.clear();
        none->language.clear();
    });
    ASSERT_TRUE(save(english_sdh, json::array()).ok);
    EXPECT_EQ(subtitle(-2).name, "eng (edited)");
    EXPECT_EQ(subtitle(-2).sync_offset_ms, 0);
    ASSERT_TRUE(save(unnamed, json::array()).ok);
    EXPECT_EQ(subtitle(-3).name, " (edited)");

    EXPECT_EQ(read_file(m_path), m_video_bytes) << "the video was written";
    // The private files go with the video.
    ASSERT_TRUE(call("remove_file", {{"path", m_path}}).ok);
    EXPECT_TRUE(private_files(m_tmp.path()).empty());
}

// Edit, edit again to a copy that waits on a decision, Apply: a copy left
// out of the write leaves the track it replaced in the file, so the written
// file never holds neither.
TEST_F(CueEditCommands, an_edited_copy_left_out_of_the_write_keeps_its_original_in_the_written_file) {
    ASSERT_TRUE(save(english, json::array({cue(1000, 2500, "Hello"), cue(3000, 4800, "General Kenobi")})).ok);
    // Whatever a few lines are classified as, no verdict is sure enough now.
    m_state.active_preset.lock()->confidence_threshold = 1.01;
    auto again = save(-1, json::array({cue(3000, 4800, "Kenobi")}));
    ASSERT_TRUE(again.ok) << again.err.value_or("");
    EXPECT_EQ(track_of(*again.ok, -1)["pending"], true);
    // The track list says the original is written: it waits like the rest.
    EXPECT_EQ(track_of(*again.ok, english)["pending"], true);
    EXPECT_EQ(track_of(*again.ok, english)["replacement_written"], false);

    // The file's own subtitle tracks that stay, the superseded original
    // among them.
    std::size_t subtitles = 0;
    for (const auto& track : m_state.files.lock()->at(m_path).tracks) {
        subtitles += std::holds_alternative<media::SubtitleTrack>(track.track) &&
                     session::planned_track_index(track) >= 0 && !(track.remove && !track.pending);
    }

    const auto id = m_client->send_call("apply_files", {{"paths", {m_path}}, {"keepOriginal", true}});
    ASSERT_TRUE(m_client->wait_answer(id, std::chrono::seconds(120)).ok);
    const auto result = m_client->wait_event("apply:file-result");
    ASSERT_TRUE(result);
    ASSERT_EQ((*result)["ok"], true) << result->dump();
    const auto written = media::probe_media_file((*result)["final_path"].get<std::string>());
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->subtitle_tracks.size(), subtitles) << "the original is written, the pending copy is not";
    EXPECT_EQ(read_file(m_path), m_video_bytes);

    // Decided Keep, the copy replaces the original.
    ASSERT_TRUE(
        call("update_track_field", {{"path", m_path}, {"trackIndex", -1}, {"field", "action"}, {"value", false}}).ok);
    const auto kept = write::filter_kept_tracks(entry().tracks, entry().external_subtitles);
    ASSERT_EQ(kept.external_subtitles.size(), 1u);
    EXPECT_EQ(kept.external_subtitles[0].track_index, -1);
    const auto original = std::ranges::find_if(
        kept.tracks, [](const media::TrackAnalysis& track) { return session::planned_track_index(track) == english; });
    ASSERT_NE(original, kept.tracks.end());
    EXPECT_TRUE(original->remove);
}

// What is written is the plan: a track the plan removes (a language the
// user doesn't keep) stays out however often it is opened and saved,
// unchanged or edited; a kept track edited and shifted is written once, as
// its edited copy, with the edit and the offset. The track list says so
// before the write, and the written file holds exactly the tracks it lists.
TEST_F(CueEditCommands, what_is_written_is_the_plan_however_often_a_track_is_opened_and_saved) {
    QB_REQUIRE(tools::tool_paths().mkvextract, "mkvextract is needed to read the written track back");
    struct Case {
        const char* what;
        std::int64_t track;
        bool delete_first_line;  // at the first save
        int saves;
        std::int64_t offset_ms;
        bool written;
    };
    // clang-format off
    const Case cases[] = {
        {"Japanese, removed by the plan, opened and saved unchanged", japanese, false, 1, 0,    false},
        {"Spanish, removed by the plan, edited, saved and saved again", spanish, true,  2, -300, false},
        {"English, kept, shifted, then edited",                      english,  true,  1, 1500, true},
    };
    // clang-format on
    std::vector<media::SubtitleCue> english_kept;
    json reply;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.offset_ms != 0) {
            ASSERT_TRUE(
                call("set_subtitle_offset", {{"path", m_path}, {"trackIndex", c.track}, {"offsetMs", c.offset_ms}}).ok);
        }
        // Read first, as the page has a track read before it offers the editor.
        ASSERT_TRUE(call("scan_subtitle_track", {{"path", m_path}, {"trackIndex", c.track}}).ok);
        std::int64_t index = c.track;
        for (int n = 0; n < c.saves; ++n) {
            auto opened = cues_for_edit(index);
            ASSERT_TRUE(opened.ok) << opened.err.value_or("");
            json cues = (*opened.ok)["cues"];
            ASSERT_FALSE(cues.empty());
            if (c.delete_first_line && n == 0) cues.erase(cues.begin());
            auto saved = save(index, cues);
            ASSERT_TRUE(saved.ok) << saved.err.value_or("");
            reply = *saved.ok;
            // The second save goes to the copy, as the page edits a
            // replaced track through it.
            index = -static_cast<std::int64_t>(entry().external_subtitles.size());
            if (c.track == english) {
                for (const json& cue : cues) {
                    english_kept.push_back({.start_ms = cue["start_ms"], .end_ms = cue["end_ms"], .text = cue["text"]});
                }
            }
        }
        const json original = track_of(reply, c.track);
        const json copy = track_of(reply, index);
        EXPECT_EQ(original["action"], "remove") << original.dump();
        EXPECT_EQ(original["replacement_written"], c.written) << original.dump();
        EXPECT_EQ(copy["action"], c.written ? "keep" : "remove") << copy.dump();
        EXPECT_EQ(copy["sync_offset_ms"], c.offset_ms);
    }
    EXPECT_EQ(entry().external_subtitles.size(), 3u) << "one copy per track, however often saved";

    // The tracks the list says are written (kept, or waiting inside the
    // file), by the names they are written with.
    std::multiset<std::string> listed;
    for (const json& track : reply["tracks"]) {
        if (track["track_type"] != "subtitle") continue;
        const bool own = track["track_index"].get<std::int64_t>() >= 0;
        if (track["action"] == "keep" ? !(track["pending"] == true && !own) : own && track["pending"] == true) {
            listed.insert(track["name"].get<std::string>());
        }
    }

    const auto id = m_client->send_call("apply_files", {{"paths", {m_path}}, {"keepOriginal", true}});
    ASSERT_TRUE(m_client->wait_answer(id, std::chrono::seconds(120)).ok);
    const auto result = m_client->wait_event("apply:file-result");
    ASSERT_TRUE(result);
    ASSERT_EQ((*result)["ok"], true) << result->dump();
    const std::string written = (*result)["final_path"];
    const auto probed = media::probe_media_file(written);
    ASSERT_TRUE(probed) << probed.error();
    std::multiset<std::string> in_file;
    for (const auto& track : probed->subtitle_tracks) in_file.insert(track.name);
    EXPECT_EQ(in_file, listed) << reply.dump(1);
    ASSERT_EQ(probed->subtitle_tracks.size(), 2u) << "the English SDH track and the edited English copy";
    for (const auto& track : probed->subtitle_tracks) EXPECT_EQ(track.language, "eng");

    // The edited copy, written after the file's own tracks, holds the kept
    // lines, moved by the offset.
    const media::SubtitleTrack* english_copy = &probed->subtitle_tracks.back();
    TempDir back;
    const fs::path out = back / "english.srt";
    const auto taken =
        subtitles::extract_subtitle_track(written, *english_copy, out, support::Cancel{}, tools::tool_paths());
    ASSERT_TRUE(taken) << taken.error();
    std::vector<media::SubtitleCue> want = english_kept;
    for (auto& cue : want) {
        cue.start_ms += 1500;
        cue.end_ms += 1500;
    }
    EXPECT_EQ(subtitles::parse_srt(read_file(out)), want);
}

// A subtitle file the user attached is never rewritten, whatever its format:
// the edit goes to a private copy in the same format, attached in its place
// with its offset.
TEST_F(CueEditCommands, a_users_own_subtitle_file_is_left_byte_for_byte_unchanged) {
    const std::vector<FixtureCue> cues = {{1000, 2500, "Where are you going?"}, {3000, 4800, "Home."}};
    const std::vector<FixtureCue> kept = {cues[1]};
    struct Case {
        std::string file_name;
        std::string bytes;
        std::string copy_extension;
        std::string copy;
    };
    const std::vector<Case> cases = {
        {"Film.eng.srt", srt_text(cues), ".srt", "1\n00:00:03,000 --> 00:00:04,800\nHome.\n\n"},
        {"Film.eng.ass", ass_text(cues), ".ass", ass_text(kept)},
        {"Film.eng.vtt", webvtt_text(cues), ".vtt", "WEBVTT\n\n00:00:03.000 --> 00:00:04.800\nHome.\n"},
        // Named like a private file, but attached by the user all the same.
        {"quillbarrow_mine.srt", srt_text(cues), ".srt", "1\n00:00:03,000 --> 00:00:04,800\nHome.\n\n"},
    };
    std::int64_t next = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name);
        const fs::path mine = m_videos / c.file_name;
        write_file(mine, c.bytes);
        ASSERT_TRUE(attach(mine).ok);
        const std::int64_t user_track = next--;
        ASSERT_TRUE(call("set_subtitle_offset", {{"path", m_path}, {"trackIndex", user_track}, {"offsetMs", 750}}).ok);

        auto saved = save(user_track, json::array({cue(3000, 4800, "Home.")}));
        ASSERT_TRUE(saved.ok) << saved.err.value_or("");
        const std::int64_t edited_track = next--;
        EXPECT_EQ(read_file(mine), c.bytes);
        const json edited = track_of(*saved.ok, edited_track);
        EXPECT_EQ(subtitle(edited_track).name, c.file_name + " (edited)");
        EXPECT_EQ(edited["sync_offset_ms"], 750);
        EXPECT_EQ(track_of(*saved.ok, user_track)["replaced"], true);
        EXPECT_EQ(track_of(*saved.ok, user_track)["action"], "remove");

        const session::SessionFile file = entry();
        EXPECT_EQ(record(file, user_track).path, mine.string());
        EXPECT_FALSE(record(file, user_track).owned);
        const session::ExternalSubtitle copy = record(file, edited_track);
        EXPECT_TRUE(copy.owned);
        EXPECT_EQ(fs::path(copy.path).parent_path(), m_tmp.path());
        EXPECT_EQ(fs::path(copy.path).extension(), c.copy_extension);
        EXPECT_EQ(read_file(copy.path), c.copy);

        // Saving the user's track a second time makes another copy; the file stays.
        auto twice = save(user_track, json::array());
        ASSERT_TRUE(twice.ok) << twice.err.value_or("");
        --next;
        EXPECT_EQ(read_file(mine), c.bytes);
    }
    ASSERT_TRUE(call("remove_file", {{"path", m_path}}).ok);
    EXPECT_TRUE(private_files(m_tmp.path()).empty());
    for (const Case& c : cases) EXPECT_EQ(read_file(m_videos / c.file_name), c.bytes) << c.file_name;
}

// An older file in windows-1252 is read with its accents, and the edited
// copy keeps them, written as UTF-8, with the tags of the lines it kept.
TEST_F(CueEditCommands, a_windows_1252_file_is_edited_with_its_accents) {
    const std::string first =
        "D\xe9j\xe0 vu, \xe7"
        "a recommence encore une fois.";
    const std::string second = "Il \xe9tait une fois un h\xf4tel pr\xe8s de la for\xeat, o\xf9 l'on d\xeenait.";
    const std::string third =
        "\xc0 demain, ma ch\xe8re \xe9l\xe8ve. Tr\xe8s bien, na\xefve id\xe9"
        "e.";
    const std::string bytes = "1\r\n00:00:01,000 --> 00:00:02,500\r\n" + first +
                              "\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,800\r\n<i>" + second +
                              "</i>\r\n\r\n3\r\n00:00:05,000 --> 00:00:06,000\r\n" + third + "\r\n";
    const fs::path mine = m_videos / "Film.fre.srt";
    write_file(mine, bytes);
    ASSERT_TRUE(attach(mine).ok);

    const std::string hotel = "Il était une fois un hôtel près de la forêt, où l'on dînait.";
    const std::string demain = "À demain, ma chère élève. Très bien, naïve idée.";
    auto read = cues_for_edit(-1);
    ASSERT_TRUE(read.ok) << read.err.value_or("");
    ASSERT_EQ(read.ok->at("cues").size(), 3u);
    // The page sends back the lines it was given, less the one removed.
    const json kept = read.ok->at("cues")[1];
    EXPECT_NE(kept["text"].get<std::string>().find(hotel), std::string::npos) << kept;

    auto saved = save(-1, json::array({kept, read.ok->at("cues")[2]}));
    ASSERT_TRUE(saved.ok) << saved.err.value_or("");
    EXPECT_EQ(read_file(mine), bytes);
    const std::string copy = read_file(record(entry(), -2).path);
    EXPECT_EQ(copy, "1\n00:00:03,000 --> 00:00:04,800\n<i>" + hotel + "</i>\n\n2\n00:00:05,000 --> 00:00:06,000\n" +
                        demain + "\n\n");
}

TEST_F(CueEditCommands, a_refused_save_changes_nothing) {
    const json one = json::array({cue(1000, 2000, "x")});
    ASSERT_TRUE(save(english, one).ok);
    const session::SessionFile before = entry();
    const std::string copy_bytes = read_file(record(before, -1).path);

    // The queue lock comes first, also for a path the session doesn't know.
    m_state.queue.lock()->jobs[m_path] = write::WriteRequest{};
    m_state.queue.lock()->jobs["/nowhere/film.mkv"] = write::WriteRequest{};
    EXPECT_EQ(save(english_sdh, one).err, queue_text);
    EXPECT_EQ(save(-1, one).err, queue_text);
    EXPECT_EQ(save(99, one, "/nowhere/film.mkv").err, queue_text);
    EXPECT_TRUE(cues_for_edit(english_sdh).ok) << "reading is not locked";
    m_state.queue.lock()->jobs.clear();

    // A scan's result would drop the edit.
    change_entry([](session::SessionFile& file) { file.still_scanning = true; });
    EXPECT_EQ(save(english_sdh, one).err, "still scanning tracks — try again once scanning finishes");
    change_entry([](session::SessionFile& file) { file.still_scanning = false; });

    // Anything but a list of cues is refused by the argument reader.
    for (const json& wrong : {json::object(), json("cues"), json(nullptr)}) {
        const auto answer = save(english_sdh, wrong);
        ASSERT_TRUE(answer.err) << wrong.dump();
        EXPECT_TRUE(answer.err->starts_with("invalid args `cues` for command `save_edited_subtitle`")) << *answer.err;
    }

    EXPECT_EQ(entry(), before);
    EXPECT_EQ(read_file(record(before, -1).path), copy_bytes);
    EXPECT_EQ(private_files(m_tmp.path()).size(), 1u);

    // An attached track whose record is gone.
    change_entry([](session::SessionFile& file) { file.external_subtitles.clear(); });
    const session::SessionFile orphaned = entry();
    EXPECT_EQ(save(-1, one).err, "no external subtitle with that index");
    EXPECT_EQ(entry(), orphaned);
    EXPECT_EQ(read_file(record(before, -1).path), copy_bytes);
}

// Writes fail once files may hold no more than a few bytes: the save says
// so, the session and every file stay as they were, and no file is left.
TEST_F(CueEditCommands, a_write_failure_is_reported_and_changes_nothing) {
    ASSERT_TRUE(save(english, json::array({cue(1000, 2000, "first")})).ok);
    const session::SessionFile before = entry();
    const std::string copy_path = record(before, -1).path;
    const std::string copy_bytes = read_file(copy_path);
    const json long_list = json::array({cue(1000, 2000, std::string(200, 'a'))});

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const BridgeAnswer embedded = save(english_sdh, long_list);
    const BridgeAnswer own = save(-1, long_list);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous_handler);

    for (const BridgeAnswer& answer : {embedded, own}) {
        ASSERT_TRUE(answer.err);
        EXPECT_TRUE(answer.err->starts_with("could not write edited subtitle: ")) << *answer.err;
    }
    EXPECT_EQ(entry(), before);
    EXPECT_EQ(read_file(copy_path), copy_bytes);
    EXPECT_EQ(private_files(m_tmp.path()), std::vector<fs::path>{fs::path(copy_path)});
    EXPECT_EQ(read_file(m_path), m_video_bytes);
}

// ---- formatting through an edit and an apply ----------------------------

const std::string tagged_srt =
    "1\n00:00:01,000 --> 00:00:02,000\n<i>Hello</i> there\n\n"
    "2\n00:00:03,000 --> 00:00:04,000\n<b>Bold</b> and <u>under</u>\n\n"
    "3\n00:00:04,500 --> 00:00:05,500\n<font color=\"#ffff00\">Yellow</font>\n<i>second line</i>\n\n";

const std::string styled_ass =
    "[Script Info]\nTitle: Styled\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu Sans,48,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,40,40,"
    "30,1\n"
    "Style: Sign,DejaVu Serif,36,&H0000FFFF,&H000000FF,&H00101010,&H00000000,-1,0,0,0,100,100,0,0,1,3,0,8,10,10,"
    "10,1\n\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:02.50,Default,Anna,0,0,0,,{\\i1}Where are you{\\i0} going?\n"
    "Dialogue: 1,0:00:01.20,0:00:04.00,Sign,,0,0,0,,{\\pos(960,120)\\fad(200,300)}MOTEL\n"
    "Dialogue: 0,0:00:04.50,0:00:05.50,Default,Ben,0,0,20,,Home.\\NNow.\n";

const std::string styled_vtt =
    "WEBVTT - a styled film\nKind: captions\n\n"
    "STYLE\n::cue(.yellow) { color: yellow; }\n\n"
    "NOTE The first lines are Bob's.\n\n"
    "intro\n00:00:01.000 --> 00:00:02.500 align:start position:10% line:0\n<v Bob>Where are you going?</v>\n\n"
    "00:00:03.000 --> 00:00:04.000\n<c.yellow>Home.</c>\n\n"
    "NOTE a note between cues\n\n"
    "00:00:04.500 --> 00:00:05.500\n<i>Away</i> <b>now</b>\n";

// One styled subtitle the user edits: its line at `removed` goes, and the
// edited copy is shifted by `offset_ms`.
struct StyledCase {
    std::string name;  // the track's name in the video, or the attached file's name
    bool embedded = true;
    std::string source{};
    std::size_t removed = 0;
    std::int64_t offset_ms = 0;
    std::string codec{};                 // of the written track, as mkvmerge reads it
    std::vector<std::string> styling{};  // in the written track, as mkvextract gives it back
    std::string removed_text{};          // nowhere in it
};

const std::vector<StyledCase>& styled_cases() {
    static const std::vector<StyledCase> cases = {
        {"Tagged SRT",
         true,
         tagged_srt,
         1,
         500,
         "SubRip/SRT",
         {"<i>Hello</i> there", "<font color=\"#ffff00\">Yellow</font>\n<i>second line</i>"},
         "<b>Bold</b>"},
        {"Styled ASS",
         true,
         styled_ass,
         0,
         -300,
         "SubStationAlpha",
         {"PlayResX: 1920", "Style: Sign,DejaVu Serif,36,&H0000FFFF",
          "Sign,,0,0,0,,{\\pos(960,120)\\fad(200,300)}MOTEL", "Ben,0,0,20,,Home.\\NNow."},
         "Where are you"},
        {"Styled WebVTT",
         true,
         styled_vtt,
         1,
         250,
         "WebVTT",
         {"::cue(.yellow) { color: yellow; }", "NOTE The first lines are Bob's.",
          "align:start position:10% line:0\n<v Bob>Where are you going?</v>", "<i>Away</i> <b>now</b>"},
         "Home."},
        {"mine.srt",
         false,
         tagged_srt,
         0,
         -700,
         "SubRip/SRT",
         {"<b>Bold</b> and <u>under</u>", "<font color=\"#ffff00\">Yellow</font>"},
         "Hello"},
        {"mine.ass",
         false,
         styled_ass,
         2,
         1200,
         "SubStationAlpha",
         {"Style: Default,DejaVu Sans,48", "{\\i1}Where are you{\\i0} going?", "{\\pos(960,120)\\fad(200,300)}MOTEL"},
         "Home."},
        {"mine.vtt",
         false,
         styled_vtt,
         2,
         -900,
         "WebVTT",
         {"STYLE\n::cue(.yellow)", "NOTE The first lines are Bob's.", "<c.yellow>Home.</c>", "position:10%"},
         "Away"},
    };
    return cases;
}

// The video with the three styled tracks embedded, in the order of the cases.
fs::path styled_subtitles_mkv() {
    std::vector<std::string> args = {video_clip().string()};
    for (const StyledCase& c : styled_cases()) {
        if (!c.embedded) continue;
        const std::string extension = c.codec == "SubStationAlpha" ? ".ass" : c.codec == "WebVTT" ? ".vtt" : ".srt";
        args.insert(args.end(), {"--language", "0:eng", "--track-name", "0:" + c.name,
                                 text_fixture("styled" + extension, c.source).string()});
    }
    return mkvmerge_fixture("styled-subtitles.mkv", args);
}

std::vector<media::SubtitleCue> shifted(std::vector<media::SubtitleCue> cues, std::int64_t offset_ms) {
    for (auto& cue : cues) {
        cue.start_ms += offset_ms;
        cue.end_ms += offset_ms;
    }
    return cues;
}

class StyledSubtitleEdits : public CommandBridge {
protected:
    void SetUp() override {
        CommandBridge::SetUp();
        m_tools = tools::tool_paths();
        QB_REQUIRE(m_tools.mkvmerge && m_tools.mkvextract, "MKVToolNix is needed to write and read back the tracks");
        fs::copy_file(styled_subtitles_mkv(), m_videos / "Film.mkv");
        m_path = (m_videos / "Film.mkv").string();
        scan_offline({m_path});
        m_tmpdir.emplace("TMPDIR", m_tmp.path().c_str());
    }

    session::SessionFile entry() { return m_state.files.lock()->at(m_path); }

    // The index of the subtitle track with this name.
    std::int64_t track_named(const std::string& name) {
        for (const auto& track : entry().probed.subtitle_tracks) {
            if (track.name == name) return track.track_index;
        }
        ADD_FAILURE() << "no subtitle track named " << name;
        return 0;
    }

    std::optional<json> cues_of(std::int64_t index) {
        auto loaded = call("get_subtitle_cues_for_edit", {{"path", m_path}, {"trackIndex", index}});
        EXPECT_TRUE(loaded.ok) << loaded.err.value_or("");
        return loaded.ok;
    }

    // Opens the editor on the track, removes one line and saves; the edited
    // copy is shifted and kept. Returns the cues the user kept.
    std::vector<media::SubtitleCue> edit(std::int64_t index, std::size_t removed, std::int64_t offset_ms,
                                         const std::string& copy_name) {
        auto loaded = call("get_subtitle_cues_for_edit", {{"path", m_path}, {"trackIndex", index}});
        EXPECT_TRUE(loaded.ok) << loaded.err.value_or("");
        if (!loaded.ok) return {};
        json cues = (*loaded.ok)["cues"];
        EXPECT_GT(cues.size(), removed);
        cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(removed));
        auto saved = call("save_edited_subtitle", {{"path", m_path}, {"trackIndex", index}, {"cues", cues}});
        EXPECT_TRUE(saved.ok) << saved.err.value_or("");
        const std::int64_t copy = track_named(copy_name);
        EXPECT_TRUE(call("set_subtitle_offset", {{"path", m_path}, {"trackIndex", copy}, {"offsetMs", offset_ms}}).ok);
        EXPECT_TRUE(
            call("update_track_field", {{"path", m_path}, {"trackIndex", copy}, {"field", "action"}, {"value", false}})
                .ok);
        std::vector<media::SubtitleCue> kept;
        for (const json& cue : cues) {
            kept.push_back({.start_ms = cue["start_ms"], .end_ms = cue["end_ms"], .text = cue["text"]});
        }
        return kept;
    }

    // Applies the file, keeping the original; the written file's path.
    std::string apply_keeping_the_original() {
        const auto id = m_client->send_call("apply_files", {{"paths", {m_path}}, {"keepOriginal", true}});
        const auto answer = m_client->wait_answer(id, std::chrono::seconds(120));
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        const auto result = m_client->wait_event("apply:file-result");
        if (!result || (*result)["ok"] != true) {
            ADD_FAILURE() << (result ? result->dump() : "no apply:file-result");
            return {};
        }
        return (*result)["final_path"];
    }

    // Each subtitle track of the written file as mkvextract gives it back.
    struct WrittenTrack {
        media::SubtitleTrack track;
        std::string text;
    };
    std::vector<WrittenTrack> written_subtitles(const std::string& written) {
        const auto probed = media::probe_media_file(written);
        EXPECT_TRUE(probed) << probed.error();
        if (!probed) return {};
        std::vector<WrittenTrack> tracks;
        for (const auto& track : probed->subtitle_tracks) {
            const fs::path out = m_read_back / ("track" + std::to_string(track.track_index) + "." +
                                                std::string(subtitles::subtitle_file_extension(track.codec)));
            const auto taken = subtitles::extract_subtitle_track(written, track, out, support::Cancel{}, m_tools);
            EXPECT_TRUE(taken) << (taken ? "" : taken.error());
            tracks.push_back({track, taken ? read_file(out) : std::string()});
        }
        return tracks;
    }

    tools::ToolPaths m_tools;
    TempDir m_videos;
    TempDir m_subs;
    TempDir m_tmp;
    TempDir m_read_back;
    std::optional<ScopedEnv> m_tmpdir;
    std::string m_path;
};

// SRT tags, ASS styles and overrides, WebVTT style and note blocks and cue
// settings all reach the written file through an edit of the track inside
// the video and of a file the user attached; only the removed lines are
// gone, and every kept line is shifted by its track's offset.
TEST_F(StyledSubtitleEdits, an_edited_track_keeps_its_styling_in_the_written_file) {
    const std::string video_before = read_file(m_path);
    std::vector<std::vector<media::SubtitleCue>> kept;
    for (const StyledCase& c : styled_cases()) {
        SCOPED_TRACE(c.name);
        std::int64_t index = 0;
        if (c.embedded) {
            index = track_named(c.name);
        } else {
            write_file(m_subs / c.name, c.source);
            auto attached =
                call("add_external_subtitle_file", {{"path", m_path}, {"subtitlePath", (m_subs / c.name).string()}});
            ASSERT_TRUE(attached.ok) << attached.err.value_or("");
            index = track_named(c.name);
        }
        kept.push_back(edit(index, c.removed, c.offset_ms, c.name + " (edited)"));
    }

    const std::string written = apply_keeping_the_original();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(read_file(m_path), video_before);
    for (const StyledCase& c : styled_cases()) {
        if (!c.embedded) {
            EXPECT_EQ(read_file(m_subs / c.name), c.source) << "the user's file was written";
        }
    }

    // Only the edited copies are written, in the order they were made.
    const auto tracks = written_subtitles(written);
    ASSERT_EQ(tracks.size(), styled_cases().size());
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const StyledCase& c = styled_cases()[k];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tracks[k].track.codec, c.codec);
        const std::string& text = tracks[k].text;
        for (const std::string& styling : c.styling) EXPECT_TRUE(text.contains(styling)) << styling << "\n" << text;
        EXPECT_FALSE(text.contains(c.removed_text)) << text;
        const auto format = subtitles::detect_subtitle_format(
            text, "read." + std::string(subtitles::subtitle_file_extension(tracks[k].track.codec)));
        EXPECT_EQ(subtitles::parse_subtitle_text(format, text), shifted(kept[k], c.offset_ms));
    }
}

// The user's Film.en.srt beside the video is attached, edited and shifted,
// and written in: with the original kept, nothing but the edited version
// reaches the output's folder. Film.fr.srt, never attached, goes along.
TEST_F(StyledSubtitleEdits, a_side_file_edited_into_the_output_is_not_also_copied_beside_it) {
    write_file(m_videos / "Film.en.srt", tagged_srt);
    write_file(m_videos / "Film.fr.srt", srt_text(sample_cues()));
    auto attached =
        call("add_external_subtitle_file", {{"path", m_path}, {"subtitlePath", (m_videos / "Film.en.srt").string()}});
    ASSERT_TRUE(attached.ok) << attached.err.value_or("");
    const auto kept = edit(track_named("Film.en.srt"), 1, 400, "Film.en.srt (edited)");

    const std::string written = apply_keeping_the_original();
    ASSERT_EQ(written, (m_videos / "Film - edited.mkv").string());
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(m_videos.path())) names.push_back(item.path().filename());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Film - edited.fr.srt", "Film - edited.mkv", "Film.en.srt",
                                               "Film.fr.srt", "Film.mkv"}));
    EXPECT_EQ(read_file(m_videos / "Film.en.srt"), tagged_srt);

    // In the output: the three embedded tracks, then the edited copy, shifted.
    const auto tracks = written_subtitles(written);
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(subtitles::parse_srt(tracks[3].text), shifted(kept, 400));
    EXPECT_TRUE(tracks[3].text.contains("<i>Hello</i> there")) << tracks[3].text;
}

// The edited copy is the session's own file: saving it again rewrites it in
// place, in its format, and the track taken out of the video to read its
// text leaves no file behind.
TEST_F(StyledSubtitleEdits, an_edited_copy_saved_again_keeps_its_format_in_place) {
    for (const StyledCase& c : styled_cases()) {
        if (!c.embedded) continue;
        SCOPED_TRACE(c.name);
        edit(track_named(c.name), c.removed, 0, c.name + " (edited)");
        const std::int64_t copy = track_named(c.name + " (edited)");
        const session::SessionFile file = entry();
        const auto record = std::ranges::find(file.external_subtitles, copy, &session::ExternalSubtitle::track_index);
        ASSERT_NE(record, file.external_subtitles.end());
        const std::string first = read_file(record->path);
        const std::string extension = fs::path(record->path).extension();

        // The last line goes too.
        const auto kept =
            edit(copy, media::find_subtitle_track(file.probed, copy)->cues.size() - 1, 0, c.name + " (edited)");
        const session::SessionFile again = entry();
        EXPECT_EQ(again.external_subtitles.size(), file.external_subtitles.size());
        const auto same = std::ranges::find(again.external_subtitles, copy, &session::ExternalSubtitle::track_index);
        ASSERT_NE(same, again.external_subtitles.end());
        EXPECT_EQ(same->path, record->path);
        const std::string second = read_file(record->path);
        EXPECT_EQ(subtitles::parse_subtitle_text(subtitles::detect_subtitle_format(second, record->path), second),
                  kept);
        EXPECT_LT(second.size(), first.size());
        // The last styling of each embedded case is its last line's.
        for (std::size_t k = 0; k + 1 < c.styling.size(); ++k) {
            EXPECT_TRUE(second.contains(c.styling[k])) << c.styling[k] << "\n" << second;
        }
        EXPECT_TRUE(first.contains(c.styling.back())) << first;
        EXPECT_FALSE(second.contains(c.styling.back())) << second;
        EXPECT_EQ(extension, c.codec == "SubStationAlpha" ? ".ass" : c.codec == "WebVTT" ? ".vtt" : ".srt");
    }
    EXPECT_EQ(private_files(m_tmp.path()).size(), 3u) << "one edited copy per track, and nothing else";
}

// When the track's own text can't be had (a tool that fails, or claims
// success and writes nothing; the copy of what was read of a file of the
// user's gone or emptied since it was attached), the save says so: its kept
// lines would otherwise lose their styling without a word. Nothing changes
// and no file is left.
TEST_F(StyledSubtitleEdits, a_track_whose_text_cannot_be_read_back_is_not_saved) {
    const std::int64_t embedded = track_named("Styled ASS");
    write_file(m_subs / "mine.ass", styled_ass);
    ASSERT_TRUE(
        call("add_external_subtitle_file", {{"path", m_path}, {"subtitlePath", (m_subs / "mine.ass").string()}}).ok);
    const std::int64_t attached = track_named("mine.ass");
    const json all = (*cues_of(embedded))["cues"];

    struct Case {
        std::string what;
        std::int64_t track;
        std::string fake_mkvextract;  // empty: the real one
        std::string read_copy;        // what the copy read of mine.ass holds now; "-" for deleted
        std::string error;            // the whole refusal, or its start when it ends in "…"
    };
    const std::vector<Case> cases = {
        {"an extractor that writes nothing", embedded, "exit 0\n", styled_ass,
         "could not write edited subtitle: no lines of the track could be read back from the video"},
        {"an extractor that fails", embedded, "echo 'Error: the file is damaged.' >&2\nexit 2\n", styled_ass,
         "could not write edited subtitle: the track couldn't be read from the video: …"},
        {"what was read of a user's file deleted", attached, "", "-",
         "could not write edited subtitle: mine.ass couldn't be read: No such file or directory (os error 2)"},
        {"what was read of a user's file emptied", attached, "", "",
         "could not write edited subtitle: no lines of the track could be read back from mine.ass"},
    };
    const session::SessionFile before = entry();
    const auto attached_record =
        std::ranges::find(before.external_subtitles, attached, &session::ExternalSubtitle::track_index);
    ASSERT_NE(attached_record, before.external_subtitles.end());
    const fs::path read_copy = attached_record->clean_copy.value_or("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir bin;
        std::optional<ScopedEnv> path;
        if (!c.fake_mkvextract.empty()) {
            write_script(bin / "mkvextract", c.fake_mkvextract);
            path.emplace("PATH", (bin.path().string() + ":" + std::getenv("PATH")).c_str());
        }
        if (c.read_copy == "-") {
            fs::remove(read_copy);
        } else {
            write_file(read_copy, c.read_copy);
        }
        const auto answer = call("save_edited_subtitle", {{"path", m_path}, {"trackIndex", c.track}, {"cues", all}});
        ASSERT_TRUE(answer.err);
        if (c.error.ends_with("…")) {
            EXPECT_TRUE(answer.err->starts_with(c.error.substr(0, c.error.size() - std::string("…").size())))
                << *answer.err;
        } else {
            EXPECT_EQ(*answer.err, c.error);
        }
        EXPECT_EQ(entry(), before);
        for (const auto& left : private_files(m_tmp.path())) EXPECT_EQ(left, read_copy);
    }
}

// A track inside an MP4 is taken out with ffmpeg, as SubRip: the edit
// saves, its copy holding the kept line.
TEST_F(StyledSubtitleEdits, a_timed_text_track_of_an_mp4_is_edited_through_ffmpeg) {
    QB_REQUIRE(m_tools.ffmpeg && m_tools.ffprobe, "ffmpeg is needed to read an MP4's timed text");
    const fs::path mp4 = m_videos / "Clip.mp4";
    fs::copy_file(mov_text_first_mp4(), mp4);
    scan_offline({mp4.string()});
    std::optional<media::SubtitleTrack> timed_text;
    for (const auto& track : m_state.files.lock()->at(mp4.string()).probed.subtitle_tracks) {
        if (!track.is_image_based) timed_text = track;
    }
    ASSERT_TRUE(timed_text);
    auto loaded = call("get_subtitle_cues_for_edit", {{"path", mp4.string()}, {"trackIndex", timed_text->track_index}});
    ASSERT_TRUE(loaded.ok) << loaded.err.value_or("");
    json cues = (*loaded.ok)["cues"];
    ASSERT_EQ(cues.size(), sample_cues().size());
    cues.erase(cues.begin());
    auto saved =
        call("save_edited_subtitle", {{"path", mp4.string()}, {"trackIndex", timed_text->track_index}, {"cues", cues}});
    ASSERT_TRUE(saved.ok) << saved.err.value_or("");
    const session::SessionFile file = m_state.files.lock()->at(mp4.string());
    ASSERT_EQ(file.external_subtitles.size(), 1u);
    const std::string copy = file.external_subtitles[0].path;
    EXPECT_EQ(fs::path(copy).extension(), ".srt");
    const auto kept = subtitles::parse_srt(read_file(copy));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, sample_cues()[1].text);
    EXPECT_EQ(kept[0].start_ms, sample_cues()[1].start_ms);
    EXPECT_EQ(private_files(m_tmp.path()).size(), 1u) << "nothing but the edited copy";
}

}  // namespace
}  // namespace qb::test
