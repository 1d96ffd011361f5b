/*
 * Exercises the pass that judges subtitle tracks by label and header block count and picks the
 * ones whose contents must be read. `titled` and `file_of` build a probed file in memory, and
 * `classify_subtitle_labels` returns a `ClassifyJob` with the judged tracks, the positions to read
 * and the files extracted so far. Most tests pass the shared `cancelled` check, so the outcome
 * rests on labels and counts alone. The last two tests cover what the job owns on disk and when
 * outside tools are started.
 */
#include "core/classify/label_pass.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::classify {
namespace {

using media::SubtitleKind;
using media::SubtitleTrack;

// A missing `frames` means the header gives no count, which is not the same as 0: the pass takes 0
// to mean an empty track.
SubtitleTrack titled(std::string language, std::string name, std::optional<std::uint64_t> frames = std::nullopt,
                     std::string codec = "SubRip/SRT") {
    SubtitleTrack track;
    track.language = std::move(language);
    track.name = std::move(name);
    track.header_frames = frames;
    track.codec = std::move(codec);
    // Must read `track.codec`, since the parameter `codec` was moved from on the line before. The
    // flag matters for the counts: see the sparse PGS case below.
    track.is_image_based = track.codec.find("PGS") != std::string::npos;
    return track;
}

// The path points nowhere, so no test can lean on a real file. The default length of 6,000,000 ms
// is 100 minutes, which makes 1000 blocks a rate of 10 a minute.
media::ProbedFile file_of(std::vector<SubtitleTrack> tracks, std::int64_t duration_ms = 6'000'000) {
    media::ProbedFile file;
    file.path = "/nonexistent/movie.mkv";
    file.duration_ms = duration_ms;
    // Track numbers start at 2 so that they differ from the positions in the vector. A mix-up of
    // the two would show in the `to_read` checks, which expect positions.
    for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i].track_index = static_cast<std::int64_t>(i) + 2;
    file.subtitle_tracks = std::move(tracks);
    return file;
}

// Answers true from the first time it is asked, so a job given this check is cancelled before it
// begins.
const support::Cancel cancelled = support::Cancel::when([] { return true; });

// Labels only, no reading: the cancel check keeps the batch from running.
ClassifyJob labels_only(std::vector<SubtitleTrack> tracks, std::int64_t duration_ms = 6'000'000) {
    // The first false keeps tracks in other languages in play, so the German case below still gets
    // a verdict. The second says that contents won't be read.
    return classify_subtitle_labels(file_of(std::move(tracks), duration_ms), "eng", false, cancelled, false);
}

// With the language filter on, the French tracks at 1 and 2 drop out, but the French commentary at
// 0 stays. The codes "und", empty and blank all count as unlabelled and stay as well. Codes are
// compared exactly, so "ENG" at 6 drops out while "eng" at 7 is read.
TEST(LabelPass, other_languages_are_filtered_unless_commentary_or_unlabelled) {
    std::vector<SubtitleTrack> tracks{titled("fre", "Commentary"),
                                      titled("fre", "Signs & Songs"),
                                      titled("fre", "French"),
                                      titled("und", "x"),
                                      titled("", "x"),
                                      titled("  ", "x"),
                                      titled("ENG", "English"),
                                      titled("eng", "English")};
    const ClassifyJob job = classify_subtitle_labels(file_of(tracks), "eng", true, cancelled, true);
    const auto& out = job.probed.subtitle_tracks;
    EXPECT_EQ(job.to_read, (std::vector<std::size_t>{0, 3, 4, 5, 7}));
    EXPECT_EQ(out[0].kind, SubtitleKind::Commentary);
    EXPECT_DOUBLE_EQ(out[0].confidence, 0.95);
    EXPECT_EQ(out[0].evidence, std::vector<std::string>{"title 'Commentary' matches commentary pattern"});
    // A filtered track still gets the verdict its title supports, and the sentence about the
    // language follows as second evidence. "French" names just a language, so the next track has
    // that sentence alone and stays Unknown.
    EXPECT_EQ(out[1].kind, SubtitleKind::OnScreenText);
    EXPECT_FALSE(out[1].scanned);
    ASSERT_EQ(out[1].evidence.size(), 2u);
    EXPECT_EQ(out[1].evidence[1], not_preferred_language_sentence);
    EXPECT_EQ(out[2].kind, SubtitleKind::Unknown);
    EXPECT_EQ(out[2].evidence, std::vector<std::string>{std::string(not_preferred_language_sentence)});
    EXPECT_FALSE(out[6].scanned);  // ENG is not eng
    EXPECT_TRUE(job.extracted.empty());
}

// "SDH" would give a verdict if labels were all there was, but here the contents are to decide, so
// the evidence stays empty. `scanned` is already true for tracks picked for reading, even though
// the cancel check stops the batch.
TEST(LabelPass, reading_contents_gives_no_label_verdicts) {
    const ClassifyJob job = classify_subtitle_labels(file_of({titled("eng", "SDH"), titled("eng", "English")}), "eng",
                                                     false, cancelled, true);
    EXPECT_EQ(job.to_read, (std::vector<std::size_t>{0, 1}));
    for (const auto& track : job.probed.subtitle_tracks) {
        EXPECT_TRUE(track.evidence.empty());
        EXPECT_TRUE(track.scanned);
    }
}

// The first evidence line gives the reason for the verdict and the last says that the contents
// were not read. "Forced" maps to ForeignLanguage, and a title without a known hint leaves the
// kind Unknown with a line that says so.
TEST(LabelPass, label_hints_give_verdicts_and_every_unread_track_says_so) {
    const ClassifyJob job = labels_only({titled("eng", "Commentary"), titled("eng", "SDH"), titled("eng", "Forced"),
                                         titled("eng", "Full"), titled("eng", "Director notes")});
    const auto& out = job.probed.subtitle_tracks;
    EXPECT_EQ(out[1].kind, SubtitleKind::Sdh);
    EXPECT_EQ(out[1].evidence[0], "label (title 'SDH') says SDH");
    EXPECT_EQ(out[2].kind, SubtitleKind::ForeignLanguage);
    EXPECT_EQ(out[3].kind, SubtitleKind::Full);
    EXPECT_DOUBLE_EQ(out[3].confidence, 0.8);
    EXPECT_EQ(out[4].kind, SubtitleKind::Unknown);
    EXPECT_EQ(out[4].evidence[0], "label (title 'Director notes') does not say what kind of track this is");
    for (const auto& track : out) {
        EXPECT_FALSE(track.scanned);
        EXPECT_EQ(track.evidence.back(), contents_not_read_sentence);
    }
    EXPECT_TRUE(job.to_read.empty());
}

// Two tracks with 1000 and 1100 blocks have a ratio of 1.10 and are split into Full and Sdh; 1000
// against 1050 is 1.05, too close, so both stay Full at 0.5. For PGS two blocks make one subtitle:
// 200 blocks are 100 subtitles over 120 minutes, about 0.8 a minute. A length of zero allows no
// rate, so the verdict falls back on the label.
TEST(LabelPass, header_counts_split_a_language_group) {
    struct Case {
        const char* what;
        // The three lists of expected values run parallel to `tracks`. The loop indexes them by
        // the number of tracks that come out, so each needs one entry for every track.
        std::vector<SubtitleTrack> tracks;
        std::int64_t duration_ms;
        std::vector<SubtitleKind> kinds;
        std::vector<double> confidences;
        std::vector<std::string> first_lines;
    };
    const std::vector<Case> cases = {
        {"ratio 1.10",
         {titled("eng", "English", 1000), titled("eng", "English", 1100)},
         6'000'000,
         {SubtitleKind::Full, SubtitleKind::Sdh},
         {0.65, 0.65},
         {"header counts 1000 blocks against 1100 in the other English track, so the leaner is the full subtitles",
          "header counts 1100 blocks against 1000 in the other English track (ratio 1.10x), so the busier is SDH"}},
        {"ratio 1.05",
         {titled("eng", "English", 1050), titled("eng", "English", 1000)},
         6'000'000,
         {SubtitleKind::Full, SubtitleKind::Full},
         {0.5, 0.5},
         {"header counts 1000 and 1050 blocks for two English tracks, too close to tell which is SDH, or whether "
          "they are copies",
          "header counts 1000 and 1050 blocks for two English tracks, too close to tell which is SDH, or whether "
          "they are copies"}},
        {"sparse PGS",
         {titled("eng", "English", 200, "HDMV PGS")},
         7'200'000,
         {SubtitleKind::ForeignLanguage},
         {0.5},
         {"about 0.8 subtitles a minute by the header's count, sparse enough that it is probably forced"}},
        {"one count missing",
         {titled("eng", "English", 1000), titled("eng", "English")},
         6'000'000,
         {SubtitleKind::Full, SubtitleKind::Full},
         {0.5, 0.5},
         {"one of 2 English tracks labelled with only the language; which is the SDH one cannot be told without "
          "reading them",
          "one of 2 English tracks labelled with only the language; which is the SDH one cannot be told without "
          "reading them"}},
        {"zero length",
         {titled("ger", "German", 1000)},
         0,
         {SubtitleKind::Full},
         {0.7},
         {"label names only the language, and it is the only such German track, so taken as the main subtitles"}},
        {"unknown code",
         {titled("xx1", "", 1000), titled("xx1", "", 2000), titled("xx1", "", 1500)},
         6'000'000,
         {SubtitleKind::Full, SubtitleKind::Sdh, SubtitleKind::Unknown},
         {0.5, 0.5, 0.0},
         {"fewest blocks by the header's count of 3 xx1 dialogue tracks, so probably the full subtitles",
          "most blocks by the header's count of 3 xx1 dialogue tracks, so probably SDH",
          "one of 3 xx1 dialogue tracks; the header's count cannot say what this one is"}},
        {"empty header",
         {titled("eng", "English", 0)},
         6'000'000,
         {SubtitleKind::Unknown},
         {0.0},
         {"the header says this track is empty"}},
    };
    for (const auto& c : cases) {
        const ClassifyJob job = labels_only(c.tracks, c.duration_ms);
        const auto& out = job.probed.subtitle_tracks;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].kind, c.kinds[i]) << c.what << " " << i;
            EXPECT_NEAR(out[i].confidence, c.confidences[i], 1e-9) << c.what << " " << i;
            // Must be an ASSERT: it leaves the test before the next check would index an empty
            // vector.
            ASSERT_FALSE(out[i].evidence.empty()) << c.what;
            EXPECT_EQ(out[i].evidence[0], c.first_lines[i]) << c.what << " " << i;
        }
    }
}

// A lone track named just by its language gets 0.7 in the zero-length case above. Beside a track
// labelled "Full" it drops to 0.5, with or without header counts; the counts change the sentence,
// not the confidence.
TEST(LabelPass, a_full_labelled_track_lowers_a_lone_language_only_track) {
    // No rates: "one of 1 English tracks".
    auto job = labels_only({titled("eng", "Full"), titled("eng", "English")});
    EXPECT_EQ(job.probed.subtitle_tracks[1].evidence[0],
              "one of 1 English tracks labelled with only the language; which is the SDH one cannot be told without "
              "reading them");
    EXPECT_DOUBLE_EQ(job.probed.subtitle_tracks[1].confidence, 0.5);
    // With a rate above 2: the dialogue sentence at 0.5.
    job = labels_only({titled("eng", "Full", 900), titled("eng", "English", 900)});
    EXPECT_EQ(job.probed.subtitle_tracks[1].evidence[0],
              "label names only the language, and it is the only English dialogue track by the header's count, so "
              "taken as the main subtitles");
    EXPECT_DOUBLE_EQ(job.probed.subtitle_tracks[1].confidence, 0.5);
}

TEST(LabelPass, a_dropped_job_deletes_its_extracted_files_and_a_moved_one_keeps_them) {
    test::TempDir dir;
    const auto first = dir / "one.srt";
    const auto second = dir / "two.srt";
    test::write_file(first, "1");
    test::write_file(second, "2");
    {
        // The map goes from track number to extracted file, and the job owns the files in it. The
        // inner block ends both jobs, so the checks after it see what their destructors left.
        ClassifyJob job(media::ProbedFile{}, {}, {{2, first}, {3, second}});
        ClassifyJob moved = std::move(job);
        // The move must hand over the files without deleting them. Erasing an entry gives up
        // ownership, which is why the second file outlives the block and the first doesn't.
        EXPECT_TRUE(std::filesystem::exists(first));
        moved.extracted.erase(3);  // taken over by someone else
    }
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST(LabelPass, a_cancel_before_the_batch_runs_no_tool) {
    test::TempDir dir;
    const auto log = dir / "ran";
    tools::ToolPaths fake;
    // Each fake tool leaves the file `ran` behind when started and then fails with exit code 2, so
    // one check covers all five.
    for (const char* name : {"mkvmerge", "mkvextract", "mkvpropedit", "ffmpeg", "ffprobe"}) {
        test::write_script(dir / name, "touch '" + log.string() + "'\nexit 2\n");
    }
    fake.mkvmerge = dir / "mkvmerge";
    fake.mkvextract = dir / "mkvextract";
    fake.mkvpropedit = dir / "mkvpropedit";
    fake.ffmpeg = dir / "ffmpeg";
    fake.ffprobe = dir / "ffprobe";
    const ClassifyJob job =
        classify_subtitle_labels(file_of({titled("eng", "English")}), "eng", false, cancelled, true, fake);
    EXPECT_TRUE(job.extracted.empty());
    EXPECT_FALSE(std::filesystem::exists(log));
    // The same call without a cancel does start a tool. This shows that the fake paths are used,
    // so the missing log above is the work of the cancel check.
    const ClassifyJob ran =
        classify_subtitle_labels(file_of({titled("eng", "English")}), "eng", false, support::Cancel{}, true, fake);
    EXPECT_TRUE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace qb::classify
