// Track extraction against fake tools: which tool runs with which command
// line, how exit codes, partial output, missing tools and cancels end.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/batch_extraction.h"
#include "core/subtitles/track_extraction.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/subtitles/test_tracks.h"

namespace qb::subtitles {
namespace {

namespace fs = std::filesystem;
using qb::test::read_file;
using qb::test::ScopedEnv;
using qb::test::TempDir;
using qb::test::write_file;
using qb::test::write_script;
using Args = std::vector<std::string>;

// A folder of fake tools that record every call (one argument a line, then
// "---") in calls.log. By default every tool exits 0 and writes nothing.
class FakeTools {
public:
    // Every tool gets a working script, so a test replaces just the ones it cares about, and a
    // call to a tool it did not expect still shows up in the log.
    FakeTools() {
        for (const char* name : {"ffmpeg", "ffprobe", "mkvmerge", "mkvextract", "mkvpropedit"}) {
            set(name, "exit 0");
        }
    }

    // The tool's behaviour after it has logged its call.
    void set(const std::string& name, const std::string& body) {
        // The call is logged before the body runs, so it is on record even when the body fails,
        // sleeps or is killed. All tools append to one file, which keeps their calls in the order
        // they were made.
        write_script(m_dir / name, "printf '%s\\n' \"$@\" >> '" + log().string() + "'\necho --- >> '" + log().string() +
                                       "'\n" + body);
    }

    // This returns a fresh value, so a test can reset or redirect one path to play a missing or
    // broken tool without touching the fakes.
    tools::ToolPaths paths() const {
        return {.ffmpeg = m_dir / "ffmpeg",
                .ffprobe = m_dir / "ffprobe",
                .mkvmerge = m_dir / "mkvmerge",
                .mkvextract = m_dir / "mkvextract",
                .mkvpropedit = m_dir / "mkvpropedit",
                .tesseract = std::nullopt};
    }

    // The file appears with the first call, so its absence proves that nothing ran. Tests with
    // several cases delete it between them to start the record afresh.
    fs::path log() const { return m_dir.path() / "calls.log"; }

    // Each call's arguments, in order.
    std::vector<Args> calls() const {
        // Lines gather in `current` until "---" closes the call: "-y", "-i", "---" gives one call
        // with two arguments. Arguments after the last "---" are dropped, as that call was not
        // logged to its end.
        std::vector<Args> calls;
        Args current;
        const std::string text = read_file(log());
        std::size_t start = 0;
        while (start < text.size()) {
            // Without a final newline `end` is npos. The length passed to substr is then larger
            // than what is left, which substr cuts to the end of the text, and the step below ends
            // the loop.
            const std::size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start);
            if (line == "---") {
                calls.push_back(current);
                current.clear();
            } else {
                current.push_back(line);
            }
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return calls;
    }

    fs::path program(const std::string& name) const { return m_dir / name; }

private:
    TempDir m_dir;
};

// Writes "<contents>" into the path of every "N:path" argument (mkvextract)
// or of the last argument (ffmpeg).
const std::string write_each_target =
    R"(for a in "$@"; do case "$a" in [0-9]*:*) printf 'data' > "${a#*:}";; esac; done)";
// The loop leaves `last` at the final argument, which is ffmpeg's output path. With "-c:s srt
// /tmp/out.srt" the word "data" goes into /tmp/out.srt.
const std::string write_last_argument = R"(for a in "$@"; do last="$a"; done; printf 'data' > "$last")";

// TMPDIR points at m_tmp during a test, so temporary files made by the extraction land there and
// temp_files() can show what was left behind. The fake tools and their log live in a folder of
// their own and are not counted.
class ExtractionTest : public ::testing::Test {
protected:
    // m_tmpdir is declared after m_tmp, so the folder exists when its path is read here and
    // outlives the setting that names it.
    ExtractionTest() : m_tmpdir("TMPDIR", m_tmp.path().c_str()) {}

    // The files left in the temporary folder.
    std::vector<fs::path> temp_files() const {
        // The order of a directory listing is unspecified, so tests count the files or look at
        // their extensions. Files a test puts here itself are listed too and have to be removed
        // before counting.
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(m_tmp.path())) files.push_back(entry.path());
        return files;
    }

    // XDG_CONFIG_HOME must be set for the test program, as a path cannot be made from a null
    // pointer.
    std::string diagnostics() const {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        return read_file(fs::path(config) / "QuillBarrow" / "diagnostics.log");
    }

    TempDir m_tmp;
    FakeTools m_tools;  // made before TMPDIR points at m_tmp
    ScopedEnv m_tmpdir;
    // The number 3 comes back in the command lines: as "3:<path>" for mkvextract and as "0:3" for
    // ffmpeg.
    const media::SubtitleTrack m_srt = track(3, "SubRip/SRT", false);
};

// The whole name decides, not its beginning: "assx" is not "ass" and gets "srt". Unknown, empty
// and image codec names end at "srt" as well.
TEST(SubtitleFileExtension, maps_codec_names_to_text_formats) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"SubStationAlpha", "ass"}, {"ASS", "ass"},         {"ssa", "ass"},
        {"Advanced SubStation Alpha", "ass"},                 {"WebVTT", "vtt"},
        {"vtt", "vtt"},             {"S_TEXT/WEBVTT", "vtt"}, {"SubRip/SRT", "srt"},
        {"mov_text", "srt"},        {"hdmv_pgs_subtitle", "srt"}, {"", "srt"},
        {"assx", "srt"},            {"VobSub", "srt"},
    };
    // clang-format on
    for (const auto& [codec, want] : cases) EXPECT_EQ(subtitle_file_extension(codec), want) << codec;
}

TEST_F(ExtractionTest, a_matroska_source_goes_to_mkvextract) {
    m_tools.set("mkvextract", write_each_target);
    const fs::path dest = m_tmp / "out.srt";
    const auto result = extract_subtitle_track("/videos/film.mkv", m_srt, dest, never, m_tools.paths());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, dest);
    EXPECT_EQ(read_file(dest), "data");
    // The whole log is compared, so this also shows that no other tool ran.
    EXPECT_EQ(m_tools.calls(), (std::vector<Args>{{"/videos/film.mkv", "tracks", "3:" + dest.string()}}));
}

TEST_F(ExtractionTest, other_containers_and_incomplete_mkvtoolnix_go_to_ffmpeg) {
    m_tools.set("ffmpeg", write_last_argument);
    // mkvextract itself is still there. One missing MKVToolNix program is enough to send a
    // Matroska file to ffmpeg.
    auto without_propedit = m_tools.paths();
    without_propedit.mkvpropedit.reset();
    struct Case {
        const char* source;
        tools::ToolPaths tools;
    };
    const Case cases[] = {{"/videos/film.mkv", without_propedit},
                          {"/videos/film.mp4", m_tools.paths()},
                          {"/videos/film.ts", m_tools.paths()},
                          {"/videos/film.AVI", m_tools.paths()}};
    for (const auto& c : cases) {
        // The log grows with every call, so without this the second case would see two calls.
        fs::remove(m_tools.log());
        const fs::path dest = m_tmp / "out.srt";
        ASSERT_TRUE(extract_subtitle_track(c.source, m_srt, dest, never, c.tools)) << c.source;
        // "0:3" means stream 3 of the first input. The text track is converted to the format of
        // the target file, not copied.
        EXPECT_EQ(m_tools.calls(),
                  (std::vector<Args>{{"-y", "-i", c.source, "-map", "0:3", "-c:s", "srt", dest.string()}}))
            << c.source;
    }
}

TEST_F(ExtractionTest, temp_files_are_named_for_the_track_format) {
    m_tools.set("ffmpeg", write_last_argument);
    struct Case {
        media::SubtitleTrack track;
        const char* suffix;
        Args tail;
    };
    // The image track is copied as it is, while text tracks are converted to the format their
    // suffix names.
    const Case cases[] = {
        {track(2, "hdmv_pgs_subtitle", true), ".sup", {"-c", "copy"}},
        {track(2, "WebVTT", false), ".vtt", {"-c:s", "webvtt"}},
        {track(2, "ass", false), ".ass", {"-c:s", "ass"}},
        {track(2, "mov_text", false), ".srt", {"-c:s", "srt"}},
    };
    for (const auto& c : cases) {
        fs::remove(m_tools.log());
        const auto path = extract_track_to_temp("/v/film.mp4", c.track, never, m_tools.paths());
        ASSERT_TRUE(path.has_value()) << path.error();
        EXPECT_EQ(path->parent_path(), m_tmp.path());
        EXPECT_TRUE(path->filename().string().starts_with("quillbarrow_"));
        EXPECT_EQ(path->extension(), c.suffix);
        // The temporary name is known only afterwards, so the expected line is completed from the
        // result. The first case gives: -y -i /v/film.mp4 -map 0:2 -c copy <path>.sup.
        Args want = {"-y", "-i", "/v/film.mp4", "-map", "0:2"};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        want.push_back(path->string());
        EXPECT_EQ(m_tools.calls(), std::vector<Args>{want});
        fs::remove(*path);
    }
}

TEST_F(ExtractionTest, without_any_extractor_the_reserved_file_is_removed) {
    // mkvextract without the rest of MKVToolNix, ffmpeg without ffprobe.
    tools::ToolPaths only_mkvextract{.ffmpeg = m_tools.program("ffmpeg"), .mkvextract = m_tools.program("mkvextract")};
    // Both given programs exist and could run, so the refusal comes from the incomplete sets and
    // not from a failed start.
    const auto result = extract_track_to_temp("/v/film.mkv", m_srt, never, only_mkvextract);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), no_extractor_error);
    EXPECT_TRUE(temp_files().empty());
    EXPECT_FALSE(fs::exists(m_tools.log())) << "nothing may run";
}

TEST_F(ExtractionTest, exit_codes_decide_success_per_tool) {
    struct Case {
        const char* name;
        const char* source;
        const char* tool;
        std::string body;
        bool success;
        std::string error;
    };
    // For mkvextract exit code 1 means warnings and still succeeds, while 2 fails; for ffmpeg any
    // code but 0 fails. Error output is preferred to standard output, from which the "Error:" line
    // is taken without the progress line. Text from error output is not trimmed, and a byte that
    // is not UTF-8, here FF, becomes the replacement character EF BF BD.
    const Case cases[] = {
        {"mkvextract warnings only", "/v/a.mkv", "mkvextract",
         write_each_target + "\necho 'Warning: odd block'\nexit 1", true, ""},
        {"mkvextract error on stdout", "/v/a.mkv", "mkvextract",
         write_each_target + "\necho 'Progress: 10%'\necho 'Error: No track with the ID 3 was found.'\nexit 2", false,
         "Error: No track with the ID 3 was found."},
        {"mkvextract error output wins", "/v/a.mkv", "mkvextract",
         "echo 'Error: stdout' ; echo ' broken \xFF ' >&2; exit 2", false, " broken \xEF\xBF\xBD \n"},
        {"ffmpeg exit 1 without a word", "/v/a.mp4", "ffmpeg", write_last_argument + "\nexit 1", false, ""},
        {"ffmpeg error text untrimmed", "/v/a.mp4", "ffmpeg", "echo '  Invalid data  ' >&2; exit 1", false,
         "  Invalid data  \n"},
        {"ffmpeg success whatever it printed", "/v/a.mp4", "ffmpeg",
         write_last_argument + "\necho 'Error: not really' >&2; exit 0", true, ""},
        {"killed by a signal", "/v/a.mkv", "mkvextract", "kill -9 $$", false,
         "mkvextract was killed by signal 9 (SIGKILL)"},
    };
    for (const auto& c : cases) {
        // Scripts of earlier cases stay in place. The extension of the source picks the tool, so
        // they do not get in the way.
        m_tools.set(c.tool, c.body);
        const fs::path dest = m_tmp / "out.srt";
        const auto result = extract_subtitle_track(c.source, m_srt, dest, never, m_tools.paths());
        EXPECT_EQ(result.has_value(), c.success) << c.name;
        if (c.success) {
            EXPECT_EQ(read_file(dest), "data") << c.name << ": a good file is kept";
        } else {
            EXPECT_EQ(result.error(), c.error) << c.name;
            // Several failing scripts write "data" first, so this checks that a partial file is
            // deleted, not merely that none was made.
            EXPECT_FALSE(fs::exists(dest)) << c.name;
        }
        fs::remove(dest);
    }
    // The warnings of the first case do not reach the caller, as the result is a success; the
    // diagnostics log is where they show.
    EXPECT_NE(diagnostics().find("mkvextract finished with warnings: Warning: odd block"), std::string::npos);
}

TEST_F(ExtractionTest, a_tool_that_cannot_start_gives_the_os_error) {
    auto paths = m_tools.paths();
    // The path is set, so mkvextract is still chosen, and the start itself fails. The error shows
    // that a single extraction does not turn to ffmpeg instead.
    paths.mkvextract = m_tmp / "no-such-tool";
    const fs::path dest = m_tmp / "out.srt";
    const auto result = extract_subtitle_track("/v/a.mkv", m_srt, dest, never, paths);
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(ExtractionTest, a_cancelled_run_fails_quickly_and_leaves_no_file) {
    // The target is written before the sleep, so there is a partial file to clean up when the
    // cancel comes.
    m_tools.set("mkvextract", write_each_target + "\nsleep 30");
    std::atomic<int> asked = 0;
    // The first two questions are answered no and the third yes, so the run has to keep asking
    // while the tool works. The limit of 10 seconds below is well under the 30 seconds of sleep,
    // so waiting for the tool to finish would fail.
    const support::Cancel cancel = support::Cancel::when([&] { return ++asked > 2; });
    const auto started = std::chrono::steady_clock::now();
    const auto result = extract_track_to_temp("/v/a.mkv", m_srt, cancel, m_tools.paths());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(ExtractionTest, a_relative_source_reaches_the_tool_as_an_absolute_path) {
    m_tools.set("ffmpeg", write_last_argument);
    const fs::path dest = m_tmp / "out.srt";
    // Passed on as it stands, this name would look like an option. As an absolute path it begins
    // with a slash; it is the third argument, after "-y" and "-i".
    ASSERT_TRUE(extract_subtitle_track("-i.mp4", m_srt, dest, never, m_tools.paths()));
    const auto calls = m_tools.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][2], (fs::current_path() / "-i.mp4").string());
}

// ---- VobSub pairs ----

const std::string write_vobsub_pair =
    R"(for a in "$@"; do case "$a" in [0-9]*:*) p="${a#*:}"; printf 'palette: 000000' > "$p"; printf 'sub' > "${p%.idx}.sub";; esac; done)";

TEST_F(ExtractionTest, a_vobsub_pair_comes_from_mkvextract_beside_each_other) {
    m_tools.set("mkvextract", write_vobsub_pair);
    const media::SubtitleTrack vobsub = track(4, "VobSub", true);
    const auto idx = extract_vobsub_pair("/v/a.mkv", vobsub, never, m_tools.paths());
    ASSERT_TRUE(idx.has_value()) << idx.error();
    EXPECT_EQ(idx->extension(), ".idx");
    EXPECT_EQ(read_file(fs::path(*idx).replace_extension("sub")), "sub");
    // The tool is told the .idx path alone and puts the .sub beside it under the same stem, so
    // both names must be free together.
    EXPECT_EQ(m_tools.calls(), (std::vector<Args>{{"/v/a.mkv", "tracks", "4:" + idx->string()}}));
    EXPECT_EQ(temp_files().size(), 2u);
}

TEST_F(ExtractionTest, an_empty_or_missing_vobsub_pair_is_never_accepted) {
    const media::SubtitleTrack vobsub = track(4, "VobSub", true);
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    };
    // Exit code 0 is not enough: both halves must be there as files with content. In the last row
    // the pair is complete, yet the exit code 2 decides and the tool's own error is given.
    const Case cases[] = {
        {"success but nothing written", "exit 0", std::string(vobsub_pair_missing_error)},
        {"only the .sub written",
         R"(for a in "$@"; do case "$a" in [0-9]*:*) p="${a#*:}"; printf 'sub' > "${p%.idx}.sub";; esac; done)",
         std::string(vobsub_pair_missing_error)},
        {"the .sub replaced by a folder",
         R"(for a in "$@"; do case "$a" in [0-9]*:*) p="${a#*:}"; printf 'x' > "$p"; rm "${p%.idx}.sub"; mkdir "${p%.idx}.sub";; esac; done)",
         std::string(vobsub_pair_missing_error)},
        {"error exit after writing", write_vobsub_pair + "\necho 'Error: broken' ; exit 2", "Error: broken"},
    };
    for (const auto& c : cases) {
        m_tools.set("mkvextract", c.body);
        const auto idx = extract_vobsub_pair("/v/a.mkv", vobsub, never, m_tools.paths());
        ASSERT_FALSE(idx.has_value()) << c.name;
        EXPECT_EQ(idx.error(), c.error) << c.name;
        // Leftovers are reported by name and then removed, so that they are not blamed on the next
        // case as well. remove_all is needed because one script leaves a folder.
        for (const auto& left : temp_files()) {
            ADD_FAILURE() << c.name << " left " << left;
            fs::remove_all(left);
        }
    }
}

TEST_F(ExtractionTest, vobsub_outside_matroska_is_copied_into_a_temporary_mkv_first) {
    m_tools.set("ffmpeg", write_last_argument);
    m_tools.set("mkvextract", write_vobsub_pair);
    const media::SubtitleTrack vobsub = track(1, "dvd_subtitle", true);
    const auto idx = extract_vobsub_pair("/v/a.mp4", vobsub, never, m_tools.paths());
    ASSERT_TRUE(idx.has_value()) << idx.error();
    const auto calls = m_tools.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The name of the temporary copy is not returned, so it is read from the log, where it is
    // ffmpeg's last argument.
    const std::string remux = calls[0].back();
    EXPECT_EQ(calls[0], (Args{"-y", "-i", "/v/a.mp4", "-map", "0:1", "-c", "copy", remux}));
    EXPECT_TRUE(remux.ends_with(".mkv"));
    // The track was number 1 in the source, but it is the sole stream of the copy and so has
    // number 0 there.
    EXPECT_EQ(calls[1], (Args{remux, "tracks", "0:" + idx->string()}));
    EXPECT_FALSE(fs::exists(remux)) << "the temporary copy is deleted";
    EXPECT_EQ(temp_files().size(), 2u);
}

TEST_F(ExtractionTest, vobsub_without_mkvtoolnix_is_refused_clearly) {
    auto ffmpeg_only = m_tools.paths();
    ffmpeg_only.mkvextract.reset();
    const media::SubtitleTrack vobsub = track(1, "VobSub", true);
    // ffmpeg could make the temporary copy of the .mp4, but without mkvextract that would lead
    // nowhere. The missing log below shows that it was not even begun.
    for (const char* source : {"/v/a.mkv", "/v/a.mp4"}) {
        const auto idx = extract_vobsub_pair(source, vobsub, never, ffmpeg_only);
        ASSERT_FALSE(idx.has_value());
        EXPECT_EQ(idx.error(), vobsub_needs_mkvtoolnix_error);
    }
    // With no tools at all the general error is given, not the one that asks for MKVToolNix.
    const auto none = extract_vobsub_pair("/v/a.mkv", vobsub, never, tools::ToolPaths{});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), no_extractor_error);
    EXPECT_TRUE(temp_files().empty());
    EXPECT_FALSE(fs::exists(m_tools.log()));
}

// ---- batches ----

const std::vector<media::SubtitleTrack> three_text_tracks = {
    track(2, "SubRip/SRT", false),
    track(5, "SubStationAlpha", false),
    track(7, "HDMV PGS", true),
};

TEST_F(ExtractionTest, an_empty_batch_runs_nothing) {
    const auto files = extract_subtitle_batch("/v/a.mkv", {}, never, m_tools.paths());
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(fs::exists(m_tools.log()));
}

TEST_F(ExtractionTest, a_matroska_batch_is_one_mkvextract_run) {
    m_tools.set("mkvextract", write_each_target);
    auto files = extract_subtitle_batch("/v/a.mkv", three_text_tracks, never, m_tools.paths());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at(2).extension(), ".srt");
    EXPECT_EQ(files.at(5).extension(), ".ass");
    EXPECT_EQ(files.at(7).extension(), ".sup");
    // mkvextract takes several targets in one call, so the file is read once. The targets follow
    // the order of the tracks, and the map is keyed by track number.
    EXPECT_EQ(m_tools.calls(), (std::vector<Args>{{"/v/a.mkv", "tracks", "2:" + files.at(2).string(),
                                                   "5:" + files.at(5).string(), "7:" + files.at(7).string()}}));
    clear_extracted_files(files);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(ExtractionTest, a_batch_that_fails_midway_keeps_the_files_that_came_out) {
    // Writes the first two targets, leaves the third empty, exits with 2.
    m_tools.set(
        "mkvextract",
        R"(n=0; for a in "$@"; do case "$a" in [0-9]*:*) n=$((n+1)); [ $n -le 2 ] && printf 'data' > "${a#*:}";; esac; done
echo 'Error: the file is damaged'; exit 2)");
    // A file counts as extracted when it has content, whatever the exit code: tracks 2 and 5 stay
    // although the run ended with 2.
    auto files = extract_subtitle_batch("/v/a.mkv", three_text_tracks, never, m_tools.paths());
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.contains(2));
    EXPECT_TRUE(files.contains(5));
    EXPECT_EQ(temp_files().size(), 2u) << "the empty third file is removed";
    EXPECT_EQ(m_tools.calls().size(), 1u) << "no track is tried again";
    clear_extracted_files(files);
}

TEST_F(ExtractionTest, a_batch_that_cannot_start_falls_back_to_one_call_per_track) {
    auto paths = m_tools.paths();
    write_file(m_tmp / "not-a-program", "plain text");  // exists, can't run
    paths.mkvextract = m_tmp / "not-a-program";
    std::atomic<int> asked = 0;
    // This never cancels and only counts. The batch fails before it asks, then the three single
    // calls ask once each, which makes 3.
    const support::Cancel count = support::Cancel::when([&] {
        ++asked;
        return false;
    });
    const auto files = extract_subtitle_batch("/v/a.mkv", three_text_tracks, count, paths);
    // The single calls use the same broken mkvextract, so they fail too and nothing comes out.
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(asked, 3) << "the cancel test is asked before each track";
    EXPECT_NE(diagnostics().find("batched subtitle extraction failed ("), std::string::npos);
    EXPECT_NE(diagnostics().find(") — falling back to one call per track"), std::string::npos);
    fs::remove(m_tmp / "not-a-program");
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(ExtractionTest, a_batch_from_another_container_runs_ffmpeg_per_track) {
    m_tools.set("ffmpeg", write_last_argument);
    auto files = extract_subtitle_batch("/v/a.mp4", three_text_tracks, never, m_tools.paths());
    EXPECT_EQ(files.size(), 3u);
    const auto calls = m_tools.calls();
    ASSERT_EQ(calls.size(), 3u);
    // Index 4 is the value after "-map", so these lines show one call per track, in the order of
    // the list.
    EXPECT_EQ(calls[0][4], "0:2");
    EXPECT_EQ(calls[1][4], "0:5");
    EXPECT_EQ(calls[2][4], "0:7");
    clear_extracted_files(files);
}

TEST_F(ExtractionTest, a_cancel_between_tracks_keeps_what_was_read) {
    // The fake logs its own process id; once that process is gone (reaped),
    // the first track is done and the cancel answers true.
    m_tools.set("ffmpeg", write_last_argument + "\necho $$ > '" + (m_tmp / "pid").string() + "'");
    const support::Cancel after_first = support::Cancel::when([&] {
        // Until the first fake has run there is no process id to look at, so the first track is
        // allowed to start.
        if (!fs::exists(m_tmp / "pid")) return false;
        const int pid = std::stoi(read_file(m_tmp / "pid"));
        // Signal 0 sends nothing and just asks whether the process exists. A finished process that
        // has not been waited for still exists, so the answer turns true only once the first run
        // is fully over.
        return ::kill(pid, 0) != 0;
    });
    auto files = extract_subtitle_batch("/v/a.mp4", three_text_tracks, after_first, m_tools.paths());
    fs::remove(m_tmp / "pid");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files.contains(2));
    EXPECT_EQ(m_tools.calls().size(), 1u);
    clear_extracted_files(files);
}

TEST_F(ExtractionTest, a_cancelled_batch_keeps_the_files_that_came_out_by_then) {
    m_tools.set("mkvextract", R"(for a in "$@"; do case "$a" in 2:*) printf 'data' > "${a#*:}";; esac; done
sleep 30)");
    const support::Cancel once_written = support::Cancel::when([&] {
        // The reserved files exist from the start but are empty, so the size has to be checked
        // too. Of the three tracks only number 2 gets the .srt extension.
        for (const auto& file : temp_files()) {
            if (file.extension() == ".srt" && fs::file_size(file) > 0) return true;
        }
        return false;
    });
    const auto started = std::chrono::steady_clock::now();
    auto files = extract_subtitle_batch("/v/a.mkv", three_text_tracks, once_written, m_tools.paths());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(read_file(files.at(2)), "data");
    // The empty files reserved for tracks 5 and 7 are gone; the one with content stays for the
    // caller to clear.
    EXPECT_EQ(temp_files().size(), 1u);
    clear_extracted_files(files);
}

TEST_F(ExtractionTest, clearing_a_map_whose_file_is_gone_empties_it) {
    // gone.srt is never created. A file that is already missing must not keep the other from being
    // deleted or the map from being emptied.
    ExtractedFiles files = {{1, m_tmp / "gone.srt"}, {2, m_tmp / "here.srt"}};
    write_file(m_tmp / "here.srt", "x");
    clear_extracted_files(files);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(temp_files().empty());
}

}  // namespace
}  // namespace qb::subtitles
