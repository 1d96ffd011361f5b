// How probing fails: tools that fail, crash, print something that is not
// JSON or can't be started; damaged and missing files; and which tool runs
// how often.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/media/media_probe.h"
#include "core/media/mkvmerge_probe.h"
#include "core/media/tool_json.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::media {
namespace {

using test::TempDir;
using test::write_script;

// Each script drives one way of ending. The exit status outranks the output: printing a valid "{}"
// and then exiting with 1 is still an error. Blanks at the end of stderr survive, and the byte
// 0xFF, which is not valid UTF-8, comes back as the replacement character EF BF BD. A tool killed
// by a signal is reported by signal number and name, together with whatever it had written until
// then.
TEST(RunToolJson, a_failing_tool_gives_its_path_exit_code_and_untrimmed_stderr) {
    TempDir dir;
    const struct {
        const char* body;
        const char* after_path;
    } cases[] = {
        {"printf 'boom\\n  ' >&2; exit 2", " exited with Some(2): boom\n  "},
        {"printf '{}'; exit 1", " exited with Some(1): "},
        {"printf 'bad \\377 byte' >&2; exit 3", " exited with Some(3): bad \xEF\xBF\xBD byte"},
        {"exit 255", " exited with Some(255): "},
        {"printf partial >&2; kill -KILL $$", " exited with signal 9 (SIGKILL): partial"},
    };
    for (const auto& c : cases) {
        // Every case overwrites the same script, so the path in the expected message stays the
        // same.
        const std::filesystem::path tool = dir / "tool";
        write_script(tool, c.body);
        std::expected<nlohmann::json, std::string> result = run_tool_json(tool, {"-J", "x"});
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error(), tool.string() + c.after_path) << c.body;
    }
}

TEST(RunToolJson, output_must_be_one_json_value_with_only_blanks_after_it) {
    TempDir dir;
    const struct {
        const char* printed;
        bool ok;
        const char* error;
    } cases[] = {
        {R"({"a": 1}\n\n)", true, ""},
        {R"( \t{"a": 1}\r\n )", true, ""},
        {R"({"a": 1}x)", false, " at line 1 column 9"},
        {R"({"a": 1}\n\nx)", false, " at line 3 column 1"},
        {R"({"a": )", false, " at line 1 column 6"},
        {"", false, " at line 1 column 0"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path tool = dir / "tool";
        // The single quotes keep the shell from touching the text, so a case must not contain one
        // itself. A percent sign would be taken by printf as a format.
        write_script(tool, std::string("printf '") + c.printed + "'");
        std::expected<nlohmann::json, std::string> result = run_tool_json(tool, {});
        EXPECT_EQ(result.has_value(), c.ok) << c.printed;
        if (result) {
            EXPECT_EQ((*result)["a"], 1);
        } else {
            const std::string& error = result.error();
            // Only the position at the end is pinned. The size check below asks for some
            // description ahead of it without fixing its wording.
            EXPECT_TRUE(error.ends_with(c.error)) << c.printed << " gave " << error;
            EXPECT_GT(error.size(), std::string_view(c.error).size()) << "no description for " << c.printed;
        }
    }
}

// Here the message is the system's alone, without the tool's path in front as for a tool that ran
// and failed.
TEST(RunToolJson, a_tool_that_cannot_start_gives_the_system_message) {
    TempDir dir;
    std::expected<nlohmann::json, std::string> missing = run_tool_json(dir / "no-such-tool", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    // The file exists but has no execute permission, which gives error 13 instead of 2.
    const std::filesystem::path not_executable = dir / "plain";
    test::write_file(not_executable, "{}");
    std::expected<nlohmann::json, std::string> refused = run_tool_json(not_executable, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
}

// The real tools, with ffprobe behind a wrapper that writes each run's
// arguments, one run per line, into a log.
struct CountedTools {
    TempDir dir;
    tools::ToolPaths paths = tools::tool_paths();

    // The extra shell lines run after the logging and before the real tool. With "exit 1" a run is
    // therefore still counted, although the real ffprobe never starts.
    explicit CountedTools(std::string_view extra = "") {
        const std::filesystem::path wrapper = dir / "ffprobe";
        // "$*" joins the arguments with spaces into one log line, while "$@" passes them on one by
        // one, so a path with spaces still arrives whole. Through exec the real tool takes the
        // place of the shell, and its output and exit status are what the caller sees.
        write_script(wrapper, std::string("echo \"$*\" >> '") + (dir / "runs.log").string() + "'\n" +
                                  std::string(extra) + "\nexec '" + paths.ffprobe->string() + "' \"$@\"");
        // Must come after the script is written: the script needs the path of the real tool, and
        // with this assignment first it would call itself without end.
        paths.ffprobe = wrapper;
    }

    // If ffprobe never ran there is no log, the stream fails to open, and the list is empty, which
    // the tests read as zero runs.
    std::vector<std::string> runs() const {
        std::ifstream in(dir / "runs.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// Each block builds its own CountedTools, so every log starts empty. Comparing the whole list
// checks the number of runs as well as their arguments.
TEST(ProbeMediaFile, ffprobe_runs_only_for_hevc_video_or_a_missing_length) {
    {
        CountedTools tools;
        ASSERT_TRUE(probe_media_file(test::video_clip().string(), tools.paths));
        EXPECT_TRUE(tools.runs().empty()) << "AVC with a container length needs no ffprobe";
    }
    {
        CountedTools tools;
        const std::string hevc = test::hdr10_hevc_mkv().string();
        std::expected<ProbedFile, std::string> file = probe_media_file(hevc, tools.paths);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file->video_tracks.at(0).color_transfer, "smpte2084");
        // For HEVC one narrow extra run asks only for the colour transfer and side data of the
        // video streams; the MP4 further down gets a full run with format and streams instead.
        EXPECT_EQ(tools.runs(), std::vector<std::string>{"-v quiet -print_format json -select_streams v -show_entries "
                                                         "stream=index,color_transfer:stream_side_data " +
                                                         hevc});
    }
    {
        CountedTools tools;
        const std::string mp4 = test::mov_text_first_mp4().string();
        ASSERT_TRUE(probe_media_file(mp4, tools.paths));
        EXPECT_EQ(tools.runs(),
                  std::vector<std::string>{"-v quiet -print_format json -show_format -show_streams " + mp4});
    }
}

// The wrapper logs the run and exits with 1. One log line means the failed run is not repeated,
// and the codec name shows that what mkvmerge found is kept although the transfer stays empty.
TEST(ProbeMediaFile, a_failing_hdr_run_leaves_the_transfer_unknown_but_the_probe_stands) {
    CountedTools tools("exit 1");
    std::expected<ProbedFile, std::string> file = probe_media_file(test::hdr10_hevc_mkv().string(), tools.paths);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(tools.runs().size(), 1u);
    EXPECT_EQ(file->video_tracks.at(0).color_transfer, "");
    EXPECT_EQ(file->video_tracks.at(0).codec, "HEVC/H.265/MPEG-H");
}

TEST(ProbeMediaFile, matroska_without_mkvextract_is_probed_with_ffprobe) {
    tools::ToolPaths tools = tools::tool_paths();
    // Only mkvextract is taken away, mkvmerge stays available. That ffprobe was used all the same
    // shows in its own way of naming things: "matroska,webm" and "hdmv_pgs_subtitle".
    tools.mkvextract.reset();
    std::expected<ProbedFile, std::string> file = probe_media_file(test::pgs_mkv().string(), tools);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->container, "matroska,webm");
    EXPECT_EQ(file->subtitle_tracks.at(0).codec, "hdmv_pgs_subtitle");
}

// Only the start of each message is compared, because what follows an exit code is the tool's own
// text. The starts also show which tool was asked: mkvmerge for the .mkv paths and ffprobe for the
// .mp4 ones.
TEST(ProbeMediaFile, damaged_and_missing_files_give_the_tools_errors) {
    const tools::ToolPaths tools = tools::tool_paths();
    const std::string mkvmerge = tools.mkvmerge->string();
    const std::string ffprobe = tools.ffprobe->string();
    TempDir dir;
    const std::string missing_mkv = (dir / "missing.mkv").string();
    const std::string missing_mp4 = (dir / "missing.mp4").string();
    const std::string garbage_mkv = test::garbage_mkv().string();
    const std::string garbage_mp4 = test::garbage_mp4().string();

    const struct {
        std::string path;
        std::string error_start;
    } cases[] = {
        // mkvmerge -J answers a file it can't read with exit code 0 and
        // "recognized": false; that must not pass for an empty video.
        {garbage_mkv, mkvmerge + ": the type of file '" + garbage_mkv + "' could not be recognized."},
        {garbage_mp4, ffprobe + " exited with Some(1): "},
        {missing_mkv, mkvmerge + " exited with Some(2): "},
        {missing_mp4, ffprobe + " exited with Some(1): "},
    };
    for (const auto& c : cases) {
        std::expected<ProbedFile, std::string> file = probe_media_file(c.path, tools);
        // Has to be an ASSERT: error() may not be called on a result that holds a value. A failure
        // here also skips the remaining cases.
        ASSERT_FALSE(file) << c.path;
        EXPECT_TRUE(file.error().starts_with(c.error_start)) << file.error();
    }
}

TEST(ProbeMediaFile, a_file_cut_short_probes_or_fails_but_never_crashes) {
    const tools::ToolPaths tools = tools::tool_paths();
    const std::string truncated = test::truncated_mkv().string();
    std::expected<ProbedFile, std::string> mkvmerge = probe_media_file(truncated, tools);
    // The cut falls inside the track headers: mkvmerge reads those that
    // survived, numbered without gaps.
    ASSERT_TRUE(mkvmerge) << mkvmerge.error();
    // The number of surviving tracks is not fixed, only its upper bound. Each survivor must have
    // the number of its place, counted from 1.
    EXPECT_LE(mkvmerge->audio_tracks.size(), 3u);
    for (std::size_t i = 0; i < mkvmerge->audio_tracks.size(); ++i) {
        EXPECT_EQ(mkvmerge->audio_tracks[i].audio_number, i + 1);
    }

    tools::ToolPaths ffmpeg_only = tools;
    // Without mkvmerge the same Matroska file goes to ffprobe. Both outcomes are accepted there,
    // but a success must name the container and a failure must say something.
    ffmpeg_only.mkvmerge.reset();
    std::expected<ProbedFile, std::string> ffprobe = probe_media_file(truncated, ffmpeg_only);
    if (ffprobe) {
        EXPECT_EQ(ffprobe->container, "matroska,webm");
    } else {
        EXPECT_FALSE(ffprobe.error().empty());
    }
}

TEST(ProbeMediaFile, a_file_damaged_right_after_its_header_is_an_error_not_an_empty_video) {
    // The real header survives, the rest is noise: mkvmerge -J recognises
    // the container, reports no error and lists no track.
    const std::filesystem::path whole = test::ffmpeg_tagged_mkv();
    std::ifstream in(whole, std::ios::binary);
    // Keeps the first 200 bytes of a real file and adds 4000 bytes of 0xA5. The count is asserted
    // because a short read would leave zeros where the header should be.
    std::string bytes(200, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_EQ(in.gcount(), 200);
    bytes.append(4000, '\xa5');
    TempDir dir;
    const std::string damaged = (dir / "damaged.mkv").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the probe opens the file.
    std::ofstream(damaged, std::ios::binary) << bytes;

    std::expected<ProbedFile, std::string> file = probe_media_file(damaged, tools::tool_paths());
    ASSERT_FALSE(file) << "a file with no readable track passed as a video";
    EXPECT_EQ(file.error(), "no video, audio or subtitle track could be read from '" + damaged +
                                "' — the file may be damaged or cut short.");
}

// The function judges parsed JSON alone: the mkvmerge path serves only as the start of two
// messages, and no tool runs. An unrecognised file is reported as such even when it is unsupported
// too. A key that is absent, or a "recognized" that is not a boolean, gives no error, so missing
// "tracks" passes while an empty list is refused.
TEST(ProbeMediaFile, an_unsupported_container_is_an_error_too) {
    const std::filesystem::path mkvmerge = "/usr/bin/mkvmerge";
    const struct {
        const char* root;
        std::optional<std::string> error;
    } cases[] = {
        {R"({"container": {"recognized": false, "supported": false}})",
         "/usr/bin/mkvmerge: the type of file 'f.mkv' could not be recognized."},
        {R"({"container": {"recognized": true, "supported": false, "type": "X"}})",
         "/usr/bin/mkvmerge: the file type of 'f.mkv' is not supported."},
        {R"({"container": {"recognized": true, "supported": true}})", std::nullopt},
        {R"({"container": {"recognized": true, "supported": true}, "tracks": []})",
         "no video, audio or subtitle track could be read from 'f.mkv' — the file may be damaged or cut short."},
        {R"({"container": {"recognized": true, "supported": true}, "tracks": [{"id": 0, "type": "audio"}]})",
         std::nullopt},
        {R"({"container": {"recognized": "no"}})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unreadable_container_error(nlohmann::json::parse(c.root), mkvmerge, "f.mkv"), c.error) << c.root;
    }
}

}  // namespace
}  // namespace qb::media
