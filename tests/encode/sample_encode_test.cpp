// The sample of an encode: its window, the passes cut down to it, the
// scaling to the whole file, and the timed run with its cancel and its
// check that a file was written.

#include "core/encode/sample_encode.h"

#include <atomic>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/encode/encode_settings.h"
#include "core/tools/tool_lookup.h"
#include "tests/encode/encode_runs.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

namespace fs = std::filesystem;
using Pass = std::vector<std::string>;

// The length is the duration, at most 60,000 ms, and the start is half of what remains: (7,200,000
// − 60,000) / 2 = 3,570,000. Without a positive duration there is no window.
TEST(SampleWindow, the_middle_minute_of_a_long_file_and_the_whole_of_a_short_one) {
    const std::vector<std::pair<std::int64_t, std::optional<SampleWindow>>> cases{
        {7'200'000, SampleWindow{3'570'000, 60'000}},
        {60'001, SampleWindow{0, 60'000}},  // the half millisecond is rounded down
        {60'002, SampleWindow{1, 60'000}},
        {60'000, SampleWindow{0, 60'000}},
        {45'000, SampleWindow{0, 45'000}},
        {7, SampleWindow{0, 7}},
        {1, SampleWindow{0, 1}},
        {0, std::nullopt},
        {-5, std::nullopt},
    };
    for (const auto& [duration, window] : cases) EXPECT_EQ(sample_window(duration), window) << duration;
}

// The offsets count from the start of the window. Multiplying has to come before dividing: 7 × 3 /
// 4 gives 5, while 7 / 4 × 3 in whole numbers would give 3.
TEST(SampleWindow, comparison_moments_are_quarters_rounded_down) {
    EXPECT_EQ(comparison_offsets_ms(60'000), (std::array<std::int64_t, 3>{15'000, 30'000, 45'000}));
    EXPECT_EQ(comparison_offsets_ms(45'000), (std::array<std::int64_t, 3>{11'250, 22'500, 33'750}));
    EXPECT_EQ(comparison_offsets_ms(7), (std::array<std::int64_t, 3>{1, 3, 5}));
}

TEST(SampleScaling, figures_scale_by_duration_over_length_rounded_half_away_and_held_in_range) {
    // A figure measured on `length` milliseconds of sample, and what it should come to over
    // `duration`. The value is unsigned but the times are signed, which is why a result below zero
    // can arise at all.
    struct Case {
        std::uint64_t value;
        std::int64_t duration;
        std::int64_t length;
        std::uint64_t whole;
    };
    // The first row is 1,000,000 × 7,200,000 / 60,000 = 120,000,000. The largest 64-bit value
    // times 120 can't be held, so it stays at the maximum instead of wrapping round to a small
    // number.
    const std::vector<Case> cases{
        {1'000'000, 7'200'000, 60'000, 120'000'000},
        {123'457, 60'000, 60'000, 123'457},  // the whole file: unchanged
        {60'000, 60'001, 60'000, 60'001},
        {1, 3, 2, 2},  // 1.5 rounds away from zero
        {3, 1, 2, 2},  // 1.5 again
        {1, 1, 3, 0},  // 0.33…
        {0, 7'200'000, 60'000, 0},
        {std::numeric_limits<std::uint64_t>::max(), 7'200'000, 60'000, std::numeric_limits<std::uint64_t>::max()},
        {10, -60'000, 60'000, 0},  // below zero is held at 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaled_to_whole_file(c.value, c.duration, c.length), c.whole)
            << c.value << " × " << c.duration << " ÷ " << c.length;
    }
}

// The input seek lands 15 seconds before the window and the output seek drops those 15 seconds
// again, so 105.000 + 15.000 is the window's start at 120 seconds. The input seek has to stand
// before its "-i", and the output options go in just before the last argument, which is taken to
// be the output.
TEST(SamplePasses, the_input_seeks_to_the_pre_roll_and_the_output_is_cut_to_the_window) {
    const std::string source = "/films/A Film.mkv";
    const Pass pass{"ffmpeg", "-y", "-i", source, "-map", "0:v:0", "-c:v", "libx264", "/tmp/out.mkv"};

    auto middle = sample_pass_args({pass}, source, 120'000, 60'000);
    ASSERT_TRUE(middle) << middle.error();
    EXPECT_EQ(*middle, (std::vector<Pass>{{"ffmpeg", "-y", "-ss", "105.000", "-i", source, "-map", "0:v:0", "-c:v",
                                           "libx264", "-ss", "15.000", "-t", "60.000", "/tmp/out.mkv"}}));
    // A window that starts less than 15 seconds in has a shorter pre-roll: the input seek stops at
    // 0 and the output seek is the start itself, 4 seconds.
    auto early = sample_pass_args({pass}, source, 4'000, 60'000);
    ASSERT_TRUE(early);
    EXPECT_EQ((*early)[0][2], "-ss");
    EXPECT_EQ((*early)[0][3], "0.000");
    EXPECT_EQ((*early)[0][11], "4.000");
    // A window at the very start still gets both seeks, each "0.000", so the shape of the
    // arguments doesn't depend on the position.
    auto whole = sample_pass_args({pass}, source, 0, 6'250);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, (std::vector<Pass>{{"ffmpeg", "-y", "-ss", "0.000", "-i", source, "-map", "0:v:0", "-c:v",
                                          "libx264", "-ss", "0.000", "-t", "6.250", "/tmp/out.mkv"}}));
}

TEST(SamplePasses, both_passes_get_the_cut_and_only_the_first_reading_of_the_source_is_moved) {
    const std::string source = "/films/film.mkv";
    // The source read a second time for a re-timed subtitle track keeps its
    // own offset and no seek.
    const Pass first{"ffmpeg", "-y", "-i", source, "-itsoffset", "1.500", "-i", source, "-pass", "1", "/dev/null"};
    // Both passes need the same cut, since the second one relies on the statistics the first one
    // gathered frame by frame.
    const Pass second{"ffmpeg", "-y", "-i", source, "-pass", "2", "/out/film.mkv"};
    auto passes = sample_pass_args({first, second}, source, 3'570'000, 60'000);
    ASSERT_TRUE(passes) << passes.error();
    // The seek is 3570 − 15 = 3555 seconds. It goes in front of the first "-i" with the source;
    // the later one is left as it was.
    EXPECT_EQ((*passes)[0], (Pass{"ffmpeg", "-y", "-ss", "3555.000", "-i", source, "-itsoffset", "1.500", "-i", source,
                                  "-pass", "1", "-ss", "15.000", "-t", "60.000", "/dev/null"}));
    EXPECT_EQ((*passes)[1], (Pass{"ffmpeg", "-y", "-ss", "3555.000", "-i", source, "-pass", "2", "-ss", "15.000", "-t",
                                  "60.000", "/out/film.mkv"}));
}

TEST(SamplePasses, a_pass_that_does_not_read_the_source_after_an_i_is_refused) {
    const std::string source = "/films/film.mkv";
    // Stands before each refused pass, so the refusal has to come from the second pass. One pass
    // that can't be cut refuses the whole list.
    const Pass good{"ffmpeg", "-i", source, "/out.mkv"};
    const std::vector<Pass> refused{
        {"ffmpeg", "-i", "/films/Film.mkv", "/out.mkv"},  // letter case differs
        {"ffmpeg", source, "-i"},                         // "-i" last
        {"-i"},
        {},
        {"ffmpeg", "-f", source, "/out.mkv"},
    };
    for (const auto& pass : refused) {
        auto result = sample_pass_args({good, pass}, source, 0, 1'000);
        ASSERT_FALSE(result) << testing::PrintToString(pass);
        EXPECT_EQ(result.error(), "couldn't find the source file in the encode command");
    }
}

// Each test gets a new fixture, so the folder, the cancel flag and the recorded percents start
// afresh every time.
class SampleRun : public testing::Test {
protected:
    // A fake ffmpeg with `body`; it is told nothing of the settings.
    std::optional<fs::path> fake(const std::string& body) {
        const fs::path path = m_dir / "ffmpeg";
        qb::test::write_script(path, body);
        return path;
    }
    // Declared before m_output, because members are initialised in this order and the output path
    // is built from the folder.
    qb::test::TempDir m_dir;
    fs::path m_output = m_dir / "sample.mkv";
    support::Cancel m_cancel = support::Cancel::flag();
    std::vector<double> m_percents;
    std::function<void(double)> m_on_percent = [this](double percent) { m_percents.push_back(percent); };
};

TEST_F(SampleRun, a_real_two_pass_sample_is_timed_measured_and_reports_its_overall_percent) {
    const auto tools = qb::tools::tool_paths();
    QB_REQUIRE(tools.ffmpeg, "ffmpeg needed");
    const std::string clip = runs::clip_8bit().string();
    // Both passes have to name the same log: the first writes its statistics there and the second
    // reads them. Keeping it in the temporary folder stops ffmpeg from leaving it in the working
    // directory.
    const std::string log = (m_dir / "2pass").string();
    const std::vector<Pass> passes{
        {"ffmpeg", "-y", "-i", clip, "-c:v", "libx264", "-b:v", "200k", "-pass", "1", "-passlogfile", log, "-f", "null",
         "/dev/null"},
        {"ffmpeg", "-y", "-i", clip, "-c:v", "libx264", "-b:v", "200k", "-pass", "2", "-passlogfile", log,
         m_output.string()},
    };
    auto settings = default_encode_settings();
    settings.encoder = "x264";
    settings.two_pass = true;
    settings.quality_mode = "bitrate";
    // Starts 200 ms in and runs for 500 ms. The same 500 goes to the run below, as the length that
    // progress is measured against.
    auto window = sample_pass_args(passes, clip, 200, 500);
    ASSERT_TRUE(window);
    auto outcome =
        run_ffmpeg_with_progress(tools.ffmpeg, settings, 500, m_output.string(), m_on_percent, m_cancel, *window);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_FALSE(outcome->cancelled);
    EXPECT_EQ(outcome->sample_bytes, fs::file_size(m_output));
    EXPECT_GT(outcome->sample_bytes, 0u);
    // The first pass counts for 0.45 of 1.45 of the whole: only the second
    // goes beyond that share, and the percent never goes back.
    ASSERT_FALSE(m_percents.empty());
    // The first pass ends at 45 / 1.45, about 31 percent, so a last value above 32 can only come
    // from the second pass.
    EXPECT_GT(m_percents.back(), 45.0 / 1.45 + 1.0);
    EXPECT_LE(m_percents.back(), 100.0);
    // The first report has to fall within the first pass's share; the tiny addition only allows
    // for floating-point rounding.
    EXPECT_LE(m_percents.front(), 45.0 / 1.45 + 1e-9);
    EXPECT_TRUE(std::ranges::is_sorted(m_percents));
    // Cut to the window: half a second of video.
    const auto probed = runs::probe(m_output);
    // The tolerance leaves room for the cut falling on whole frames and for how the container
    // states its duration.
    EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 0.5, 0.15);
}

TEST_F(SampleRun, a_cancel_stops_the_encoder_and_reports_no_size) {
    // Reports the same progress for ever, so only the cancel can end this run.
    auto ffmpeg = fake("while :; do printf 'out_time_us=1000\\nprogress=continue\\n'; sleep 0.05; done");
    // The cancel comes once the encoder runs and has reported its progress.
    const std::function<void(double)> on_percent = [this](double percent) {
        m_percents.push_back(percent);
        // The request is made from inside the progress callback, so the run has to notice it while
        // the encoder is still going.
        m_cancel.request();
    };
    auto outcome = run_ffmpeg_with_progress(ffmpeg, default_encode_settings(), 60'000, m_output.string(), on_percent,
                                            m_cancel, {{"ffmpeg", "-i", "in.mkv", m_output.string()}});
    // A cancel is an ordinary outcome with its flag set and a size of 0, not an error.
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_EQ(outcome->sample_bytes, 0u);
    EXPECT_FALSE(m_percents.empty());
}

TEST_F(SampleRun, a_clean_exit_without_a_file_no_ffmpeg_and_a_failing_pass_are_each_reported) {
    // Exit code 0 isn't enough: the output's size has to be readable too, and the system's words
    // for the missing file end up in the message.
    auto silent = run_ffmpeg_with_progress(fake("exit 0"), default_encode_settings(), 1'000, m_output.string(),
                                           m_on_percent, m_cancel, {{"ffmpeg", m_output.string()}});
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "the sample wasn't written: No such file or directory (os error 2)");

    auto missing = run_ffmpeg_with_progress(std::nullopt, default_encode_settings(), 1'000, m_output.string(),
                                            m_on_percent, m_cancel, {{"ffmpeg", m_output.string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "ffmpeg not found on PATH");

    // The error gives the exit code, which pass of how many failed, and what the encoder wrote to
    // standard error.
    auto failing =
        run_ffmpeg_with_progress(fake("echo 'Unknown encoder' >&2\nexit 1"), default_encode_settings(), 1'000,
                                 m_output.string(), m_on_percent, m_cancel, {{"ffmpeg", m_output.string()}});
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error(), "ffmpeg exited with exit code: 1 (pass 1/1): Unknown encoder");
    // None of the three runs printed any progress, so the shared callback was never called.
    EXPECT_TRUE(m_percents.empty());
}

}  // namespace
}  // namespace qb::encode
