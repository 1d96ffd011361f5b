// The sample test through the bridge on generated clips: a sample encoded
// by the real ffmpeg with the queue's settings, measured and scaled to the
// whole file, its before-and-after pictures, a cancel in the middle, one
// test at a time, a newer sample and a file leaving the session deleting the
// older sample file, and every refusal in its own words. Each test has a
// temporary folder of its own, so whatever a sample leaves there is seen.

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encode/command_preview.h"
#include "core/media/media_probe.h"
#include "core/platform/data_dir.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "core/write/file_write.h"
#include "desktop/native/sample/sample_test.h"
#include "desktop/native/scan/compress_inputs.h"
#include "desktop/native/state/compress_state.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives the sample commands through the bridge's client, as the page would, then looks at what
// they left behind: the state under its locks, the sample files on disk and the log. Three folders
// stay apart: m_dir for the clips, m_tmp for what samples and previews leave, m_bin for the ffmpeg
// switch. A clip written into m_tmp would blur the checks on leftovers.
class SampleTest : public test::CommandBridge {
protected:
    // The order matters. The tools are found first because the clip needs them, the clip is made
    // while TMPDIR is still the usual one, and the switch is in place before the bridge can start
    // a command. The compress state is reset last, so every test begins from the initial settings.
    void SetUp() override {
        m_tools = tools::tool_paths();
        // The lines below and several tests dereference these optional paths without checking them
        // again.
        QB_REQUIRE(m_tools.ffmpeg && m_tools.ffprobe && m_tools.mkvmerge, "ffmpeg and MKVToolNix needed");
        // The clips are made (and cached) before the temporary folder moves.
        m_tagged = test::ffmpeg_tagged_mkv();
        m_private_tmp.emplace("TMPDIR", m_tmp.path().c_str());
        // The real ffmpeg behind a switch: "slow" reads the input at its own
        // pace, so a test lasts long enough to be cancelled; "fail" fails.
        test::write_script(m_bin / "ffmpeg",
                           "mode=$(cat '" + (m_bin / "mode").string() +
                               "' 2>/dev/null)\n"
                               "case \"$mode\" in\n"
                               "  slow) exec '" +
                               m_tools.ffmpeg->string() +
                               "' -re \"$@\" ;;\n"
                               "  fail) echo '[libx264 @ 0x5581] Error setting profile high444.' >&2\n"
                               "    exit 1 ;;\n"
                               "  crop-hangs) case \"$*\" in *cropdetect*)\n"
                               "      echo $$ > '" +
                               (m_bin / "held").string() +
                               "'; exec sleep 600 ;; esac\n"
                               "    exec '" +
                               m_tools.ffmpeg->string() +
                               "' \"$@\" ;;\n"
                               "  *) exec '" +
                               m_tools.ffmpeg->string() +
                               "' \"$@\" ;;\n"
                               "esac");
        // A changed copy goes to the sample code, while m_tools keeps the real ffmpeg. Tests that
        // run ffmpeg themselves, to make a clip or encode a whole file, therefore aren't touched
        // by the mode.
        auto tools = m_tools;
        tools.ffmpeg = m_bin / "ffmpeg";
        sample::use_tools_for_samples(tools);
        // Cleared before the base fixture sets up, so what an earlier test stored there can't
        // shape this one.
        std::filesystem::remove_all(*platform::app_data_dir());
        test::CommandBridge::SetUp();
        *m_state.compress.lock() = state::initial_compress_state();
    }
    // GoogleTest runs this even when SetUp stopped early, hence the two guards. A test still
    // encoding is cancelled first, otherwise waiting for the dispatcher could last as long as the
    // encode. The tools and folders are taken away after that wait, when no command should need
    // them.
    void TearDown() override {
        if (m_client) call("cancel_sample_test");
        if (m_bridge) m_bridge->dispatcher().wait_idle(30s);
        sample::use_tools_for_samples(std::nullopt);
        test::CommandBridge::TearDown();
        std::filesystem::remove_all(*platform::app_data_dir());
        m_private_tmp.reset();
    }

    // The script reads this file each time it starts, so a new mode applies to the next ffmpeg and
    // not to one already running. With no file, or a word it has no case for, such as "fast", the
    // real ffmpeg runs with its arguments unchanged.
    void set_mode(const std::string& mode) { test::write_file(m_bin / "mode", mode); }

    // A JSON null counts as an answer here, since the optional then holds a value;
    // cancel_sample_test answers that way. A refusal fails the test without ending it and gives
    // back null.
    json ok(std::string_view command, const json& args = json::object(), std::chrono::seconds timeout = 120s) {
        auto answer = m_client->wait_answer(m_client->send_call(command, args), timeout);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.err.value_or("");
        return answer.ok.value_or(json());
    }
    // The reverse of ok(): the command has to refuse. If it answers instead, the answer is printed
    // and the empty string returned makes the caller's comparison of the wording fail too.
    std::string err(std::string_view command, const json& args = json::object()) {
        auto answer = m_client->wait_answer(m_client->send_call(command, args), 120s);
        EXPECT_TRUE(answer.err) << command << " answered " << answer.ok.value_or(json()).dump();
        return answer.err.value_or("");
    }
    // Pictures come back as raw bytes, not as JSON, so neither ok() nor err() can fetch them.
    std::string picture(const std::string& path, int frame, const std::string& side) {
        auto answer = call("get_sample_frame", {{"path", path}, {"frame", frame}, {"side", side}});
        EXPECT_TRUE(answer.bytes) << side << " " << frame << ": " << answer.err.value_or("");
        return answer.bytes.value_or("");
    }

    // A private, scanned copy of a clip.
    std::string scanned_copy(const fs::path& clip, const std::string& name) {
        // The copy lies outside m_tmp, so temporary_files() doesn't count it. Names must differ
        // within a test, because copy_file throws when the target exists. The cached clip itself
        // isn't given to the session.
        const fs::path copy = m_dir.path() / name;
        fs::copy_file(clip, copy);
        scan_offline({copy.string()});
        return copy.string();
    }

    // Changes the settings at batch scope. Tests call it again with just the settings that differ,
    // such as a new crop, and count on the rest staying as they were.
    void batch(const json& updates) { ok("update_compress_settings", {{"scope", "batch"}, {"updates", updates}}); }

    // What samples and previews left in the temporary folder.
    std::vector<fs::path> temporary_files() {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(m_tmp.path())) {
            // The prefix picks out the files to be counted; anything else in the folder is
            // ignored.
            if (entry.path().filename().string().starts_with("quillbarrow_")) found.push_back(entry.path());
        }
        // A directory is listed in no particular order, and the tests compare whole vectors.
        std::ranges::sort(found);
        return found;
    }

    // Returns an empty string when the file has no sample. It looks the path up with find, since
    // operator[] would add an entry and spoil later checks that the map is empty.
    std::string stored_sample_path(const std::string& path) {
        auto samples = m_state.samples.lock();
        auto found = samples->find(path);
        return found == samples->end() ? std::string() : found->second.sample_path;
    }

    // Width and height of a PNG as ffprobe reads it.
    std::pair<int, int> png_size(const std::string& png) {
        // Checks the eight signature bytes first, then lets ffprobe read the size. It prints a
        // line such as "120,90", which becomes {120, 90}. If ffprobe can't run or prints no
        // numbers the result is {0, 0}, which matches no expected size.
        EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << "not a PNG";
        const fs::path file = m_dir.path() / "frame.png";
        test::write_file(file, png);
        auto probe = tools::run_tool_output({.program = *m_tools.ffprobe,
                                             .args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                      "stream=width,height", "-of", "csv=p=0", file.string()}});
        fs::remove(file);
        int width = 0;
        int height = 0;
        if (probe) std::sscanf(probe->stdout_bytes.c_str(), "%d,%d", &width, &height);
        return {width, height};
    }

    // Settles the choice for every track as kept, so the counts of audio tracks don't depend on
    // what scanning chose by default. The file must have been scanned already: at() throws for an
    // unknown path.
    void keep_every_track(const std::string& path) {
        auto files = m_state.files.lock();
        for (auto& track : files->at(path).tracks) {
            track.pending = false;
            track.remove = false;
        }
    }

    tools::ToolPaths m_tools;
    fs::path m_tagged;
    test::TempDir m_dir;
    test::TempDir m_tmp;
    test::TempDir m_bin_dir;
    // Declared after m_bin_dir because members are initialised in that order and this one reads
    // the folder's path.
    fs::path m_bin = m_bin_dir.path();
    // Optional so that the override can begin partway through SetUp, after the clip is made, and
    // end in TearDown.
    std::optional<test::ScopedEnv> m_private_tmp;
};

TEST_F(SampleTest, a_sample_is_encoded_with_the_queues_settings_measured_kept_and_compared_frame_by_frame) {
    const std::string path = scanned_copy(m_tagged, "Film.mkv");
    keep_every_track(path);
    // Two passes at an average bit rate, cropped by hand, subtitles kept.
    // clang-format off
    batch({{"encoder", "x264"}, {"vpreset", "ultrafast"}, {"quality_mode", "bitrate"}, {"bitrate", 300},
           {"two_pass", true}, {"crop_mode", "manual"}, {"crop_rect", "120:90:20:10"}, {"container", "mkv"}});
    // clang-format on

    const auto id = m_client->send_call("test_encode_sample", {{"path", path}});
    // The call was sent without waiting for its answer, so that the progress event can be received
    // while the encode is under way.
    const auto progress = m_client->wait_event("compress:sample-progress", 60s);
    auto answer = m_client->wait_answer(id, 120s);
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    const json result = *answer.ok;
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->size(), 2u) << *progress;
    EXPECT_EQ((*progress)["path"], path);
    EXPECT_TRUE((*progress)["percent"].is_number());

    // A six-second file is tested whole, so the whole-file figures are the
    // sample's own.
    const std::int64_t duration = m_state.files.lock()->at(path).probed.duration_ms;
    // Guards the figures below against a clip that was read as empty or very short, where many of
    // them would agree by accident.
    ASSERT_GT(duration, 5000);
    EXPECT_EQ(result["path"], path);
    EXPECT_EQ(result["start_ms"], 0);
    EXPECT_EQ(result["len_ms"], duration);
    EXPECT_EQ(result["duration_ms"], duration);
    // Scaling multiplies by duration over sample length, which is 1 here, so size and time must
    // come through unchanged, with no rounding.
    EXPECT_EQ(result["whole_file_bytes"], result["sample_bytes"]);
    EXPECT_EQ(result["whole_file_encode_ms"], result["encode_ms"]);
    // The three moments are quarters of the sample in whole milliseconds: 6000 gives 1500, 3000
    // and 4500. The outer parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(result["frame_offsets_ms"], (json{duration / 4, duration / 2, 3 * duration / 4}));
    EXPECT_EQ(result["source_bytes"], fs::file_size(path));
    // The crop reads width:height:x:y, so "120:90:20:10" keeps 120 by 90 pixels starting 20 across
    // and 10 down. That fits inside the clip's 160 by 120.
    EXPECT_EQ(result["width"], 120);
    EXPECT_EQ(result["height"], 90);
    // Kept subtitles are missing from the sample, yet that earns no note; burning them in does, as
    // the refusals test shows.
    EXPECT_EQ(result["notes"], json::array());
    EXPECT_EQ(result["settings_key"], ok("get_compress_command", {{"path", path}})["settings_key"]);
    EXPECT_TRUE(result["encode_ms"].is_number_unsigned());

    // The sample is kept in the temporary folder; its two-pass logs are gone.
    const std::string sample = stored_sample_path(path);
    EXPECT_EQ(temporary_files(), (std::vector<fs::path>{sample}));
    EXPECT_TRUE(sample.ends_with(".mkv")) << sample;
    EXPECT_EQ(result["sample_bytes"], fs::file_size(sample));
    // Video and every kept audio track as the encode writes them, no subtitle.
    const auto probed = media::probe_media_file(sample);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->video_tracks.size(), 1u);
    EXPECT_EQ(probed->audio_tracks.size(), 3u);
    EXPECT_TRUE(probed->subtitle_tracks.empty());
    // Half a second of slack, because audio and video seldom end at exactly the same moment in an
    // encoded file.
    EXPECT_NEAR(static_cast<double>(probed->duration_ms), static_cast<double>(duration), 500.0);

    // Both pictures of every moment have the encode's size.
    for (int frame = 0; frame < 3; ++frame) {
        for (const std::string side : {"before", "after"}) {
            EXPECT_EQ(png_size(picture(path, frame, side)), (std::pair{120, 90})) << side << " " << frame;
        }
    }
    // The frame is checked before the side; sides are exact words.
    EXPECT_EQ(err("get_sample_frame", {{"path", path}, {"frame", 3}, {"side", "sideways"}}),
              "no such comparison frame");
    EXPECT_EQ(err("get_sample_frame", {{"path", path}, {"frame", 1}, {"side", "After"}}),
              "side must be \"before\" or \"after\"");
    // Frame and side are both wrong here as well, yet the answer is about the missing sample, so
    // that is checked before either.
    EXPECT_EQ(err("get_sample_frame", {{"path", path + ".other"}, {"frame", 9}, {"side", "x"}}),
              "This file has no sample. Test one first.");
    // A picture that can't be taken changes nothing.
    const std::string source = m_state.samples.lock()->at(path).source_path;
    fs::rename(source, source + ".away");
    EXPECT_TRUE(err("get_sample_frame", {{"path", path}, {"frame", 0}, {"side", "before"}})
                    .starts_with("couldn't take the comparison frame: "));
    fs::rename(source + ".away", source);
    EXPECT_EQ(png_size(picture(path, 0, "before")), (std::pair{120, 90}));
}

// At two small frames a second, 64 seconds encode quickly while still passing the one-minute
// limit, so both the cut and the scaling are exercised.
TEST_F(SampleTest, a_long_file_is_sampled_in_its_middle_minute_and_scaled_up) {
    const fs::path long_clip = m_dir.path() / "long.mkv";
    auto made =
        tools::run_tool_output({.program = *m_tools.ffmpeg,
                                .args = {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=2:duration=64",
                                         "-c:v", "libx264", "-preset", "ultrafast", long_clip.string()}});
    ASSERT_TRUE(made && made->exit_code == 0);
    scan_offline({long_clip.string()});
    const std::string path = long_clip.string();
    // clang-format off
    batch({{"encoder", "x264"}, {"vpreset", "ultrafast"}, {"quality_mode", "bitrate"}, {"bitrate", 60},
           {"two_pass", false}, {"crop_mode", "off"}, {"container", "mp4"}});
    // clang-format on

    const json result = ok("test_encode_sample", {{"path", path}});
    const std::int64_t duration = result["duration_ms"];
    ASSERT_NEAR(static_cast<double>(duration), 64000.0, 600.0);
    // The sample is centred: for 64000 ms it starts at 2000 and leaves 2000 after it.
    EXPECT_EQ(result["start_ms"], (duration - 60000) / 2);
    EXPECT_EQ(result["len_ms"], 60000);
    // Offsets count from the start of the sample, not of the file, so they are quarters of 60000.
    EXPECT_EQ(result["frame_offsets_ms"], (json{15000, 30000, 45000}));
    const auto bytes = result["sample_bytes"].get<std::uint64_t>();
    // For example, 600000 bytes from a 64000 ms file scale to 640000. The test repeats the
    // rounding to the nearest byte, so the figures must match exactly.
    EXPECT_EQ(
        result["whole_file_bytes"],
        static_cast<std::uint64_t>(std::llround(static_cast<double>(bytes) * static_cast<double>(duration) / 60000.0)));
    EXPECT_GE(result["whole_file_encode_ms"].get<std::uint64_t>(), result["encode_ms"].get<std::uint64_t>());
    // The sample is cut to the minute, in the settings' container.
    const std::string sample = stored_sample_path(path);
    EXPECT_TRUE(sample.ends_with(".mp4")) << sample;
    const auto probed = media::probe_media_file(sample);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_NEAR(static_cast<double>(probed->duration_ms), 60000.0, 1000.0);
    EXPECT_EQ(png_size(picture(path, 2, "before")), (std::pair{96, 64}));
    EXPECT_EQ(png_size(picture(path, 2, "after")), (std::pair{96, 64}));

    // The whole-file figure beside a real encode of the whole file with the
    // same job, and the command preview's estimate beside both.
    auto inputs = scan::compress_inputs_for_file(m_state, path);
    ASSERT_TRUE(inputs) << inputs.error();
    auto built = write::plan_encode(*inputs, std::nullopt, m_tools);
    ASSERT_TRUE(built) << built.error();
    ASSERT_EQ(built->job.passes.size(), 1u);
    const auto& pass = built->job.passes[0];
    // A pass holds the program first and its arguments after it. The job was planned with m_tools,
    // so this is the real ffmpeg.
    auto whole = tools::run_tool_output({.program = pass.front(), .args = {pass.begin() + 1, pass.end()}});
    ASSERT_TRUE(whole && whole->exit_code == 0) << (whole ? whole->stderr_bytes : whole.error());
    const auto written = static_cast<double>(fs::file_size(built->output_path));
    fs::remove(built->output_path);
    const double sampled = result["whole_file_bytes"].get<double>();
    // The estimate is in units of 1e9 bytes. It is printed for comparison and has no limit of its
    // own; the limits below apply to the scaled sample.
    const double estimate =
        encode::estimated_size_gb(built->settings, inputs->tracks, inputs->probed_file.duration_ms) * 1e9;
    std::printf("whole file written %.0f bytes; sample scaled up %.0f (ratio %.2f); estimate %.0f (ratio %.2f)\n",
                written, sampled, sampled / written, estimate, estimate / written);
    // The two limits are reciprocals, so the sample may be off by the same factor, a quarter, in
    // either direction.
    EXPECT_GT(sampled / written, 0.8);
    EXPECT_LT(sampled / written, 1.25);
}

TEST_F(SampleTest, one_test_at_a_time_a_cancel_leaves_nothing_and_a_newer_sample_replaces_the_older_file) {
    const std::string path = scanned_copy(m_tagged, "Film.mkv");
    const std::string other = scanned_copy(m_tagged, "Other.mkv");
    batch({{"encoder", "x264"},
           {"vpreset", "ultrafast"},
           {"quality_mode", "crf"},
           {"two_pass", false},
           {"crop_mode", "off"},
           {"container", "mkv"}});
    // Nothing runs: a cancel changes nothing.
    EXPECT_EQ(ok("cancel_sample_test"), nullptr);
    ok("test_encode_sample", {{"path", path}});
    const std::string first = stored_sample_path(path);
    ASSERT_TRUE(fs::exists(first));

    set_mode("slow");
    // The first test's progress events came before its answer; they are
    // not the second test's.
    m_client->forget_events("compress:sample-progress");
    const auto running = m_client->send_call("test_encode_sample", {{"path", path}});
    // Progress proves the encode has started, so the refusals below don't race with it. At its own
    // pace the six-second clip leaves a few seconds for them and the cancel.
    ASSERT_TRUE(m_client->wait_event("compress:sample-progress", 60s));
    // The file being tested and a different one are both refused: the limit is on the whole app,
    // not on each file.
    for (const auto& someone : {path, other}) {
        EXPECT_EQ(err("test_encode_sample", {{"path", someone}}), "A sample is already being encoded.");
    }
    EXPECT_EQ(ok("cancel_sample_test"), nullptr);
    auto cancelled = m_client->wait_answer(running, 30s);
    ASSERT_TRUE(cancelled.ok) << cancelled.err.value_or("");
    // A cancelled test answers null rather than an error, so the page can tell it from a failure.
    EXPECT_EQ(*cancelled.ok, nullptr);
    // Only the earlier sample is left, and it still answers.
    EXPECT_EQ(temporary_files(), (std::vector<fs::path>{first}));
    // The older sample gives way when a new one succeeds, not when a new test starts.
    EXPECT_EQ(stored_sample_path(path), first);
    EXPECT_EQ(png_size(picture(path, 1, "after")), (std::pair{160, 120}));

    // The next test starts at once and its sample replaces the first.
    set_mode("fast");
    // A different picture size shows which sample answers: 160 by 120 would be the first one.
    batch({{"crop_mode", "manual"}, {"crop_rect", "80:60:0:0"}});
    const json second = ok("test_encode_sample", {{"path", path}});
    EXPECT_EQ(second["width"], 80);
    const std::string replaced = stored_sample_path(path);
    EXPECT_NE(replaced, first);
    EXPECT_FALSE(fs::exists(first)) << "the replaced sample is still on disk";
    EXPECT_EQ(temporary_files(), (std::vector<fs::path>{replaced}));
    EXPECT_EQ(png_size(picture(path, 1, "after")), (std::pair{80, 60}));
    // The source picture is cropped as well, so both sides show the same area.
    EXPECT_EQ(png_size(picture(path, 1, "before")), (std::pair{80, 60}));
}

// A crop detection that hangs is ended by the test's cancel like its encode.
TEST_F(SampleTest, a_cancel_ends_a_hung_crop_detection_and_leaves_nothing) {
    const std::string path = scanned_copy(m_tagged, "Film.mkv");
    batch({{"encoder", "x264"}, {"vpreset", "ultrafast"}, {"crop_mode", "auto"}, {"container", "mkv"}});
    set_mode("crop-hangs");
    const fs::path held = m_bin / "held";
    const auto running = m_client->send_call("test_encode_sample", {{"path", path}});
    // The shell creates the file before echo writes to it, so existing isn't enough; an empty file
    // would make stoi throw.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(held) && !test::read_file(held).empty(); }, 60s, 25ms));
    // The script writes its own process id and then execs sleep, which keeps that id, so this is
    // the process that hangs.
    const int pid = std::stoi(test::read_file(held));

    EXPECT_EQ(ok("cancel_sample_test"), nullptr);
    // Far inside the stand-in's ten minutes.
    auto cancelled = m_client->wait_answer(running, 15s);
    ASSERT_TRUE(cancelled.ok) << cancelled.err.value_or("");
    EXPECT_EQ(*cancelled.ok, nullptr);
    // An ended process keeps its /proc entry until its parent has waited for it, so this checks
    // that it was collected as well as stopped.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid) + "/cmdline")) << "the hung ffmpeg is gone";
    EXPECT_EQ(temporary_files(), std::vector<fs::path>{});
    EXPECT_EQ(stored_sample_path(path), "");
    // An interrupted detection must not be remembered as this file's crop, or a later encode could
    // use it.
    EXPECT_FALSE(m_state.compress.lock()->crop_cache.contains(path));
}

TEST_F(SampleTest, a_file_leaving_the_session_takes_its_sample_file_with_it) {
    const std::string a = scanned_copy(m_tagged, "A.mkv");
    const std::string b = scanned_copy(m_tagged, "B.mkv");
    const std::string c = scanned_copy(m_tagged, "C.mkv");
    batch({{"encoder", "x264"},
           {"vpreset", "ultrafast"},
           {"quality_mode", "crf"},
           {"two_pass", false},
           {"crop_mode", "off"},
           {"container", "mkv"}});
    // Each call waits for its answer before the next is sent, so the limit of one test at a time
    // isn't met.
    for (const auto& path : {a, b, c}) ok("test_encode_sample", {{"path", path}});
    const std::string sample_b = stored_sample_path(b);
    const std::string sample_c = stored_sample_path(c);
    ASSERT_EQ(temporary_files().size(), 3u);

    ok("remove_file", {{"path", a}});
    // Compared in any order, since the names of the sample files needn't sort in the order the
    // files were tested.
    EXPECT_THAT(temporary_files(), testing::UnorderedElementsAre(fs::path(sample_b), fs::path(sample_c)));
    EXPECT_EQ(err("get_sample_frame", {{"path", a}, {"frame", 0}, {"side", "after"}}),
              "This file has no sample. Test one first.");
    ok("clear_files", {{"paths", {b, c}}});
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_TRUE(m_state.samples.lock()->empty());
}

TEST_F(SampleTest, each_refusal_is_said_in_its_own_words_and_leaves_no_file) {
    const std::string path = scanned_copy(m_tagged, "Film.mkv");
    keep_every_track(path);
    batch({{"encoder", "x264"},
           {"vpreset", "ultrafast"},
           {"quality_mode", "crf"},
           {"two_pass", false},
           {"crop_mode", "off"},
           {"container", "mkv"}});

    EXPECT_EQ(err("test_encode_sample", {{"path", (m_dir.path() / "never.mkv").string()}}),
              "unknown file — scan it first");
    // The flag is set by hand: the refusal depends on it, and no real queue has to run.
    m_state.queue.lock()->running = true;
    EXPECT_EQ(err("test_encode_sample", {{"path", path}}),
              "The queue is encoding right now. Test a sample once it has finished: two encodes at once slow each "
              "other down, and the time measured would be wrong.");
    m_state.queue.lock()->running = false;

    // No length yet; the slot is free again at once.
    m_state.files.lock()->at(path).probed.duration_ms = 0;
    EXPECT_EQ(err("test_encode_sample", {{"path", path}}),
              "This file's length isn't known yet. Try again once it has finished scanning.");
    EXPECT_EQ(err("test_encode_sample", {{"path", path + "x"}}), "unknown file — scan it first");
    // Any length above zero would do; the later steps need the file to be testable again.
    m_state.files.lock()->at(path).probed.duration_ms = 6000;

    // The job builder's own sentence; the file it had reserved goes.
    ok("update_compress_settings", {{"scope", "file"}, {"path", path}, {"updates", {{"encoder", "mpeg9"}}}});
    // The bad encoder is set for this file alone, so resetting its override brings back the
    // batch's x264 for the steps below.
    EXPECT_TRUE(err("test_encode_sample", {{"path", path}}).starts_with("\"mpeg9\" isn't a video encoder"));
    ok("reset_compress_override", {{"path", path}});
    EXPECT_TRUE(temporary_files().empty());

    // ffmpeg failing: its words, an ERROR line, and nothing left.
    set_mode("fail");
    const std::string failure = err("test_encode_sample", {{"path", path}});
    // The reason is ffmpeg's own line without its "[libx264 @ 0x5581]" prefix, after the exit code
    // and the pass, which is 1 of 1 because two_pass is off.
    EXPECT_EQ(failure, "ffmpeg exited with exit code: 1 (pass 1/1): Error setting profile high444.");
    const auto lines = test::log_messages();
    EXPECT_NE(std::ranges::find(lines, "ERROR test a sample: " + failure), lines.end());
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_TRUE(m_state.samples.lock()->empty());

    // Burnt-in subtitles are left out of the sample and said so; the key is
    // still the one the command preview shows.
    set_mode("fast");
    batch({{"sub_burn_in", "first"}});
    const json burnt = ok("test_encode_sample", {{"path", path}});
    EXPECT_EQ(burnt["notes"], (json{"Burnt-in subtitles aren't in the sample."}));
    const json preview = ok("get_compress_command", {{"path", path}});
    EXPECT_EQ(burnt["settings_key"], preview["settings_key"]);
    // The preview still burns the subtitles in, so the equal keys show that leaving them out of
    // the sample doesn't make it count as tested with other settings.
    EXPECT_NE(preview["command"].get<std::string>().find("subtitles="), std::string::npos) << preview["command"];
    const auto sample = media::probe_media_file(stored_sample_path(path));
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_TRUE(sample->subtitle_tracks.empty());
    EXPECT_EQ(temporary_files(), (std::vector<fs::path>{stored_sample_path(path)}));
}

}  // namespace
}  // namespace qb::commands
