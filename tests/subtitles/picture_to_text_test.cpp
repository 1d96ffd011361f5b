// Converting a picture subtitle track to text: the language rules, the
// merging of repeated pictures, and whole conversions of real PGS and
// VobSub tracks (extracted by mkvextract, read by Tesseract, or by a fake
// tesseract where the text must be fixed), with their progress and their
// temporary files.

#include "core/subtitles/picture_to_text.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/media_probe.h"
#include "core/subtitles/track_extraction.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::subtitles {
namespace {

namespace fs = std::filesystem;

// The files named quillbarrow_* in a folder.
std::vector<std::string> private_temp_files(const fs::path& folder) {
    // Looks at the folder's direct entries only, and counts folders as well as files. The tests
    // point TMPDIR at an otherwise unused folder first, so an empty result means the conversion
    // left nothing behind under that prefix.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("quillbarrow_")) found.push_back(name);
    }
    return found;
}

// Progress messages as they arrive, from any thread.
class ProgressLog {
public:
    // The returned function holds a pointer to this log, so the log must outlive every call to it.
    // The lock is needed because chunks may report from different threads.
    std::function<void(ConvertProgress)> sink() {
        return [this](ConvertProgress message) {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(message);
        };
    }
    // Returns a copy taken under the lock, which a test can sort or index freely.
    std::vector<ConvertProgress> messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ConvertProgress> m_messages;
};

// A fake tesseract in its own folder, with (empty) language data for
// `languages` beside it. It answers --list-langs with nothing, appends its
// arguments to args.log and prints `pages` for every run.
struct FakeTesseract {
    test::TempDir dir;
    fs::path program;

    // The data files can be empty because the script never opens them; only their names matter.
    FakeTesseract(const std::vector<std::string>& languages, const std::string& pages) {
        for (const auto& language : languages) test::write_file(dir / (language + ".traineddata"), "");
        program = dir / "tesseract";
        // `pages` becomes a printf format inside single quotes. The shell's printf turns \f into
        // the form feed that ends a page, and a quote within the text must be written as '\''.
        // Each run adds one line to args.log, so counting lines counts runs; --list-langs exits
        // before the log and leaves no trace.
        test::write_script(program, "if [ \"$1\" = --list-langs ]; then exit 0; fi\necho \"$@\" >> '" +
                                        (dir / "args.log").string() + "'\nprintf '" + pages + "'\n");
    }
    // The log exists only after a first reading, so an empty string means that no picture was sent
    // to this program.
    std::string args() const {
        return fs::exists(dir / "args.log") ? test::read_file(dir / "args.log") : std::string();
    }
};

TEST(RepeatedPictures, the_same_text_again_within_100_ms_lengthens_the_last_cue) {
    struct Case {
        const char* name;
        std::int64_t start_ms;
        std::int64_t end_ms;
        std::string text;
        std::vector<media::SubtitleCue> expected;
    };
    // Every case is measured from this cue's end at 2000: a start at 2100 is a gap of 100 and
    // merges, 2101 is a gap of 101 and does not.
    const media::SubtitleCue last{.start_ms = 1000, .end_ms = 2000, .text = "Hi"};
    // An overlap is a negative gap and merges too. A merged cue keeps the later of the two ends,
    // so a repeat ending at 1800 leaves 2000 as it was. Texts are compared exactly, including
    // case.
    const std::vector<Case> cases = {
        {"gap of 100 ms", 2100, 3000, "Hi", {{.start_ms = 1000, .end_ms = 3000, .text = "Hi"}}},
        {"gap of 101 ms", 2101, 3000, "Hi", {last, {.start_ms = 2101, .end_ms = 3000, .text = "Hi"}}},
        {"overlap", 1500, 2500, "Hi", {{.start_ms = 1000, .end_ms = 2500, .text = "Hi"}}},
        {"repeat ending earlier", 1200, 1800, "Hi", {last}},
        {"other text", 2000, 3000, "Ho", {last, {.start_ms = 2000, .end_ms = 3000, .text = "Ho"}}},
        {"same words, other case", 2000, 3000, "hi", {last, {.start_ms = 2000, .end_ms = 3000, .text = "hi"}}},
    };
    for (const Case& c : cases) {
        std::vector<media::SubtitleCue> cues{last};
        append_or_merge_cue(cues, c.start_ms, c.end_ms, c.text);
        EXPECT_EQ(cues, c.expected) << c.name;
    }
    // With no earlier cue to compare, the new one is simply added.
    std::vector<media::SubtitleCue> first;
    append_or_merge_cue(first, 5, 9, "Hi");
    EXPECT_EQ(first, (std::vector<media::SubtitleCue>{{.start_ms = 5, .end_ms = 9, .text = "Hi"}}));
    // Far-apart times don't overflow the gap.
    std::vector<media::SubtitleCue> far{{.start_ms = 0, .end_ms = INT64_MIN, .text = "Hi"}};
    // The true gap is 2^64 - 2. Wrapped to 64 signed bits it would be -2, which looks like an
    // overlap and would merge the two cues.
    append_or_merge_cue(far, INT64_MAX - 1, INT64_MAX, "Hi");
    EXPECT_EQ(far.size(), 2u);
}

TEST(ConversionLanguage, track_codes_map_to_installed_tesseract_data) {
    // TESSDATA_PREFIX tells Tesseract where its data is, so a value from the developer's own
    // environment could lead the lookup away from the fake's folder.
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    // "en" is here to show that a code with data of its own name is taken as it stands.
    FakeTesseract fake({"eng", "deu", "en", "chi_sim"}, "");
    fs::create_directories(fake.dir / "fra.traineddata");                            // a folder is no data
    fs::create_symlink(fake.dir / "deu.traineddata", fake.dir / "spa.traineddata");  // nor is a link
    // Data exists under both names, yet "GER " must give "deu": the mapped name goes before the
    // literal one.
    test::write_file(fake.dir / "ger.traineddata", "");
    struct Case {
        const char* language;
        std::optional<std::string> expected;
    };
    // Codes are trimmed and compared without case. "fre" maps to French, whose data is only a
    // folder here, and "spa" finds only a link, so both are refused. "ita" has nothing at all, and
    // "und" and blank codes name no language.
    const std::vector<Case> cases = {
        {"GER ", "deu"},       {"deu", "deu"},        {" eng\t", "eng"},     {"en", "en"},
        {"chi", "chi_sim"},    {"fre", std::nullopt}, {"spa", std::nullopt}, {"und", std::nullopt},
        {"   ", std::nullopt}, {"", std::nullopt},    {"UND", std::nullopt}, {"ita", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(conversion_language(c.language, fake.program), c.expected) << '"' << c.language << '"';
    }
}

TEST(ConversionLanguage, without_a_data_folder_only_eng_is_readable) {
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    test::TempDir dir;
    const fs::path tesseract = dir / "tesseract";
    // It succeeds but prints nothing, so asking it for its languages names no folder either.
    test::write_script(tesseract, "exit 0");
    // With no folder to look in, "eng" is accepted unconfirmed. Even "en" is refused, as no file
    // can be found for it.
    EXPECT_EQ(conversion_language("ENG", tesseract), "eng");
    EXPECT_EQ(conversion_language("en", tesseract), std::nullopt);
    EXPECT_EQ(conversion_language("ger", tesseract), std::nullopt);
}

class PictureToTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tools = tools::tool_paths();
        // Every test here needs these tools to build and unpack its videos. Tests that read with
        // the real Tesseract ask for it themselves; the others bring a fake.
        QB_REQUIRE(has_mkvtoolnix(m_tools) && has_ffmpeg(m_tools), "MKVToolNix and ffmpeg needed");
    }

    media::SubtitleTrack first_subtitle(const fs::path& video) const {
        auto probed = media::probe_media_file(video.string(), m_tools);
        if (!probed || probed->subtitle_tracks.empty()) {
            // ASSERT macros return void and can't be used in a function with a result, so the
            // failure is recorded and an empty track handed back.
            ADD_FAILURE() << video << " has no subtitle track";
            return {};
        }
        return probed->subtitle_tracks.front();
    }

    tools::ToolPaths m_tools;
    test::TempDir m_tmp;
};

// The video with `cues` as a PGS track in the given language.
fs::path pgs_video(std::string_view name, const std::vector<test::FixtureCue>& cues, const std::string& language) {
    const fs::path sup = test::pgs_sup(std::string(name) + ".sup", cues);
    // mkvmerge applies --language to the file that follows it, so the option has to stand between
    // the clip and the .sup. The 0 is the track's id within that .sup.
    return test::mkvmerge_fixture(std::string(name) + ".mkv",
                                  {test::video_clip().string(), "--language", "0:" + language, sup.string()});
}

std::vector<test::FixtureCue> repeated_cues() {
    return {
        {1000, 2000, "Hello there"},
        {2100, 2600, "Hello there"},  // 100 ms later: merged
        {2701, 3500, "Hello there"},  // 101 ms later: a cue of its own
        {4000, 5000, "General Kenobi"},
    };
}

TEST_F(PictureToTextTest, a_pgs_track_is_read_by_tesseract_with_repeats_merged_and_every_file_gone) {
    QB_REQUIRE(m_tools.tesseract, "Tesseract needed");
    const fs::path video = pgs_video("repeats", repeated_cues(), "eng");
    const media::SubtitleTrack track = first_subtitle(video);
    // Set only after the video is made and probed, so the folder sees just the conversion's own
    // files.
    test::ScopedEnv tmpdir("TMPDIR", m_tmp.path().c_str());

    ProgressLog progress;
    const auto cues = picture_track_to_text(video, track, m_tools, support::Cancel{}, progress.sink());
    ASSERT_TRUE(cues) << cues.error();
    // The first two pictures become one cue ending at 2600. The third starts 101 ms after that
    // merged end and stays apart, so four pictures give three cues.
    EXPECT_EQ(*cues, (std::vector<media::SubtitleCue>{
                         {.start_ms = 1000, .end_ms = 2600, .text = "Hello there"},
                         {.start_ms = 2701, .end_ms = 3500, .text = "Hello there"},
                         {.start_ms = 4000, .end_ms = 5000, .text = "General Kenobi"},
                     }));
    // First a message before the pictures are known, then their number, then the end of the single
    // chunk. Progress counts pictures, so the total is 4 although merging leaves three cues.
    EXPECT_EQ(progress.messages(), (std::vector<ConvertProgress>{{0, 0}, {0, 4}, {4, 4}}));
    EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
}

TEST_F(PictureToTextTest, a_vobsub_track_is_read_by_tesseract_one_cue_per_index_entry) {
    QB_REQUIRE(m_tools.tesseract, "Tesseract needed");
    const fs::path video = test::vobsub_mkv();
    const media::SubtitleTrack track = first_subtitle(video);
    // The rest only proves something about VobSub if the fixture's track really is one.
    ASSERT_TRUE(is_vobsub_codec(track.codec)) << track.codec;
    test::ScopedEnv tmpdir("TMPDIR", m_tmp.path().c_str());

    ProgressLog progress;
    const auto cues = picture_track_to_text(video, track, m_tools, support::Cancel{}, progress.sink());
    ASSERT_TRUE(cues) << cues.error();
    std::vector<std::string> texts;
    for (const auto& cue : *cues) texts.push_back(cue.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello there", "General Kenobi"}));
    ASSERT_EQ(cues->size(), 2u);
    EXPECT_EQ((*cues)[0].start_ms, 1000);
    EXPECT_EQ((*cues)[1].start_ms, 3000);
    // Each entry lasts until the next; the last one three seconds.
    EXPECT_EQ((*cues)[1].end_ms, 6000);

    const auto messages = progress.messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], (ConvertProgress{0, 0}));
    // The total is taken from the second message and must then be reached by the last one. How
    // many messages come between is left open.
    const std::uint64_t total = messages[1].total;
    EXPECT_EQ(messages[1], (ConvertProgress{0, total}));
    EXPECT_EQ(messages.back(), (ConvertProgress{total, total}));
    EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
}

TEST_F(PictureToTextTest, the_track_language_picks_the_data_and_english_gets_its_clean_up) {
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    // After C++ and shell quoting this prints "l'm |t" and a form feed, twice: one page for each
    // of the track's two pictures. The apostrophised word starts with a small L and the second
    // with a bar.
    FakeTesseract fake({"eng", "deu"}, "l'\\''m |t\\fl'\\''m |t\\f");
    tools::ToolPaths tools = m_tools;
    tools.tesseract = fake.program;
    media::SubtitleTrack track = first_subtitle(test::pgs_mkv());

    track.language = "GER ";
    const auto german = picture_track_to_text(test::pgs_mkv(), track, tools, {}, {});
    ASSERT_TRUE(german) << german.error();
    EXPECT_NE(fake.args().find("-l deu"), std::string::npos) << fake.args();
    ASSERT_EQ(german->size(), 2u);
    EXPECT_EQ((*german)[0].text, "l'm It");
    EXPECT_EQ((*german)[0].start_ms, 1000);
    EXPECT_EQ((*german)[1].start_ms, 3000);

    track.language = "Eng";
    const auto english = picture_track_to_text(test::pgs_mkv(), track, tools, {}, {});
    ASSERT_TRUE(english) << english.error();
    ASSERT_EQ(english->size(), 2u);
    EXPECT_EQ((*english)[1].text, "I'm It");
}

TEST_F(PictureToTextTest, forty_one_pictures_are_read_in_two_chunks) {
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    std::string pages;
    // Forty pages fill the larger chunk. The run for the one remaining picture prints forty as
    // well, and the extra pages must not turn into cues.
    for (int i = 0; i < 40; ++i) pages += "Word\\f";
    FakeTesseract fake({"eng"}, pages);
    tools::ToolPaths tools = m_tools;
    tools.tesseract = fake.program;
    std::vector<test::FixtureCue> cues;
    // Picture i lasts from i * 100 to i * 100 + 50, so the last ends at 4050 and each gap is 50
    // ms, within the merging limit.
    for (int i = 0; i < 41; ++i) cues.push_back({i * 100, i * 100 + 50, "x"});
    const fs::path video = pgs_video("forty-one", cues, "eng");

    ProgressLog progress;
    const auto result = picture_track_to_text(video, first_subtitle(video), tools, {}, progress.sink());
    ASSERT_TRUE(result) << result.error();
    // Every picture reads "Word", 50 ms after the last one ended: one cue.
    EXPECT_EQ(*result, (std::vector<media::SubtitleCue>{{.start_ms = 0, .end_ms = 4050, .text = "Word"}}));
    auto messages = progress.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], (ConvertProgress{0, 0}));
    EXPECT_EQ(messages[1], (ConvertProgress{0, 41}));
    // The two chunks may finish in either order, so only their messages are sorted; the first two
    // have a fixed place.
    std::sort(messages.begin() + 2, messages.end(), [](auto a, auto b) { return a.done < b.done; });
    // 40 comes first if the full chunk is done first, 1 if the single picture is. Either way the
    // other chunk brings the count to 41.
    EXPECT_TRUE(messages[2] == (ConvertProgress{40, 41}) || messages[2] == (ConvertProgress{1, 41}));
    EXPECT_EQ(messages[3], (ConvertProgress{41, 41}));
    // One logged line for each run, so two lines mean two chunks.
    const std::string runs = fake.args();
    EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2) << runs;
}

TEST_F(PictureToTextTest, refusals_come_before_anything_is_taken_out) {
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    FakeTesseract fake({"eng"}, "");
    tools::ToolPaths tools = m_tools;
    tools.tesseract = fake.program;
    const media::SubtitleTrack pgs = first_subtitle(test::pgs_mkv());
    test::ScopedEnv tmpdir("TMPDIR", m_tmp.path().c_str());

    struct Case {
        const char* name;
        media::SubtitleTrack track;
        bool tesseract;
        std::string_view expected;
    };
    media::SubtitleTrack text = pgs;
    // Both the flag and the codec are changed, so the copy looks like a text track whichever of
    // them is examined.
    text.is_image_based = false;
    text.codec = "SubRip/SRT";
    const auto with_language = [&](std::string language) {
        media::SubtitleTrack copy = pgs;
        copy.language = std::move(language);
        return copy;
    };
    // The fake has data for "eng" only, so "fre" is a known language without data. It gets the
    // same error as a track that names no language.
    const std::vector<Case> cases = {
        {"text track", text, true, already_text_error},
        {"no tesseract", pgs, false, no_text_recognition_error},
        {"und", with_language("und"), true, unreadable_language_error},
        {"blank", with_language("   "), true, unreadable_language_error},
        {"empty", with_language(""), true, unreadable_language_error},
        {"no data", with_language("fre"), true, unreadable_language_error},
    };
    for (const Case& c : cases) {
        tools::ToolPaths used = tools;
        // Only this round's copy loses its tesseract; the next case starts from the full set
        // again.
        if (!c.tesseract) used.tesseract.reset();
        ProgressLog progress;
        const auto result = picture_track_to_text(test::pgs_mkv(), c.track, used, {}, progress.sink());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
        // A refused conversion doesn't even send the opening {0, 0}.
        EXPECT_TRUE(progress.messages().empty()) << c.name;
    }
    // No case got as far as reading. A --list-langs call would not show here, as the fake doesn't
    // log it.
    EXPECT_EQ(fake.args(), "");
    EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
}

// A tesseract with no data beside it whose --list-langs names a folder of
// (empty) data for `languages`, once `started` exists (10 s at most), and
// logs whether it did. Other runs print one page of "Hello".
struct ListingTesseract {
    test::TempDir dir;
    fs::path program;

    // Program and data are in separate folders, so nothing is found beside the program and it has
    // to be asked.
    ListingTesseract(const std::vector<std::string>& languages, const fs::path& started) {
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "bin");
        for (const auto& language : languages) test::write_file(dir / "data" / (language + ".traineddata"), "");
        program = dir / "bin" / "tesseract";
        // The folder is given in the heading's quotes, and no languages are listed under it. If
        // the extraction began only after this answer, the wait would run out, listing.log would
        // not be written and the script would still answer, so the test fails on its check instead
        // of hanging.
        test::write_script(program,
                           "if [ \"$1\" = --list-langs ]; then\n"
                           "  i=0; while [ ! -e '" +
                               started.string() +
                               "' ] && [ $i -lt 100 ]; do\n"
                               "    sleep 0.1; i=$((i+1))\n"
                               "  done\n"
                               "  if [ -e '" +
                               started.string() + "' ]; then echo seen > '" + (dir / "listing.log").string() +
                               "'; fi\n"
                               "  echo 'List of available languages in \"" +
                               (dir / "data").string() +
                               "/\" (1):'\n"
                               "  exit 0\n"
                               "fi\n"
                               "printf 'Hello\\f'\n");
    }
    // True if the mark was there before the listing was answered, which is the proof that both
    // were under way at once.
    bool saw_extraction() const { return fs::exists(dir / "listing.log"); }
};

TEST_F(PictureToTextTest, the_track_is_taken_out_while_tesseract_is_asked_for_its_data_folder) {
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    test::TempDir tools_dir;
    // mkvextract leaves a mark as it starts.
    const fs::path started = tools_dir / "extraction-started";
    tools::ToolPaths tools = m_tools;
    tools.mkvextract = tools_dir / "mkvextract";
    // exec puts the real mkvextract in the shell's place, in the same process, so its exit code
    // comes back unchanged and a stop sent to that process reaches it directly.
    test::write_script(*tools.mkvextract,
                       "touch '" + started.string() + "'\nexec '" + m_tools.mkvextract->string() + "' \"$@\"");
    const media::SubtitleTrack track = first_subtitle(test::pgs_mkv());
    test::ScopedEnv tmpdir("TMPDIR", m_tmp.path().c_str());

    {
        ListingTesseract tesseract({"eng"}, started);
        tools.tesseract = tesseract.program;
        ProgressLog progress;
        const auto cues = picture_track_to_text(test::pgs_mkv(), track, tools, {}, progress.sink());
        ASSERT_TRUE(cues) << cues.error();
        EXPECT_TRUE(tesseract.saw_extraction());
        ASSERT_FALSE(cues->empty());
        EXPECT_EQ(cues->front().text, "Hello");
        const auto messages = progress.messages();
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[0], (ConvertProgress{0, 0}));
        // The second message has the number of pictures with none of them read yet.
        EXPECT_EQ(messages[1].done, 0u);
        EXPECT_GT(messages[1].total, 0u);
        EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
    }
    // The mark of the first extraction would otherwise satisfy the second listing at once, whether
    // or not a new extraction had started.
    fs::remove(started);
    {
        // No French data: the refusal stops the extraction and removes it.
        ListingTesseract tesseract({"eng"}, started);
        tools.tesseract = tesseract.program;
        media::SubtitleTrack french = track;
        french.language = "fre";
        ProgressLog progress;
        const auto refused = picture_track_to_text(test::pgs_mkv(), french, tools, {}, progress.sink());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), unreadable_language_error);
        // Shows that an extraction really had begun, so the empty folder checked below is the
        // result of clearing up and not of never starting.
        EXPECT_TRUE(tesseract.saw_extraction());
        // The extraction may run ahead of the language check, but progress is reported only once
        // the language is accepted.
        EXPECT_TRUE(progress.messages().empty());
        EXPECT_TRUE(private_temp_files(m_tmp.path()).empty());
    }
}

TEST_F(PictureToTextTest, a_cancel_during_reading_stops_with_no_file_left) {
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    FakeTesseract fake({"eng"}, "Hello\\fThere\\f");
    tools::ToolPaths tools = m_tools;
    tools.tesseract = fake.program;
    const fs::path video = test::pgs_mkv();
    const fs::path vobsub = test::vobsub_mkv();
    const media::SubtitleTrack pgs = first_subtitle(video);
    const media::SubtitleTrack dvd = first_subtitle(vobsub);
    test::ScopedEnv tmpdir("TMPDIR", m_tmp.path().c_str());

    // Both formats go through the same steps, as each has its own way of being taken out and read.
    for (const auto& [source, track] : {std::pair{video, pgs}, std::pair{vobsub, dvd}}) {
        // Cancelled once the pictures are known: no chunk is read.
        std::atomic<bool> stop{false};
        ProgressLog progress;
        const auto result = picture_track_to_text(
            source, track, tools, support::Cancel::when([&] { return stop.load(); }), [&](ConvertProgress message) {
                // The opening {0, 0} passes. The second message is the first with a total, so the
                // cancel falls between counting the pictures and reading them. The flag is atomic
                // because it may be set and polled on different threads.
                if (message.total > 0) stop = true;
                progress.sink()(message);
            });
        ASSERT_FALSE(result) << track.codec;
        EXPECT_EQ(result.error(), "Stopped.");
        // The opening message and the total; a finished chunk would have added a third.
        EXPECT_EQ(progress.messages().size(), 2u) << track.codec;
        EXPECT_TRUE(private_temp_files(m_tmp.path()).empty()) << track.codec;

        // Cancelled from the start: the extraction is stopped.
        const auto early = picture_track_to_text(source, track, tools, support::Cancel::when([] { return true; }), {});
        // Only the failure is checked here, not its wording.
        EXPECT_FALSE(early) << track.codec;
        EXPECT_TRUE(private_temp_files(m_tmp.path()).empty()) << track.codec;
    }
    // Checked after both formats and both kinds of cancel: none of them started a reading.
    EXPECT_EQ(fake.args(), "");
}

TEST_F(PictureToTextTest, a_track_without_pictures_gives_no_cues_and_starts_no_reading) {
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    FakeTesseract fake({"eng"}, "");
    tools::ToolPaths tools = m_tools;
    tools.tesseract = fake.program;
    // One display set that clears the screen: a PGS track that shows nothing.
    const std::string clear =
        test::pgs_segment(test::PgsSegmentType::Presentation, 1000,
                          test::pgs_presentation_payload(1920, 1080, 0, true, {})) +
        test::pgs_segment(test::PgsSegmentType::Window, 1000, test::pgs_window_payload(0, 0, 0, 1920, 1080)) +
        test::pgs_segment(test::PgsSegmentType::End, 1000, "");
    // The presentation segment lists no objects, so the file is well formed but holds no picture.
    const fs::path sup = test::text_fixture("no-pictures.sup", clear);
    const fs::path video =
        test::mkvmerge_fixture("no-pictures.mkv", {test::video_clip().string(), "--language", "0:eng", sup.string()});
    ProgressLog progress;
    const auto result = picture_track_to_text(video, first_subtitle(video), tools, {}, progress.sink());
    ASSERT_TRUE(result) << result.error();
    // An empty list counts as success, not as an error.
    EXPECT_TRUE(result->empty());
    // The second message reports a total of 0 once the track has been searched. With no chunk to
    // finish, nothing follows it.
    EXPECT_EQ(progress.messages(), (std::vector<ConvertProgress>{{0, 0}, {0, 0}}));
    EXPECT_EQ(fake.args(), "");
}

}  // namespace
}  // namespace qb::subtitles
