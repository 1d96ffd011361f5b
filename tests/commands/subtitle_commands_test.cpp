// Attaching subtitle files to scanned videos and converting picture tracks
// to text, through the real command table and bridge, on real files.

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/session/track_choices.h"
#include "core/tools/tool_lookup.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The files named quillbarrow_* in a folder.
std::vector<fs::path> private_temp_files(const fs::path& folder) {
    // Looks only at the folder itself, not below it, and in no set order, so callers rely on the
    // count or on its being empty. A folder that doesn't exist makes directory_iterator throw.
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("quillbarrow_")) found.push_back(entry.path());
    }
    return found;
}

// A call's channel messages in arrival order, and its answer.
struct ChannelRun {
    std::vector<json> messages;
    // Holds ok or err once convert() returns. A timeout is put in err too, as "timed out", so a
    // test that expects a certain refusal fails with that text shown.
    BridgeAnswer answer;
    // Answers to other calls that arrived while the conversion ran, by id.
    std::map<std::uint32_t, json> other_answers;
};

// Adds to the bridge the tools, a temporary folder and a convert() that reads the channel while
// the command runs. Tests change the session either by command or directly through m_state, and
// compare copies of a file's entry from before and after.
class AttachAndConvert : public CommandBridge {
protected:
    // The tools are looked up before the bridge is set up, so a machine without them is found out
    // first. Tesseract is not in the list: the test that needs the real one asks for it, and the
    // HeldConversion tests bring a fake.
    void SetUp() override {
        m_tools = tools::tool_paths();
        QB_REQUIRE(m_tools.mkvmerge && m_tools.mkvextract && m_tools.ffmpeg && m_tools.ffprobe,
                   "ffmpeg and MKVToolNix needed");
        CommandBridge::SetUp();
    }

    // Sends the conversion and reads its channel until it is answered;
    // `on_message` sees each message as it arrives.
    ChannelRun convert(const std::string& path, std::int64_t track_index,
                       const std::function<void(const json&)>& on_message = {}) {
        ChannelRun run;
        // Only sends the call. Waiting for the answer here would leave nobody to pass the progress
        // messages to on_message while the conversion is still running.
        const std::uint32_t id =
            m_client->send_call("convert_subtitle_to_text",
                                {{"path", path}, {"trackIndex", track_index}, {"onProgress", {{"__channel", 4}}}});
        while (true) {
            // The 60 seconds apply to each frame and not to the whole conversion, so a long run
            // goes on as long as something keeps arriving.
            auto frame = m_client->next_frame(std::chrono::seconds(60));
            if (!frame) {
                run.answer.err = "timed out";
                return run;
            }
            const json message = frame->json();
            // 4 is the channel number given as onProgress in the call above; the two have to stay
            // the same.
            if (message.contains("channel") && message["channel"] == 4) {
                run.messages.push_back(message["message"]);
                // Runs on the reading thread, and no further frame is taken until it returns. A
                // callback can therefore hold the reader at a known point, change the state or
                // send another call, whose answer this loop then collects.
                if (on_message) on_message(message["message"]);
            } else if (message.contains("id") && message["id"] == id) {
                if (message.contains("ok")) run.answer.ok = message["ok"];
                if (message.contains("err")) run.answer.err = message["err"].get<std::string>();
                return run;
            } else if (message.contains("id")) {
                // Kept by id for the caller, since a frame taken here won't arrive a second time.
                // Frames with neither an id nor this channel, such as events, are passed over.
                run.other_answers[message["id"].get<std::uint32_t>()] = message;
            }
        }
    }

    // Returns a copy, and the lock ends with the statement, so the result stays as it was while
    // commands go on changing the session. at() throws for a path that isn't in it.
    session::SessionFile entry(const std::string& path) { return m_state.files.lock()->at(path); }

    // The reference points into the file passed in. With a temporary, as in subtitle(entry(video),
    // picture).kind, it is good only until the end of that statement, so copy the value out or
    // keep the file in a variable.
    const media::SubtitleTrack& subtitle(const session::SessionFile& file, std::int64_t index) {
        for (const auto& track : file.probed.subtitle_tracks) {
            if (track.track_index == index) return track;
        }
        throw std::logic_error("no subtitle track " + std::to_string(index));
    }

    // Takes the first subtitle track to be the picture track, which suits the PGS fixture as
    // scanned. After a change to the track list, use the index noted beforehand.
    std::int64_t picture_track_index(const std::string& path) {
        return entry(path).probed.subtitle_tracks.at(0).track_index;
    }

    tools::ToolPaths m_tools;
    TempDir m_tmp;
};

TEST_F(AttachAndConvert, a_converted_pgs_track_takes_the_picture_tracks_place) {
    QB_REQUIRE(m_tools.tesseract, "Tesseract needed");
    const std::string video = pgs_mkv().string();
    scan_offline({video});
    const std::int64_t picture = picture_track_index(video);
    {
        // The lock lasts to the end of this block. It has to be released before entry() and the
        // conversion below, which need the same table.
        auto files = m_state.files.lock();
        session::SessionFile& file = files->at(video);
        // Gives the picture track an offset and a forced flag it didn't have from the scan, so
        // that finding them on the text track can only mean they were carried over.
        file.probed.subtitle_tracks.at(0).sync_offset_ms = 250;
        session::set_track_choice(file, picture, "flag:forced", true);
    }
    const media::SubtitleKind kind = subtitle(entry(video), picture).kind;
    // Set after the scan, so m_tmp receives only what the conversion writes, and the last check
    // can demand that nothing named quillbarrow_* is left.
    ScopedEnv tmpdir("TMPDIR", m_tmp.path().c_str());

    const ChannelRun run = convert(video, picture);
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    // The total is 0 until the pictures have been counted, then 2 for the two cues. The
    // HeldConversion tests rely on this order: the first message with a total of 2 marks the start
    // of the reading.
    EXPECT_EQ(
        run.messages,
        (std::vector<json>{{{"done", 0}, {"total", 0}}, {{"done", 0}, {"total", 2}}, {{"done", 2}, {"total", 2}}}));
    json reply = *run.answer.ok;
    // Tracks that come from outside the video are numbered downwards from -1, which keeps them
    // apart from the indices of the tracks inside it.
    EXPECT_EQ(reply["track_index"], -1);
    EXPECT_EQ(reply["lines"], 2);
    json added = track_of(reply, -1);
    EXPECT_EQ(added["converted_from"], picture);
    EXPECT_EQ(added["codec"], "srt");
    EXPECT_EQ(added["sync_offset_ms"], 250);
    EXPECT_EQ(added["flags"]["forced"], true) << "the picture track's choices carry over";
    json replaced = track_of(reply, picture);
    EXPECT_EQ(replaced["replaced"], true);
    // The picture track stays in the list, marked as replaced and set to be removed. That mark is
    // what makes the second conversion below refuse.
    EXPECT_EQ(replaced["action"], "remove");

    const session::SessionFile file = entry(video);
    const media::SubtitleTrack& text = subtitle(file, -1);
    EXPECT_EQ(text.name, "English (PGS)");
    EXPECT_EQ(text.language, "eng");
    EXPECT_EQ(text.kind, kind);
    EXPECT_TRUE(text.is_external);
    ASSERT_EQ(file.external_subtitles.size(), 1u);
    const session::ExternalSubtitle& record = file.external_subtitles[0];
    // owned decides what happens to the text file when the video leaves the session: this one is
    // deleted, while the attached files in the next test are left alone.
    EXPECT_TRUE(record.owned);
    EXPECT_EQ(record.track_index, -1);
    EXPECT_EQ(fs::path(record.path).parent_path(), m_tmp.path());
    EXPECT_EQ(read_file(record.path),
              "1\n00:00:01,000 --> 00:00:02,500\nHello there\n\n"
              "2\n00:00:03,000 --> 00:00:04,800\nGeneral Kenobi\n\n");

    // Refusals, the session unchanged.
    struct Refusal {
        std::string path;
        std::int64_t index;
        std::string text;
    };
    // In order: a track already converted, the text track that came of it, an index nobody has,
    // and a video that was never scanned.
    const std::vector<Refusal> refusals = {
        {video, picture, "This track has already been replaced."},
        {video, -1, "Only a track inside the file can be converted."},
        {video, 99, "no subtitle track with that index"},
        {"/nowhere/film.mkv", 0, "unknown file — scan it first"},
    };
    for (const Refusal& refusal : refusals) {
        const ChannelRun again = convert(refusal.path, refusal.index);
        EXPECT_EQ(again.answer.err, refusal.text) << refusal.index;
        // A refusal comes before any progress is sent, not even the message with 0 of 0.
        EXPECT_TRUE(again.messages.empty()) << refusal.index;
    }
    // Compares the whole entry, so a refusal that changed any compared field would show.
    EXPECT_EQ(entry(video), file);

    // The text file is the session's own: it goes with the file.
    ASSERT_TRUE(call("remove_file", {{"path", video}}).ok);
    EXPECT_FALSE(fs::exists(record.path));
    EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
}

TEST_F(AttachAndConvert, attached_files_get_negative_indices_names_and_languages) {
    const std::string video = pgs_mkv().string();
    TempDir dir;
    const std::vector<FixtureCue> cues = {{1000, 2500, "Where are you going?"}, {3000, 4800, "Home."}};
    write_file(dir / "Film.eng.srt", srt_text(cues));
    write_file(dir / "Film.ass", ass_text(cues));
    const VobSubPair fixture = vobsub_pair("attached.idx", cues);
    std::string idx = read_file(fixture.idx);
    const auto id_line = idx.find("id:");
    ASSERT_NE(id_line, std::string::npos);
    // Replaces from "id:" up to, but not including, the line break, so the rest of the index stays
    // as it was. The pair then names English in its own text, as neither file name gives a
    // language.
    idx.replace(id_line, idx.find('\n', id_line) - id_line, "id: en, index: 0");
    write_file(dir / "Disc.idx", idx);
    fs::copy_file(fixture.sub, dir / "Disc.sub");
    // A folder whose name ends in .srt, for the refusal below: having the right ending and
    // existing is not enough, it must be a file.
    fs::create_directories(dir / "Folder.srt");
    scan_offline({video});

    auto first =
        call("add_external_subtitle_file", {{"path", video}, {"subtitlePath", (dir / "Film.eng.srt").string()}});
    ASSERT_TRUE(first.ok) << first.err.value_or("");
    json srt = track_of(*first.ok, -1);
    EXPECT_EQ(subtitle(entry(video), -1).name, "Film.eng.srt");
    EXPECT_EQ(srt["language"], "eng");
    EXPECT_EQ(srt["codec"], "srt");

    auto second = call("add_external_subtitle_file", {{"path", video}, {"subtitlePath", (dir / "Film.ass").string()}});
    ASSERT_TRUE(second.ok) << second.err.value_or("");
    // The .ass file is listed with the codec "srt", the same as the .srt before it. Its index is
    // -2, the next one down.
    EXPECT_EQ(track_of(*second.ok, -2)["codec"], "srt");

    // The .sub half of a whole pair: the .idx is stored, its language taken.
    auto pair =
        m_client->wait_answer(m_client->send_call("add_external_subtitle_file",
                                                  {{"path", video}, {"subtitlePath", (dir / "Disc.sub").string()}}),
                              std::chrono::seconds(60));
    ASSERT_TRUE(pair.ok) << pair.err.value_or("");
    json disc = track_of(*pair.ok, -3);
    EXPECT_EQ(disc["codec"], "VobSub");
    EXPECT_EQ(disc["language"], "eng");
    EXPECT_EQ(disc["is_image_based"], true);

    const session::SessionFile file = entry(video);
    ASSERT_EQ(file.external_subtitles.size(), 3u);
    EXPECT_EQ(file.external_subtitles[0].path, (dir / "Film.eng.srt").string());
    EXPECT_EQ(file.external_subtitles[0].language, "eng");
    // "Film.ass" has no language part, so the record says "und", where "Film.eng.srt" gave "eng".
    EXPECT_EQ(file.external_subtitles[1].language, "und");
    // The path is that of the .idx, although the .sub was chosen, while the name shown stays that
    // of the chosen file.
    EXPECT_EQ(file.external_subtitles[2].path, (dir / "Disc.idx").string());
    EXPECT_EQ(file.external_subtitles[2].name, "Disc.sub");
    EXPECT_EQ(file.external_subtitles[2].language, "eng");
    EXPECT_EQ(file.external_subtitles[2].track_index, -3);
    for (const auto& record : file.external_subtitles) EXPECT_FALSE(record.owned);
    EXPECT_TRUE(subtitle(file, -1).is_external);

    struct Refusal {
        std::string path;
        std::string subtitle;
        std::string text;
    };
    const std::vector<Refusal> refusals = {
        {video, (dir / "Folder.srt").string(), "no such file: " + (dir / "Folder.srt").string()},
        {video, (dir / "Gone.srt").string(), "no such file: " + (dir / "Gone.srt").string()},
        {"/nowhere/film.mkv", (dir / "Film.ass").string(), "unknown file — scan it first"},
    };
    for (const Refusal& refusal : refusals) {
        auto answer = call("add_external_subtitle_file", {{"path", refusal.path}, {"subtitlePath", refusal.subtitle}});
        EXPECT_EQ(answer.err, refusal.text);
    }
    // Sets the flag directly, as if a scan were under way, to reach the refusal without having to
    // time a real one. It is cleared again before the entry is compared with the copy taken
    // earlier.
    m_state.files.lock()->at(video).still_scanning = true;
    auto scanning =
        call("add_external_subtitle_file", {{"path", video}, {"subtitlePath", (dir / "Film.ass").string()}});
    EXPECT_EQ(scanning.err, "still scanning tracks — try again once scanning finishes");
    m_state.files.lock()->at(video).still_scanning = false;
    EXPECT_EQ(entry(video), file);

    // The user's own files stay when the video leaves the session.
    ASSERT_TRUE(call("remove_file", {{"path", video}}).ok);
    EXPECT_TRUE(fs::exists(dir / "Film.eng.srt"));
    EXPECT_TRUE(fs::exists(dir / "Disc.idx"));
    EXPECT_TRUE(fs::exists(dir / "Disc.sub"));
}

// The names of a reply's side files, in order.
std::vector<std::string> side_file_names(const json& reply) {
    std::vector<std::string> names;
    // at() throws if the reply has no side_files or an entry has no name, so a reply of the wrong
    // shape fails the test and isn't taken for an empty list.
    for (const auto& side_file : reply.at("side_files")) names.push_back(side_file.at("name").get<std::string>());
    return names;
}

// What Apply carries beside the written video is listed with the file: from
// the scan on, and again once attaching or removing a track changes it.
TEST_F(AttachAndConvert, side_files_beside_a_video_are_listed_until_one_is_written_in) {
    TempDir dir;
    const fs::path video = dir / "Film.mkv";
    // Works on a copy of the video, because side files are looked for in its own folder and by its
    // name.
    fs::copy_file(pgs_mkv(), video);
    const std::vector<FixtureCue> cues = {{1000, 2500, "Where are you going?"}};
    write_file(dir / "Film.en.srt", srt_text(cues));
    write_file(dir / "Film.forced.srt", srt_text(cues));
    // Named like a German subtitle but without a single cue. Neither it nor the .nfo is in the
    // expected list, so the name alone doesn't make a side file.
    write_file(dir / "Film.de.srt", "Notes: check reel 2.\n");
    write_file(dir / "Film.nfo", "<movie/>");
    scan_offline({video.string()});

    // The file's last result came before "scan:done": it is among the kept events.
    json scanned;
    while (scanned.is_null()) {
        auto result = m_client->wait_event("scan:file-result");
        ASSERT_TRUE(result) << "no final result";
        // A result without "analyzing" counts as unfinished because of the default true. The loop
        // takes results until one says false, and fails if none arrives.
        if (result->value("analyzing", true) == false) scanned = *result;
    }
    ASSERT_TRUE(scanned.contains("side_files")) << scanned.dump();
    EXPECT_EQ(side_file_names(scanned), (std::vector<std::string>{"Film.en.srt", "Film.forced.srt"}));
    const json& english = scanned["side_files"][0];
    EXPECT_EQ(english["path"], (dir / "Film.en.srt").string());
    EXPECT_EQ(english["language"], "eng");
    EXPECT_EQ(english["flags"]["forced"], false);
    // In "Film.forced.srt" the middle part is read as the forced flag and not as a language, which
    // leaves the language as "und".
    EXPECT_EQ(scanned["side_files"][1]["language"], "und");
    EXPECT_EQ(scanned["side_files"][1]["flags"]["forced"], true);

    auto attached = call("add_external_subtitle_file",
                         {{"path", video.string()}, {"subtitlePath", (dir / "Film.en.srt").string()}});
    ASSERT_TRUE(attached.ok) << attached.err.value_or("");
    // An attached file is to be written into the video, so it is no longer listed as carried
    // beside it. That leaves one name of the two.
    EXPECT_EQ(side_file_names(*attached.ok), std::vector<std::string>{"Film.forced.srt"});

    // Removed from the video, the attached file is carried beside it again.
    auto removed = call("update_track_field",
                        {{"path", video.string()}, {"trackIndex", -1}, {"field", "action"}, {"value", true}});
    ASSERT_TRUE(removed.ok) << removed.err.value_or("");
    EXPECT_EQ(side_file_names(*removed.ok), (std::vector<std::string>{"Film.en.srt", "Film.forced.srt"}));
    // For the field "action", true marked the track for removal and false keeps it. Going back
    // takes the file off the side list again, so the list follows the present choice.
    auto kept = call("update_track_field",
                     {{"path", video.string()}, {"trackIndex", -1}, {"field", "action"}, {"value", false}});
    ASSERT_TRUE(kept.ok) << kept.err.value_or("");
    EXPECT_EQ(side_file_names(*kept.ok), std::vector<std::string>{"Film.forced.srt"});
}

// A fake tesseract, first on PATH, that reads "Hello" on every page, but
// only once `hold` is gone, so the test can act while a conversion runs.
class HeldTesseract {
public:
    // Puts the folder in front of the existing PATH, so the other tools are still found. m_path is
    // built from m_dir, so m_dir has to be declared first.
    HeldTesseract() : m_path("PATH", (m_dir.path().string() + ":" + std::getenv("PATH")).c_str()) {
        write_file(m_dir / "eng.traineddata", "");
        // A language listing ends at once and leaves no marker. A reading makes "started", waits
        // while "hold" exists, for at most 1200 rounds of 0.05 s or about 60 s, then makes
        // "finished" and prints two pages, each ended by a form feed. If it is killed while
        // waiting, "finished" never appears.
        write_script(m_dir / "tesseract",
                     "if [ \"$1\" = --list-langs ]; then exit 0; fi\n"
                     "touch '" +
                         started_marker().string() +
                         "'\n"
                         "n=0; while [ -e '" +
                         hold_marker().string() +
                         "' ] && [ $n -lt 1200 ]; do\n"
                         "  sleep 0.05; n=$((n + 1)); done\n"
                         "touch '" +
                         finished_marker().string() +
                         "'\n"
                         "printf 'Hello\\fHello\\f'\n");
    }
    fs::path hold_marker() const { return m_dir / "hold"; }
    // Made by every reading.
    fs::path started_marker() const { return m_dir / "started"; }
    // Made by a reading that ran to its end rather than being killed.
    fs::path finished_marker() const { return m_dir / "finished"; }
    // Waits until a reading has begun since the marker was last removed.
    bool wait_started() const {
        // Checks every 25 ms for up to 10 s and returns false if no reading begins, so callers
        // assert on it.
        return test::wait_until([&] { return fs::exists(started_marker()); }, std::chrono::seconds(10),
                                std::chrono::milliseconds(25));
    }
    // Call it only after the scan: the scan's own sample reading runs the fake as well and would
    // wait on the marker.
    void hold() const { write_file(hold_marker(), ""); }
    void release() const { fs::remove(hold_marker()); }

private:
    TempDir m_dir;
    ScopedEnv m_path;
};

// The fake is first on PATH for the whole test, so every look-up of the
// tools in it finds the fake.
class HeldConversion : public AttachAndConvert {
protected:
    // Members are built before SetUp runs, so the fake is already on PATH when SetUp looks the
    // tools up, and real Tesseract isn't needed for these tests.
    HeldTesseract m_tesseract;
};

TEST_F(HeldConversion, removing_the_file_stops_a_running_conversion_and_leaves_no_file) {
    const std::string video = pgs_mkv().string();
    scan_offline({video});
    // The scan's own sample reading ran the fake already.
    fs::remove(m_tesseract.started_marker());
    // Both markers are cleared, or those left by the scan would let wait_started() return early
    // and make the last check fail for a reading that was stopped.
    fs::remove(m_tesseract.finished_marker());
    m_tesseract.hold();
    ScopedEnv tmpdir("TMPDIR", m_tmp.path().c_str());

    std::uint32_t removal = 0;
    const ChannelRun run = convert(video, picture_track_index(video), [&](const json& message) {
        // Skips the first message, whose total is still 0; a total of 2 means that the pictures
        // are out and the reading is due.
        if (message["total"] != 2) return;
        ASSERT_TRUE(m_tesseract.wait_started());
        // Sent without waiting, because convert() is the one reading frames at this point. Its
        // answer lands in other_answers if it comes before the conversion's.
        removal = m_client->send_call("remove_file", {{"path", video}});
    });
    EXPECT_EQ(run.answer.err, "Stopped.");
    // The hold was never lifted, so a conversion that ended with "finished" present would have
    // waited out the whole limit of the fake.
    EXPECT_FALSE(fs::exists(m_tesseract.finished_marker())) << "Tesseract ran to its end instead of being stopped";
    // Still 0 if the callback never got as far as sending the removal. An ASSERT inside the
    // callback leaves only the callback, so this has to be checked here.
    ASSERT_NE(removal, 0u);
    // The removal is answered first or after the conversion.
    if (auto early = run.other_answers.find(removal); early != run.other_answers.end()) {
        EXPECT_TRUE(early->second.contains("ok")) << early->second.dump();
    } else {
        EXPECT_TRUE(m_client->wait_answer(removal).ok);
    }
    EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
}

TEST_F(HeldConversion, a_conversion_refused_at_the_end_deletes_its_text_file) {
    const std::string video = pgs_mkv().string();
    scan_offline({video});
    ScopedEnv tmpdir("TMPDIR", m_tmp.path().c_str());
    const session::SessionFile before = entry(video);

    // Queued while the pictures were read.
    m_tesseract.hold();
    const ChannelRun queued = convert(video, picture_track_index(video), [&](const json& message) {
        // Acts on 0 of 2 only. The later 2 of 2 has the same total and would run the change a
        // second time.
        if (message["total"] != 2 || message["done"] != 0) return;
        m_state.queue.lock()->jobs[video] = write::WriteRequest{};
        // Released only after the job is in the queue, so the reading can't end before the change
        // and the conversion has to meet it when it comes to store its result.
        m_tesseract.release();
    });
    ASSERT_TRUE(queued.answer.err);
    EXPECT_NE(queued.answer.err->find("in the queue"), std::string::npos) << *queued.answer.err;
    EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
    EXPECT_EQ(entry(video), before);
    // Takes the job out again, so that the next refusal comes from the scan flag and not from the
    // queue.
    m_state.queue.lock()->jobs.clear();

    // Scanned afresh while the pictures were read.
    m_tesseract.hold();
    const ChannelRun rescanned = convert(video, picture_track_index(video), [&](const json& message) {
        if (message["total"] != 2 || message["done"] != 0) return;
        m_state.files.lock()->at(video).still_scanning = true;
        m_tesseract.release();
    });
    EXPECT_EQ(rescanned.answer.err, "This file is still being read.");
    EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
    m_state.files.lock()->at(video).still_scanning = false;

    // A conversion that lands stays until the file is scanned again.
    const ChannelRun landed = convert(video, picture_track_index(video));
    ASSERT_TRUE(landed.answer.ok) << landed.answer.err.value_or("");
    ASSERT_EQ(private_temp_files(m_tmp.path()).size(), 1u);
    scan_offline({video});
    EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
    // The fresh scan drops the converted track from the entry as well as its file from the folder,
    // so no record is left pointing at a deleted file.
    EXPECT_TRUE(entry(video).external_subtitles.empty());
}

// The text file can't be written (the size limit is lowered once the
// pictures are taken out and their pages written): the conversion says so,
// the session is unchanged and no file is left.
TEST_F(HeldConversion, a_text_file_that_cannot_be_written_is_reported_and_removed) {
    const std::string video = pgs_mkv().string();
    scan_offline({video});
    fs::remove(m_tesseract.started_marker());
    ScopedEnv tmpdir("TMPDIR", m_tmp.path().c_str());
    const session::SessionFile before = entry(video);

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that the command can report.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    m_tesseract.hold();
    const ChannelRun run = convert(video, picture_track_index(video), [&](const json& message) {
        if (message["total"] != 2 || message["done"] != 0) return;
        // Waits until the fake is running, as the pages for it are written by then. Lowering the
        // limit sooner would make an earlier write fail instead of the text file's.
        ASSERT_TRUE(m_tesseract.wait_started());
        struct rlimit tiny = saved;
        // Sixteen bytes don't hold even the first cue's time line. Only the soft limit is lowered;
        // the hard one stays, so the process may raise it again afterwards.
        tiny.rlim_cur = 16;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        m_tesseract.release();
    });
    // Put back before the results are checked, since the limit applies to the whole process and a
    // failed assertion would leave the test with it still in force.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_TRUE(run.answer.err);
    EXPECT_TRUE(run.answer.err->starts_with("could not write the text subtitles: ")) << *run.answer.err;
    EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
    EXPECT_EQ(entry(video), before);
}

TEST_F(HeldConversion, a_vobsub_pair_is_read_with_the_session_free_and_not_attached_to_a_file_that_left) {
    const std::string video = pgs_mkv().string();
    const VobSubPair pair = vobsub_pair("attached.idx", {{1000, 2500, "Where are you going?"}});
    // Scanned before the hold is set, so the reading that waits below belongs to the attached pair
    // and not to the scan.
    scan_offline({video});
    fs::remove(m_tesseract.started_marker());
    fs::remove(m_tesseract.finished_marker());
    m_tesseract.hold();

    const std::uint32_t attach =
        m_client->send_call("add_external_subtitle_file", {{"path", video}, {"subtitlePath", pair.idx.string()}});
    // From here the attach command is inside its reading and can't finish until release(), so the
    // removal below surely falls in the middle of it.
    ASSERT_TRUE(m_tesseract.wait_started());
    // Other commands get the session table while the pictures are read.
    EXPECT_TRUE(call("remove_file", {{"path", video}}).ok);
    EXPECT_FALSE(fs::exists(m_tesseract.finished_marker())) << "the removal waited for the reading";
    m_tesseract.release();

    // The video was known when the call began. The refusal shows that it is looked up again after
    // the reading, and the result is dropped instead of bringing the entry back.
    EXPECT_EQ(m_client->wait_answer(attach, std::chrono::seconds(60)).err, "unknown file — scan it first");
    EXPECT_FALSE(m_state.files.lock()->contains(video));
}

// Reading a track runs mkvextract and Tesseract with the session table
// free: the commands that run on the bridge's own threads are answered
// meanwhile, and a change made meanwhile is kept rather than overwritten.
TEST_F(HeldConversion, reading_a_track_leaves_the_session_free_and_keeps_a_change_made_meanwhile) {
    const std::string video = pgs_mkv().string();
    scan_offline({video});
    const std::int64_t picture = picture_track_index(video);
    fs::remove(m_tesseract.started_marker());
    fs::remove(m_tesseract.finished_marker());
    m_tesseract.hold();

    // Sent without waiting for the answer, which can't come before release().
    const std::uint32_t reading =
        m_client->send_call("scan_subtitle_track", {{"path", video}, {"trackIndex", picture}});
    ASSERT_TRUE(m_tesseract.wait_started());
    EXPECT_TRUE(call("matching_files", {{"path", video}}).ok);
    EXPECT_TRUE(call("copy_track_choices", {{"path", video}, {"targets", json::array()}}).ok);
    // This is the change the reading must not undo: an offset of 1500 ms on the very track being
    // read. The two calls before it only show that the table is free.
    EXPECT_TRUE(call("set_subtitle_offset", {{"path", video}, {"trackIndex", picture}, {"offsetMs", 1500}}).ok);
    EXPECT_FALSE(fs::exists(m_tesseract.finished_marker())) << "the calls waited for the reading";
    m_tesseract.release();

    EXPECT_EQ(m_client->wait_answer(reading, std::chrono::seconds(60)).err,
              "The file's tracks changed while they were being read \u2014 read them again.");
    // The reading was turned away as a whole, so the offset set meanwhile stands.
    EXPECT_EQ(subtitle(entry(video), picture).sync_offset_ms, 1500);

    // With nothing changed meanwhile the reading is stored, the offset kept.
    const auto again =
        m_client->wait_answer(m_client->send_call("scan_subtitle_track", {{"path", video}, {"trackIndex", picture}}),
                              std::chrono::seconds(60));
    ASSERT_TRUE(again.ok) << again.err.value_or("");
    // The same call succeeds now that nothing changes while it runs, with the hold already lifted.
    // It marks the track as scanned and leaves the 1500 ms in place.
    EXPECT_TRUE(subtitle(entry(video), picture).scanned);
    EXPECT_EQ(subtitle(entry(video), picture).sync_offset_ms, 1500);
}

}  // namespace
}  // namespace qb::test
