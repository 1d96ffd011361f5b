// Files whose names are at or near the file-name limit (255 bytes), in
// ASCII and in CJK, written on every road through the bridge with the real
// tools: header edits in place and of a copy, a Matroska remux, an MP4
// stream copy, the queue's remux and encode, and the sample test. Each one
// writes; the final name is the source's own where no new name was asked
// for, and cut between characters only where the final form itself (" -
// edited") needs it. No temporary file is left beside the files.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/media_probe.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "core/utf8/utf8.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

std::string repeated(std::string_view one, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += one;
    return text;
}

// A long source name: its stem, and the stem of its " - edited" copy, which
// must fit in 255 bytes with " - edited" and the extension.
struct LongName {
    std::string label;
    std::string stem;
    std::string edited_stem;
};

const std::vector<LongName>& long_names() {
    static const std::vector<LongName> names = {
        // 246 + ".mkv" = 250 bytes; 246 + 13 would be 259.
        {"250 bytes of ASCII", "Long " + repeated("a", 241), "Long " + repeated("a", 237)},
        // 影 ×81 + ".mkv": 85 characters, 247 bytes; 80 of them fit with " - edited".
        {"85 CJK characters", repeated("\xE5\xBD\xB1", 81), repeated("\xE5\xBD\xB1", 80)},
        // Exactly at the limit.
        // The cut falls inside the first emoji, which goes whole.
        {"255 bytes ending in emoji", repeated("b", 239) + repeated("\xF0\x9F\x8E\xAC", 3), repeated("b", 239)},
    };
    return names;
}

// The write roads, each started through the page's commands.
enum class Road {
    HeaderEditInPlace,
    HeaderEditCopy,
    MatroskaRemux,
    Mp4StreamCopy,
    QueueRemux,
    QueueEncode,
};

std::string road_name(Road road) {
    switch (road) {
    case Road::HeaderEditInPlace: return "header edit in place";
    case Road::HeaderEditCopy: return "header edit of a copy";
    case Road::MatroskaRemux: return "Matroska remux";
    case Road::Mp4StreamCopy: return "MP4 stream copy";
    case Road::QueueRemux: return "queue remux";
    case Road::QueueEncode: return "queue encode";
    }
    return "?";
}

// Video and two audio tracks (English, French) in MP4, written by ffmpeg.
fs::path two_audio_mp4() {
    // clang-format off
    return test::ffmpeg_fixture(
        "long-names-two-audio.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=5:duration=6",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
         "-f", "lavfi", "-i", "sine=frequency=660:duration=6",
         "-map", "0:v", "-map", "1:a", "-map", "2:a",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fre"});
    // clang-format on
}

// The program that last wrote a Matroska file as a whole, as mkvmerge reads
// it: a header edit leaves ffmpeg's "Lavf…", a remux writes "mkvmerge …".
std::string writing_application(const fs::path& path) {
    auto identified = tools::run_tool_output({.program = *tools::tool_paths().mkvmerge, .args = {"-J", path.string()}});
    if (!identified) return "";
    const json parsed = json::parse(identified->stdout_bytes, nullptr, false);
    if (!parsed.is_object()) return "";
    return parsed.value("container", json::object())
        .value("properties", json::object())
        .value("writing_application", "");
}

class LongNames : public test::CommandBridge {
protected:
    void SetUp() override {
        const tools::ToolPaths found = tools::tool_paths();
        QB_REQUIRE(found.ffmpeg && found.ffprobe && found.mkvmerge && found.mkvpropedit && found.mkvextract,
                   "ffmpeg and MKVToolNix needed");
        // The clips are made (and cached) before the temporary folder moves.
        (void)test::ffmpeg_tagged_mkv();
        (void)two_audio_mp4();
        m_tmpdir.emplace("TMPDIR", m_tmp.path().c_str());
        test::CommandBridge::SetUp();
    }
    void TearDown() override {
        if (m_bridge) m_bridge->dispatcher().wait_idle(30s);
        test::CommandBridge::TearDown();
        m_tmpdir.reset();
    }

    // The source (a copy of a fixture under the long name) with a side
    // subtitle of the same stem, scanned, every track kept.
    std::string prepare(const LongName& name, Road road) {
        const fs::path folder = m_dir / (road_name(road) + ", " + name.label);
        fs::create_directories(folder);
        const bool mp4 = road == Road::Mp4StreamCopy;
        const fs::path source = folder / (name.stem + (mp4 ? ".mp4" : ".mkv"));
        fs::copy_file(mp4 ? two_audio_mp4() : test::ffmpeg_tagged_mkv(), source);
        test::write_file(folder / (name.stem + ".srt"), "1\n00:00:01,000 --> 00:00:02,000\nHello there\n\n");
        scan_offline({source.string()});
        std::vector<std::int64_t> indices;
        for (const auto& analysis : m_state.files.lock()->at(source.string()).tracks) {
            indices.push_back(std::visit([](const auto& track) { return track.track_index; }, analysis.track));
        }
        for (const std::int64_t index : indices) field(source.string(), index, "action", false);
        // The name guessed from the file is not asked for: the file keeps its own.
        const auto kept = call("update_rename", {{"path", source.string()}, {"applyRename", false}});
        EXPECT_TRUE(kept.ok) << kept.err.value_or("");
        return source.string();
    }

    void field(const std::string& path, std::int64_t track, const std::string& name, const json& value) {
        const auto answer =
            call("update_track_field", {{"path", path}, {"trackIndex", track}, {"field", name}, {"value", value}});
        ASSERT_TRUE(answer.ok) << name << ": " << answer.err.value_or("");
    }

    // The payload of the one result event `event_name` of a write, up to `last`.
    json written(const std::string& event_name, const std::string& last) {
        json result = nullptr;
        for (;;) {
            auto frame = m_client->next_frame(180s);
            if (!frame) {
                ADD_FAILURE() << "no " << last;
                return result;
            }
            const json message = frame->json();
            if (!message.is_object() || !message.contains("event")) continue;
            if (message["event"] == event_name) result = message["payload"];
            if (message["event"] == last) return result;
        }
    }

    json apply(const std::string& path, bool keep_original) {
        m_client->send_call("apply_files", {{"paths", {path}}, {"keepOriginal", keep_original}});
        return written("apply:file-result", "apply:done");
    }

    json run_queue(const std::string& path, bool keep_original) {
        const auto queued = m_client->wait_answer(
            m_client->send_call("enqueue_files", {{"paths", {path}}, {"applyEdits", true}}), 120s);
        EXPECT_TRUE(queued.ok) << queued.err.value_or("");
        m_client->send_call("run_queue", {{"paths", {path}}, {"keepOriginal", keep_original}});
        return written("queue:file-done", "queue:done");
    }

    // Starts the road's write and returns its result event.
    json write(const std::string& path, Road road) {
        switch (road) {
        case Road::HeaderEditInPlace: field(path, 1, "name", "Renamed"); return apply(path, false);
        case Road::HeaderEditCopy: field(path, 1, "name", "Renamed"); return apply(path, true);
        case Road::MatroskaRemux:
        case Road::Mp4StreamCopy: field(path, 2, "action", true); return apply(path, false);
        case Road::QueueRemux: {
            field(path, 2, "action", true);
            const auto toggled = call("toggle_compress_encode", {{"path", path}, {"encodeEnabled", false}});
            EXPECT_TRUE(toggled.ok) << toggled.err.value_or("");
            return run_queue(path, false);
        }
        case Road::QueueEncode: {
            const auto set =
                call("update_compress_settings",
                     {{"scope", "batch"},
                      {"updates",
                       {{"encoder", "x264"}, {"vpreset", "ultrafast"}, {"crop_mode", "off"}, {"container", "mkv"}}}});
            EXPECT_TRUE(set.ok) << set.err.value_or("");
            const auto toggled = call("toggle_compress_encode", {{"path", path}, {"encodeEnabled", true}});
            EXPECT_TRUE(toggled.ok) << toggled.err.value_or("");
            return run_queue(path, true);
        }
        }
        return nullptr;
    }

    test::TempDir m_dir;
    test::TempDir m_config;
    test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_config.path().c_str()};
    test::TempDir m_tmp;
    std::optional<test::ScopedEnv> m_tmpdir;
    // No buses in a test: the queue runs without keeping awake or notifying.
    test::ScopedEnv m_bus{"DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (m_dir / "no-bus").string()).c_str()};
    test::ScopedEnv m_session_bus{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (m_dir / "no-bus").string()).c_str()};
};

TEST_F(LongNames, every_write_road_writes_a_long_name_and_gives_it_the_right_final_name) {
    const Road roads[] = {Road::HeaderEditInPlace, Road::HeaderEditCopy, Road::MatroskaRemux,
                          Road::Mp4StreamCopy,     Road::QueueRemux,     Road::QueueEncode};
    for (const auto& name : long_names()) {
        for (const Road road : roads) {
            const std::string label = road_name(road) + ", " + name.label;
            const std::string source = prepare(name, road);
            ASSERT_FALSE(::testing::Test::HasFatalFailure()) << label;
            const fs::path folder = fs::path(source).parent_path();
            ASSERT_LE(fs::path(source).filename().native().size(), 255u) << label;

            const json result = write(source, road);
            // A road that fails is told, and the next road is tried.
            if (!result.is_object() || result["ok"] != true) {
                ADD_FAILURE() << label << ": " << result.dump();
                continue;
            }

            // A write that keeps the original lands on the " - edited" name,
            // cut to fit; any other keeps the source's own name, uncut.
            const bool edited = road == Road::HeaderEditCopy || road == Road::QueueEncode;
            const fs::path expected = edited ? folder / (name.edited_stem + " - edited.mkv") : fs::path(source);
            EXPECT_EQ(result["final_path"], expected.string()) << label;
            EXPECT_LE(expected.filename().native().size(), 255u) << label;
            EXPECT_TRUE(utf8::is_valid_utf8(expected.filename().native())) << label;
            const auto probed = media::probe_media_file(expected.string());
            ASSERT_TRUE(probed) << label << ": " << probed.error();
            EXPECT_FALSE(probed->video_tracks.empty()) << label;
            // The road taken is the one asked for.
            if (road != Road::Mp4StreamCopy) {
                const bool remuxed = road == Road::MatroskaRemux || road == Road::QueueRemux;
                EXPECT_TRUE(writing_application(expected).starts_with(remuxed ? "mkvmerge" : "Lavf"))
                    << label << ": " << writing_application(expected);
            }
            if (!edited) {
                // The dropped French track is gone; a header edit kept all.
                const std::size_t audio = road == Road::HeaderEditInPlace ? 3u : road == Road::Mp4StreamCopy ? 1u : 2u;
                EXPECT_EQ(probed->audio_tracks.size(), audio) << label;
            }

            // The side subtitle goes with a copy under its new stem, and no
            // temporary file of ours is left in the folder.
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
            std::ranges::sort(names);
            std::vector<std::string> wanted = {fs::path(source).filename(), name.stem + ".srt"};
            if (edited) {
                wanted.push_back(name.edited_stem + " - edited.mkv");
                wanted.push_back(name.edited_stem + " - edited.srt");
            }
            std::ranges::sort(wanted);
            EXPECT_EQ(names, wanted) << label;
        }
    }
}

// The sample test writes its outputs in the temporary folder under names of
// its own; a long source name reaches none of them.
TEST_F(LongNames, the_sample_test_of_a_long_name_is_encoded_and_leaves_only_its_sample) {
    std::vector<fs::path> samples;
    for (const auto& name : long_names()) {
        const std::string source = prepare(name, Road::QueueEncode);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << name.label;
        const auto set = call(
            "update_compress_settings",
            {{"scope", "batch"},
             {"updates", {{"encoder", "x264"}, {"vpreset", "ultrafast"}, {"crop_mode", "off"}, {"container", "mkv"}}}});
        ASSERT_TRUE(set.ok) << set.err.value_or("");
        const auto answer = m_client->wait_answer(m_client->send_call("test_encode_sample", {{"path", source}}), 180s);
        ASSERT_TRUE(answer.ok) << name.label << ": " << answer.err.value_or("");
        EXPECT_EQ((*answer.ok)["path"], source) << name.label;
        const std::string sample = m_state.samples.lock()->at(source).sample_path;
        EXPECT_TRUE(media::probe_media_file(sample)) << name.label;
        samples.push_back(sample);
    }
    // Each file's sample is kept, and nothing else is left.
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(m_tmp.path())) left.push_back(entry.path());
    std::ranges::sort(left);
    std::ranges::sort(samples);
    EXPECT_EQ(left, samples);
}

}  // namespace
}  // namespace qb::commands
