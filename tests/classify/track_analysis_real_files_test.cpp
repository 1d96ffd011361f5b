// The whole classification of one file, label pass then analysis, on
// Matroska files made here with ffmpeg, mkvmerge and the PGS writer.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/classify/track_analysis.h"
#include "core/media/media_probe.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::classify {
namespace {

namespace fs = std::filesystem;
using media::AudioKind;
using media::SubtitleKind;
using test::FixtureCue;

constexpr const char* subjects[] = {"the car",  "your brother", "the money",  "that old map",
                                    "the keys", "our boat",     "the letter", "my father"};
constexpr const char* actions[] = {"we should find", "nobody ever saw", "you must bring back", "I never trusted",
                                   "they will sell", "she already hid", "he wants to borrow"};
constexpr const char* endings[] = {"before the sun goes down", "near the harbour tonight", "without telling anyone",
                                   "after the storm passes", "at the station tomorrow"};

// 120 lines of dialogue, one every 3 s from 10 s, each 2 s long.
std::vector<FixtureCue> film_dialogue() {
    std::vector<FixtureCue> cues;
    for (std::size_t i = 0; i < 120; ++i) {
        const auto start = 10'000 + static_cast<std::int64_t>(i) * 3000;
        cues.push_back(
            {start, start + 2000, std::string(actions[i % 7]) + " " + subjects[(i / 7) % 8] + " " + endings[i % 5]});
    }
    return cues;
}

// The same dialogue with speaker labels and 40 sound cues between lines.
std::vector<FixtureCue> film_sdh_dialogue() {
    std::vector<FixtureCue> cues;
    const auto lines = film_dialogue();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto line = lines[i];
        // Every fourth line gets a speaker label, 30 of the 120; the words after it stay the same,
        // so the track still follows the plain dialogue without being a copy of it.
        if (i % 4 == 0) line.text = "MARCUS: " + line.text;
        cues.push_back(line);
        // The sound cue fits into the 1 s gap before the next line: after a line from 10000 to
        // 12000 it runs from 12200 to 12900, and the next line starts at 13000. With 40 of these
        // the track has 160 cues against 120, still in time order.
        if (i % 3 == 0) cues.push_back({line.end_ms + 200, line.end_ms + 900, "[DOOR SLAMS]"});
    }
    return cues;
}

// A few short foreign lines, far apart.
std::vector<FixtureCue> forced_lines() {
    // The text is French although classified_movie tags the track as English, and its five cues
    // stand against 120 in the full track.
    return {{40'000, 41'500, "Où est la gare ?"},
            {120'000, 121'500, "Je ne sais pas."},
            {200'000, 201'500, "Attendez ici !"},
            {280'000, 281'500, "Merci beaucoup."},
            {330'000, 331'500, "Au revoir."}};
}

// People talking about the film over the same stretch of time.
std::vector<FixtureCue> film_commentary() {
    constexpr const char* talk[] = {
        "we shot this whole sequence in two nights on the docks",
        "the studio wanted a bigger explosion here but we refused",
        "this was the first day of principal photography for the crew",
        "our cinematographer lit the alley with a single practical lamp",
        "the script originally had a different ending for this character",
        "we reshot the harbour scene because the weather turned on us",
    };
    std::vector<FixtureCue> cues;
    for (std::size_t i = 0; i < 60; ++i) {
        // Cues start half a second after every second dialogue line and last 4 s, so each overlaps
        // dialogue: the first runs from 10500 to 14500, across the lines at 10000 and 13000. The
        // last ends at 368500, close to the dialogue's 369000. The times overlap while the words
        // differ.
        const auto start = 10'500 + static_cast<std::int64_t>(i) * 6000;
        cues.push_back({start, start + 4000, talk[i % 6]});
    }
    return cues;
}

// Subtitle track order (ids 4 to 9 after video 0 and audio 1 to 3): full,
// SDH, forced, commentary, duplicate of full, PGS.
fs::path classified_movie() {
    // Three plain tones: six-channel ac3 first, then two stereo aac tracks. The sound holds no
    // speech, so what each track is for can be read only from its format, name, flags and
    // position.
    const fs::path audio =
        test::ffmpeg_fixture("analysis-audio.mkv", {"-f",      "lavfi", "-i",      "sine=frequency=440:duration=6",
                                                    "-f",      "lavfi", "-i",      "sine=frequency=550:duration=6",
                                                    "-f",      "lavfi", "-i",      "sine=frequency=660:duration=6",
                                                    "-map",    "0:a",   "-map",    "1:a",
                                                    "-map",    "2:a",   "-c:a:0",  "ac3",
                                                    "-ac:a:0", "6",     "-b:a:0",  "384k",
                                                    "-c:a:1",  "aac",   "-ac:a:1", "2",
                                                    "-c:a:2",  "aac",   "-ac:a:2", "2"});
    const fs::path full = test::text_fixture("analysis-full.srt", test::srt_text(film_dialogue()));
    const fs::path sdh = test::text_fixture("analysis-sdh.srt", test::srt_text(film_sdh_dialogue()));
    const fs::path forced = test::text_fixture("analysis-forced.srt", test::srt_text(forced_lines()));
    const fs::path commentary = test::text_fixture("analysis-commentary.srt", test::srt_text(film_commentary()));
    // clang-format off
    const fs::path pgs = test::pgs_sup("analysis-pgs.sup", {{12'000, 14'000, "Hello there"},
                                                            {16'000, 18'000, "General Kenobi"},
                                                            {20'000, 22'000, "You are a bold one"}});
    // mkvmerge applies options to the input file that follows them, and the number before each
    // colon is a track id inside that file, so each subtitle file starts again at 0. The order of
    // the inputs gives the final ids the tests look up. The SDH and commentary subtitles are named
    // just English, so their labels do not give the answer away. Passing the full file twice makes
    // the duplicate.
    return test::mkvmerge_fixture(
        "analysis-movie.mkv",
        {test::video_clip().string(),
         "--language", "0:eng", "--track-name", "0:English 5.1", "--language", "1:eng", "--track-name",
         "1:Commentary", "--language", "2:eng", "--track-name", "2:English", "--visual-impaired-flag", "2:yes",
         audio.string(),
         "--language", "0:eng", "--track-name", "0:English", full.string(),
         "--language", "0:eng", "--track-name", "0:English", sdh.string(),
         "--language", "0:eng", "--track-name", "0:Forced", "--forced-display-flag", "0:yes", forced.string(),
         "--language", "0:eng", "--track-name", "0:English", commentary.string(),
         "--language", "0:eng", "--track-name", "0:English", full.string(),
         "--language", "0:eng", pgs.string()});
    // clang-format on
}

// Looks up by the track's number in the Matroska file, not by its place in the vector: subtitle 4
// is at position 0. The reference points into the given file, which has to outlive it. A missing
// number throws and so fails the test.
const media::SubtitleTrack& by_index(const media::ProbedFile& file, std::int64_t index) {
    for (const auto& track : file.subtitle_tracks) {
        if (track.track_index == index) return track;
    }
    throw std::runtime_error("no subtitle track " + std::to_string(index));
}

bool has_line(const media::SubtitleTrack& track, std::string_view start) {
    for (const auto& line : track.evidence) {
        if (line.starts_with(start)) return true;
    }
    return false;
}

TEST(TrackAnalysisRealFiles, every_track_of_a_generated_movie_gets_its_verdict) {
    const auto tools = tools::tool_paths();
    QB_REQUIRE(tools.mkvextract && tools.tesseract, "needs MKVToolNix and Tesseract");
    const auto probed = media::probe_media_file(classified_movie().string(), tools);
    ASSERT_TRUE(probed) << probed.error();
    ASSERT_EQ(probed->subtitle_tracks.size(), 6u);
    // Temporary files go to a folder of this test's own, which must end up empty.
    test::TempDir temp;
    // Set after the movie is built and probed, so the folder sees only the files of the label pass
    // and the analysis.
    test::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());

    auto job = classify_subtitle_labels(*probed, "eng", false, support::Cancel{}, true, tools);
    EXPECT_EQ(job.to_read.size(), 6u);
    // Shows that files really were taken out, without which the empty folder at the end would
    // prove nothing. The job is then moved into analyze_tracks and must not be used again.
    EXPECT_FALSE(job.extracted.empty());
    media::CreditsSource no_credits;
    const auto result =
        analyze_tracks(std::move(job), "eng", media::TrackPlanOptions{}, tools, support::Cancel{}, no_credits);
    const auto& file = result.probed;

    const auto& full = by_index(file, 4);
    const auto& sdh = by_index(file, 5);
    const auto& forced = by_index(file, 6);
    const auto& commentary = by_index(file, 7);
    const auto& copy = by_index(file, 8);
    const auto& pgs = by_index(file, 9);
    auto describe = [](const media::SubtitleTrack& track) {
        std::string text = std::string(media::subtitle_kind_text(track.kind)) + " " + std::to_string(track.confidence);
        for (const auto& line : track.evidence) text += "\n  " + line;
        return text;
    };
    EXPECT_EQ(full.kind, SubtitleKind::Full) << describe(full);
    EXPECT_EQ(full.cues.size(), 120u);
    EXPECT_EQ(sdh.kind, SubtitleKind::Sdh) << describe(sdh);
    EXPECT_GE(sdh.confidence, 0.6) << describe(sdh);
    EXPECT_TRUE(sdh.sdh_text) << describe(sdh);
    // All 120 dialogue lines are in this track too, yet the labels and the 40 added cues must keep
    // it from counting as a copy of track 4.
    EXPECT_FALSE(sdh.duplicate_of) << describe(sdh);
    EXPECT_EQ(forced.kind, SubtitleKind::ForeignLanguage) << describe(forced);
    EXPECT_TRUE(has_line(forced, "title/flag indicates forced")) << describe(forced);
    EXPECT_EQ(commentary.kind, SubtitleKind::Commentary) << describe(commentary);
    EXPECT_GE(commentary.confidence, 0.6) << describe(commentary);
    // The link goes from the later copy to the earlier track and holds its track number, not its
    // position.
    EXPECT_EQ(copy.duplicate_of, 4) << describe(copy);
    EXPECT_TRUE(has_line(copy, "duplicate of track 4: the same 120 cues at the same times, and 120 of 120 lines"))
        << describe(copy);
    EXPECT_TRUE(pgs.is_image_based);
    EXPECT_TRUE(pgs.has_ocr_text) << describe(pgs);
    EXPECT_TRUE(has_line(pgs, "OCR sampled 3 of 3 cues")) << describe(pgs);
    EXPECT_NE(pgs.cues[0].text.find("Hello"), std::string::npos) << describe(pgs);

    ASSERT_EQ(file.audio_tracks.size(), 3u);
    EXPECT_EQ(file.audio_tracks[0].kind, AudioKind::Main);
    EXPECT_DOUBLE_EQ(file.audio_tracks[0].confidence, 0.9);
    EXPECT_EQ(file.audio_tracks[1].kind, AudioKind::Commentary);
    EXPECT_EQ(file.audio_tracks[2].kind, AudioKind::Descriptive);
    EXPECT_EQ(result.plan.size(), file.audio_tracks.size() + file.subtitle_tracks.size());

    // Every file taken out for the analysis is gone.
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(TrackAnalysisRealFiles, a_cancel_before_reading_stops_the_work_and_leaves_no_files) {
    const auto tools = tools::tool_paths();
    QB_REQUIRE(tools.mkvextract, "needs MKVToolNix");
    const auto probed = media::probe_media_file(classified_movie().string(), tools);
    ASSERT_TRUE(probed) << probed.error();
    test::TempDir temp;
    test::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    std::atomic<bool> cancel = false;
    auto job = classify_subtitle_labels(*probed, "eng", false, support::Cancel::when([&] { return cancel.load(); }),
                                        true, tools);
    ASSERT_FALSE(job.extracted.empty());
    // The flag goes up only after the label pass has taken its files out, so the analysis starts
    // already cancelled with files left to delete. Both lambdas read this one flag by reference.
    cancel = true;
    media::CreditsSource no_credits;
    const auto result = analyze_tracks(std::move(job), "eng", media::TrackPlanOptions{}, tools,
                                       support::Cancel::when([&] { return cancel.load(); }), no_credits);
    for (const auto& track : result.probed.subtitle_tracks) {
        EXPECT_TRUE(track.cues.empty());
        EXPECT_FALSE(track.has_ocr_text);
    }
    // The audio verdicts and the plan still come.
    EXPECT_EQ(result.probed.audio_tracks[0].kind, AudioKind::Main);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(TrackAnalysisRealFiles, rescanning_one_track_keeps_a_users_verdict_elsewhere) {
    const auto tools = tools::tool_paths();
    QB_REQUIRE(tools.mkvextract, "needs MKVToolNix");
    const auto probed = media::probe_media_file(classified_movie().string(), tools);
    ASSERT_TRUE(probed) << probed.error();
    auto job = classify_subtitle_labels(*probed, "eng", false, support::Cancel{}, true, tools);
    media::CreditsSource no_credits;
    auto result =
        analyze_tracks(std::move(job), "eng", media::TrackPlanOptions{}, tools, support::Cancel{}, no_credits);
    auto& file = result.probed;
    // The user says the SDH track is full subtitles.
    auto& sdh = file.subtitle_tracks[1];
    // Confidence 1.0 marks a verdict as the user's, which a later pass must leave alone. Position
    // 1 in the vector is track 5.
    sdh.kind = SubtitleKind::Full;
    sdh.confidence = 1.0;
    sdh.evidence.push_back("set by the user");
    const auto user_evidence = sdh.evidence;
    auto sorted = [](std::vector<std::string> lines) {
        std::ranges::sort(lines);
        return lines;
    };
    // Position 4 is track 8, the copy of track 4. Its lines are sorted so that a new order after
    // the rescan does not matter, while a line added twice still shows as a difference.
    const auto copy_evidence = sorted(file.subtitle_tracks[4].evidence);

    // Takes the track number, so 4 is the full track at position 0. Both the SDH track and the
    // copy share its dialogue, so comparing it again could touch either of them.
    EXPECT_TRUE(rescan_subtitle_track(file, 4, tools, no_credits));
    EXPECT_EQ(file.subtitle_tracks[1].kind, SubtitleKind::Full);
    EXPECT_DOUBLE_EQ(file.subtitle_tracks[1].confidence, 1.0);
    EXPECT_EQ(file.subtitle_tracks[1].evidence, user_evidence);
    // The comparison's lines are not repeated on the untouched copy.
    EXPECT_EQ(sorted(file.subtitle_tracks[4].evidence), copy_evidence);

    // A copy of the whole file, so that a refused rescan is shown to change nothing at all.
    const auto unchanged = file;
    EXPECT_FALSE(rescan_subtitle_track(file, 1, tools, no_credits));  // an audio track
    EXPECT_FALSE(rescan_subtitle_track(file, 99, tools, no_credits));
    EXPECT_EQ(file, unchanged);
}

TEST(TrackAnalysisRealFiles, a_reading_that_ends_by_an_exception_still_deletes_its_files) {
    const auto tools = tools::tool_paths();
    QB_REQUIRE(tools.mkvextract && tools.tesseract, "needs MKVToolNix and Tesseract");
    auto probed = media::probe_media_file(test::pgs_mkv().string(), tools);
    ASSERT_TRUE(probed) << probed.error();
    ASSERT_EQ(probed->subtitle_tracks.size(), 1u);
    // Makes the probed track count as unread, so that read_unscanned_subtitles picks it up and
    // gets as far as the lookup.
    probed->subtitle_tracks[0].scanned = false;
    test::TempDir temp;
    test::ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    // The comparison asks for the cast while the picture track's file is
    // kept for it; the lookup fails hard.
    bool asked = false;
    // The return type is written out because the body only throws; without it the lambda would
    // return void and not fit the source.
    media::CreditsSource failing([&]() -> std::optional<media::Credits> {
        asked = true;
        throw std::runtime_error("lookup broke");
    });
    EXPECT_THROW(read_unscanned_subtitles(*probed, tools, failing), std::runtime_error);
    // Tells the planned exception from a runtime_error thrown earlier, before the lookup was
    // reached.
    EXPECT_TRUE(asked);
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
}  // namespace qb::classify
