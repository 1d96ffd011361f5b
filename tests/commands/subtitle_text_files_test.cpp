// Text subtitle files of every kind real libraries hold, attached to a
// scanned video through the real bridge: each reads as the same cues, in
// the same letters, in the editor, the inspector, the sync window and a
// fresh scan of the track, and Apply writes those cues, moved by the
// track's offset, into the video (read back by mkvextract) to the
// millisecond: as attached, and once saved in the editor. A file with no cue
// is refused and never attached.

#include "tests/fixtures/subtitle_text_files.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/subtitle_text_file.h"
#include "core/subtitles/text_formats.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each attached track's own offset, so that every track is seen to move by
// its own amount, every cue of it.
std::int64_t offset_of(std::int64_t track_index) { return 300 * -track_index; }

void expect_same(const std::vector<FixtureCue>& got, const std::vector<FixtureCue>& want, bool with_ends,
                 const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].start_ms, want[k].start_ms) << what << " cue " << k;
        if (with_ends) {
            EXPECT_EQ(got[k].end_ms, want[k].end_ms) << what << " cue " << k;
        }
        EXPECT_EQ(got[k].text, want[k].text) << what << " cue " << k;
    }
}

class SubtitleTextFiles : public CommandBridge {
protected:
    void SetUp() override {
        m_tools = tools::tool_paths();
        QB_REQUIRE(m_tools.mkvmerge && m_tools.mkvextract && m_tools.ffmpeg && m_tools.ffprobe,
                   "ffmpeg and MKVToolNix needed");
        CommandBridge::SetUp();
        // The test's own temporary folder, once the shared media fixtures
        // (kept under the first one seen) are made: the tests that run beside
        // it leave files of their own in the shared one.
        (void)video_clip();
        m_tmpdir.emplace("TMPDIR", m_tmp.path().c_str());
    }

    json ok(std::string_view command, const json& args) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.err.value_or("");
        return answer.ok.value_or(json());
    }

    // The "cues" of a reply as {start, end, text}.
    static std::vector<FixtureCue> cues_of(const json& reply, const char* start_key = "start_ms") {
        std::vector<FixtureCue> cues;
        for (const json& cue : reply.at("cues")) {
            cues.push_back({cue.at(start_key).get<std::int64_t>(),
                            cue.contains("end_ms") ? cue.at("end_ms").get<std::int64_t>() : 0,
                            cue.at("text").get<std::string>()});
        }
        return cues;
    }

    // The cues of the video's subtitle track `n`, as mkvextract takes it out
    // and the file's own format reads it.
    std::vector<FixtureCue> written_cues(const fs::path& video, std::size_t n, const std::string& extension) {
        tools::ToolCommand command;
        const fs::path extracted = m_dir / (video.stem().string() + "-" + std::to_string(n) + extension);
        // Track 0 is the video.
        command.program = *m_tools.mkvextract;
        command.args = {video.string(), "tracks", std::to_string(n + 1) + ":" + extracted.string()};
        const auto output = tools::run_tool_output(command);
        EXPECT_TRUE(output && output->exit_code == 0) << (output ? output->stdout_bytes : output.error());
        if (!output) return {};
        std::vector<FixtureCue> cues;
        for (const auto& cue : subtitles::read_text_subtitle(read_file(extracted), extracted.string()).cues) {
            cues.push_back({cue.start_ms, cue.end_ms, cue.text});
        }
        return cues;
    }

    // Attaches every case to the video, checks that each reads alike on
    // every road, and plans each to be written with its own offset: as it is,
    // or (`edited`) saved unchanged in the editor, whose copy is written in
    // its place. The cases attached, in the order they are written.
    std::vector<const SubtitleFileCase*> attach_every_case(const fs::path& video, bool edited) {
        const fs::path folder = m_dir / (video.stem().string() + "-subtitles");
        fs::create_directories(folder);
        std::vector<const SubtitleFileCase*> attached;
        std::int64_t next_index = -1;
        for (const SubtitleFileCase& file : subtitle_file_cases()) {
            const std::string what = file.name + (edited ? " (edited)" : "");
            const fs::path path = write_subtitle_file(file, folder);
            const auto answer = call("add_external_subtitle_file", {{"path", video}, {"subtitlePath", path}});
            if (file.cues.empty()) {
                EXPECT_EQ(answer.err, file.file_name +
                                          " holds no subtitle in a format QuillBarrow reads (SRT, WebVTT "
                                          "or ASS), so it was not attached.")
                    << what;
                continue;
            }
            EXPECT_TRUE(answer.ok) << what << ": " << answer.err.value_or("");
            if (!answer.ok) continue;
            std::int64_t index = next_index--;
            const json view = track_of(*answer.ok, index);
            const auto& evidence = view.at("evidence");
            const std::string read_as = "text read as " + file.encoding.value_or("");
            EXPECT_NE(std::find(evidence.begin(), evidence.end(), read_as), evidence.end()) << what << view.dump();

            json where = {{"path", video}, {"trackIndex", index}};
            expect_same(cues_of(ok("get_subtitle_cues_for_edit", where)), file.cues, true, what + " (editor)");
            expect_same(cues_of(ok("get_sync_session", where)), file.cues, true, what + " (sync)");
            expect_same(cues_of(ok("inspect_subtitle_track", where), "time_ms"), file.cues, false,
                        what + " (inspector)");
            ok("scan_subtitle_track", where);
            expect_same(cues_of(ok("get_subtitle_cues_for_edit", where)), file.cues, true, what + " (scanned again)");
            if (edited) {
                json save = where;
                save["cues"] = ok("get_subtitle_cues_for_edit", where).at("cues");
                ok("save_edited_subtitle", save);
                index = next_index--;
                where["trackIndex"] = index;
                expect_same(cues_of(ok("get_subtitle_cues_for_edit", where)), file.cues, true, what + " (copy)");
            }
            json with_offset = where;
            with_offset["offsetMs"] = offset_of(index);
            ok("set_subtitle_offset", with_offset);
            json keep = where;
            keep["field"] = "action";
            keep["value"] = "keep";
            ok("update_track_field", keep);
            m_written_index[&file][edited] = index;
            attached.push_back(&file);
        }
        return attached;
    }

    std::map<const SubtitleFileCase*, std::map<bool, std::int64_t>> m_written_index;
    tools::ToolPaths m_tools;
    TempDir m_dir;
    TempDir m_tmp;
    std::optional<ScopedEnv> m_tmpdir;
};

TEST_F(SubtitleTextFiles, every_file_reads_alike_on_every_road_and_is_written_with_its_offset) {
    const fs::path as_attached = m_dir / "Film.mkv";
    const fs::path edited = m_dir / "Edited.mkv";
    fs::copy_file(video_clip(), as_attached);
    fs::copy_file(video_clip(), edited);
    scan_offline({as_attached.string(), edited.string()});

    const std::map<bool, std::vector<const SubtitleFileCase*>> attached = {
        {false, attach_every_case(as_attached, false)}, {true, attach_every_case(edited, true)}};
    // Every file of the user's read as text is written from a copy of what was
    // read; nothing of the refused files reached the entry.
    for (const auto& [was_edited, video] : {std::pair{false, as_attached}, std::pair{true, edited}}) {
        auto files = m_state.files.lock();
        const auto& entry = files->at(video.string());
        EXPECT_EQ(entry.external_subtitles.size(), attached.at(was_edited).size() * (was_edited ? 2 : 1));
        for (const auto& record : entry.external_subtitles) {
            EXPECT_EQ(record.clean_copy.has_value(), !record.owned) << record.path;
        }
    }

    const auto id = m_client->send_call("apply_files", {{"paths", {as_attached, edited}}, {"keepOriginal", false}});
    const auto answer = m_client->wait_answer(id, std::chrono::seconds(240));
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    ASSERT_TRUE(m_client->wait_event("apply:done", std::chrono::seconds(10)));

    // The videos hold no subtitle of their own: track n is the n-th written.
    for (const auto& [was_edited, video] : {std::pair{false, as_attached}, std::pair{true, edited}}) {
        const auto& written = attached.at(was_edited);
        for (std::size_t n = 0; n < written.size(); ++n) {
            const SubtitleFileCase& file = *written[n];
            const std::int64_t offset = offset_of(m_written_index.at(&file).at(was_edited));
            std::vector<FixtureCue> want = file.cues;
            for (FixtureCue& cue : want) {
                cue.start_ms += offset;
                cue.end_ms += offset;
            }
            const std::string extension = fs::path(file.file_name).extension().string();
            expect_same(written_cues(video, n, extension == ".ssa" ? ".ass" : extension), want, true,
                        file.name + (was_edited ? " (edited, written)" : " (written)"));
        }
    }
    // The user's files are left as they were, and no copy outlives the write.
    for (const auto& [was_edited, files] : attached) {
        for (const SubtitleFileCase* file : files) {
            const fs::path folder = m_dir / ((was_edited ? "Edited" : "Film") + std::string("-subtitles"));
            EXPECT_TRUE(fs::exists(folder / file->file_name)) << file->name;
        }
    }
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("quillbarrow_")) << entry.path();
    }
}

// What mkvmerge would drop without a word or refuse with its own text: a
// line that ends before it starts (or, in SRT, as it starts) is named in
// the product's words and nothing is written; a track moved earlier than
// its first lines is written with the lines before the video starting with
// it, and those that would end before it left out.
TEST_F(SubtitleTextFiles, a_line_mkvmerge_would_drop_is_named_and_lines_before_the_video_start_with_it) {
    const std::string events =
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    struct Case {
        std::string name;
        std::string file_name;
        std::string text;
        std::int64_t offset_ms;
        std::string error;  // empty: written
        std::vector<FixtureCue> written;
    };
    const std::string fix =
        " \u2014 mkvmerge can't write it. Correct its times in the file, or delete the line in the "
        "subtitle editor, then Apply again.";
    const std::vector<Case> cases = {
        {"an SRT line that ends before it starts",
         "backwards.srt",
         "1\n00:00:01,000 --> 00:00:02,000\nFine\n\n2\n00:01:05,000 --> 00:01:04,000\nBackwards, and a long line to "
         "cut short\n",
         0,
         "The line \u201cBackwards, and a long line to cut short\u201d at 1:05 of the subtitle file "
         "\u201cbackwards.srt\u201d ends before it starts" +
             fix,
         {}},
        {"an SRT line with no length",
         "still.srt",
         "1\n00:00:03,000 --> 00:00:03,000\nStill\n",
         0,
         "The line \u201cStill\u201d at 0:03 of the subtitle file \u201cstill.srt\u201d ends as it starts" + fix,
         {}},
        {"an ASS line that ends before it starts",
         "backwards.ass",
         events + "Dialogue: 0,0:00:05.00,0:00:04.00,Default,,0,0,0,,{\\i1}Back{\\i0}\\Nwards\n",
         300,
         "The line \u201cBack\u201d at 0:05 of the subtitle file \u201cbackwards.ass\u201d ends before it starts" + fix,
         {}},
        {"SRT moved 1.5 s earlier",
         "early.srt",
         "1\n00:00:00,200 --> 00:00:01,500\nGone\n\n2\n00:00:01,000 --> 00:00:02,000\nCut\n\n"
         "3\n00:00:03,000 --> 00:00:04,000\nWhole\n",
         -1500,
         "",
         {{0, 500, "Cut"}, {1500, 2500, "Whole"}}},
        {"ASS moved 1.23 s earlier",
         "early.ass",
         events + "Dialogue: 0,0:00:01.00,0:00:01.23,Default,,0,0,0,,Gone\n"
                  "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Cut\n"
                  "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Whole\n",
         -1230,
         "",
         {{0, 770, "Cut"}, {1770, 2770, "Whole"}}},
        {"WebVTT moved 0.5 s earlier",
         "early.vtt",
         "WEBVTT\n\n00:00.100 --> 00:00.400\nGone\n\n00:00.250 --> 00:01.000\nCut\n",
         -500,
         "",
         {{0, 500, "Cut"}}},
    };
    std::vector<std::string> videos;
    for (const Case& c : cases) {
        const fs::path video = m_dir / (fs::path(c.file_name).stem().string() + "-" +
                                        fs::path(c.file_name).extension().string().substr(1) + ".mkv");
        fs::copy_file(video_clip(), video);
        videos.push_back(video.string());
    }
    scan_offline(videos);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const fs::path subtitle = m_dir / c.file_name;
        write_file(subtitle, c.text);
        const auto attached = call("add_external_subtitle_file", {{"path", videos[k]}, {"subtitlePath", subtitle}});
        ASSERT_TRUE(attached.ok) << c.name << ": " << attached.err.value_or("");
        ok("set_subtitle_offset", {{"path", videos[k]}, {"trackIndex", -1}, {"offsetMs", c.offset_ms}});
        ok("update_track_field", {{"path", videos[k]}, {"trackIndex", -1}, {"field", "action"}, {"value", "keep"}});
    }

    const std::string video_bytes = read_file(video_clip());
    const auto id = m_client->send_call("apply_files", {{"paths", videos}, {"keepOriginal", false}});
    ASSERT_TRUE(m_client->wait_answer(id, std::chrono::seconds(120)).ok);
    std::map<std::string, json> results;
    while (results.size() < videos.size()) {
        const auto result = m_client->wait_event("apply:file-result", std::chrono::seconds(60));
        ASSERT_TRUE(result);
        results[(*result)["path"]] = *result;
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const json& result = results.at(videos[k]);
        if (!c.error.empty()) {
            EXPECT_EQ(result["ok"], false) << result.dump();
            EXPECT_EQ(result["error"], c.error);
            EXPECT_EQ(read_file(videos[k]), video_bytes) << "the video was written";
            continue;
        }
        ASSERT_EQ(result["ok"], true) << result.dump();
        expect_same(written_cues(videos[k], 0, fs::path(c.file_name).extension().string()), c.written, true,
                    c.name + " (written)");
    }
}

TEST_F(SubtitleTextFiles, picture_subtitle_files_are_attached_without_text) {
    const fs::path video = m_dir / "Film.mkv";
    fs::copy_file(video_clip(), video);
    const fs::path sup = m_dir / "Film.sup";
    fs::copy_file(pgs_sup("attached.sup", sample_cues()), sup);
    scan_offline({video.string()});
    const auto answer = call("add_external_subtitle_file", {{"path", video}, {"subtitlePath", sup}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    const auto entry = m_state.files.lock()->at(video.string());
    ASSERT_EQ(entry.external_subtitles.size(), 1u);
    EXPECT_EQ(entry.external_subtitles[0].path, sup.string());
    EXPECT_FALSE(entry.external_subtitles[0].clean_copy);
}

TEST_F(SubtitleTextFiles, a_clean_copy_goes_with_the_video_that_used_it_and_the_users_file_stays) {
    const fs::path video = m_dir / "Film.mkv";
    fs::copy_file(video_clip(), video);
    const auto& cp1252 = *std::ranges::find(subtitle_file_cases(), "French in windows-1252", &SubtitleFileCase::name);
    const fs::path file = write_subtitle_file(cp1252, m_dir.path());
    scan_offline({video.string()});
    ASSERT_TRUE(call("add_external_subtitle_file", {{"path", video}, {"subtitlePath", file}}).ok);
    const auto copy = m_state.files.lock()->at(video.string()).external_subtitles.at(0).clean_copy;
    ASSERT_TRUE(copy);
    EXPECT_TRUE(fs::exists(*copy));

    ASSERT_TRUE(call("remove_file", {{"path", video}}).ok);
    EXPECT_FALSE(fs::exists(*copy));
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace qb::test
