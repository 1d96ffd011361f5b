// Attached subtitle files read as tracks: text files in every format, the
// halves of a VobSub pair, and the language an .idx names.

#include "core/classify/external_subtitle.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/subtitle_files.h"
#include "core/subtitles/text_formats.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::classify {
namespace {

namespace fs = std::filesystem;

// Despite the name these are the two cues themselves. Every fixture is built from them, and the
// tests rely on their times and texts, such as the second start at 3000.
const std::vector<test::FixtureCue> cue_count = {
    {1000, 2500, "Where are you going tonight?"},
    {3000, 4800, "Nowhere you would like."},
};

std::vector<std::string> texts(const media::SubtitleTrack& track) {
    std::vector<std::string> out;
    for (const auto& cue : track.cues) out.push_back(cue.text);
    return out;
}

TEST(VobSubPairLookup, both_halves_must_be_regular_files) {
    test::TempDir dir;
    test::write_file(dir / "Film.idx", "");
    test::write_file(dir / "Film.SUB", "");
    test::write_file(dir / "Lone.sub", "");
    test::write_file(dir / "Other.idx", "");
    test::write_file(dir / "Other.sub", "");
    test::write_file(dir / "Film.srt", "");
    // A directory with the right name must not pass for the index half.
    fs::create_directories(dir / "Folder.idx");
    test::write_file(dir / "Folder.sub", "");

    // The lookup works from either half and returns both paths.
    const auto other = subtitles::find_vobsub_pair(dir / "Other.sub");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->idx, dir / "Other.idx");
    EXPECT_EQ(other->sub, dir / "Other.sub");
    // The extension's case doesn't matter; the partners' names are lower-case.
    const auto upper = subtitles::find_vobsub_pair(dir / "Other.IDX");
    // On a case-sensitive file system no file is spelled Other.IDX. The pair is found all the
    // same, because both names are built from the stem.
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->idx, dir / "Other.idx");
    EXPECT_EQ(upper->sub, dir / "Other.sub");
    // Film.SUB is not Film.sub on a case-sensitive file system.
    EXPECT_FALSE(subtitles::find_vobsub_pair(dir / "Film.idx"));
    // These fail for different reasons: no index beside the .sub, an extension that belongs to no
    // pair, an index that is a directory, and no file at all.
    EXPECT_FALSE(subtitles::find_vobsub_pair(dir / "Lone.sub"));
    EXPECT_FALSE(subtitles::find_vobsub_pair(dir / "Film.srt"));
    EXPECT_FALSE(subtitles::find_vobsub_pair(dir / "Folder.sub"));
    EXPECT_FALSE(subtitles::find_vobsub_pair(dir / "Missing.idx"));
}

TEST(ExternalSubtitle, text_files_are_srt_tracks_parsed_by_their_own_format) {
    test::TempDir dir;
    struct Case {
        const char* file;
        std::string contents;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> lines = {cue_count[0].text, cue_count[1].text};
    // The binary contents are given with their lengths because they hold zero bytes; without a
    // length the string would end at the first one.
    const std::vector<Case> cases = {
        {"Film.eng.srt", test::srt_text(cue_count), lines},
        {"Film.ass", test::ass_text(cue_count), lines},
        {"Film.vtt", test::webvtt_text(cue_count), lines},
        // A .sub without its .idx, holding picture data: not UTF-8, so nothing.
        {"Lone.sub", std::string("\x00\x00\x01\xba\xff\xfe", 6), {}},
        {"Film.sup", std::string("PG\x00\x01\x80", 5), {}},
    };
    for (const Case& c : cases) {
        test::write_file(dir / c.file, c.contents);
        // No tools are passed, so these formats have to be read without any outside program. The
        // codec comes out as "srt" for all of them, even for .ass and .vtt.
        const auto track = inspect_external_subtitle(dir / c.file, -2, c.file, "eng", 6000, {});
        EXPECT_EQ(track.codec, "srt") << c.file;
        EXPECT_EQ(track.track_index, -2) << c.file;
        EXPECT_EQ(track.name, c.file) << c.file;
        EXPECT_EQ(track.language, "eng") << c.file;
        EXPECT_TRUE(track.is_external) << c.file;
        EXPECT_TRUE(track.scanned) << c.file;
        EXPECT_FALSE(track.is_image_based) << c.file;
        EXPECT_FALSE(track.flags.is_default || track.flags.forced || track.flags.hearing_impaired ||
                     track.flags.commentary)
            << c.file;
        if (c.expected.empty()) {
            EXPECT_TRUE(track.cues.empty()) << c.file;
        } else {
            EXPECT_EQ(texts(track), c.expected) << c.file;
            EXPECT_EQ(track.cues[1].start_ms, 3000) << c.file;
        }
        // The content verdict has run.
        EXPECT_FALSE(track.evidence.empty()) << c.file;
    }
    // The extension decides first: WebVTT text in an .srt is read by the SRT rules.
    const std::string vtt = test::webvtt_text(cue_count) + "\n00:05.000 --> 00:05.500\nshort &amp; sweet\n";
    // The added cue has a time without hours and an escaped ampersand, on which the two parsers
    // differ.
    test::write_file(dir / "Vtt.srt", vtt);
    const auto as_srt = inspect_external_subtitle(dir / "Vtt.srt", -1, "Vtt.srt", "und", 6000, {});
    EXPECT_EQ(as_srt.cues, subtitles::parse_srt(vtt));
    // This guards the check above: if both parsers gave the same cues, it would not show which of
    // them had been used.
    EXPECT_NE(as_srt.cues, subtitles::parse_webvtt(vtt));

    // A file that can't be read is an empty track too.
    const auto missing = inspect_external_subtitle(dir / "gone.srt", -1, "gone.srt", "und", 6000, {});
    EXPECT_TRUE(missing.cues.empty());
    EXPECT_EQ(missing.codec, "srt");
}

// The fixture pair copied under `stem`, its index naming `id_line`.
subtitles::VobSubPairPaths copy_pair(const test::TempDir& dir, const std::string& stem, const std::string& id_line) {
    // Only the index is rewritten. The .sub is copied unchanged, as the index merely points into
    // it, and both get the same stem so that either finds the other.
    const auto pair = test::vobsub_pair("external.idx", cue_count);
    std::string idx = test::read_file(pair.idx);
    std::string rewritten;
    std::size_t start = 0;
    while (start < idx.size()) {
        // A last line without a line break ends at the end of the text; start then passes the size
        // and the loop stops.
        std::size_t end = idx.find('\n', start);
        if (end == std::string::npos) end = idx.size();
        const std::string line = idx.substr(start, end - start);
        if (!line.starts_with("id:")) rewritten += line + "\n";
        else rewritten += id_line + "\n";
        start = end + 1;
    }
    // If the fixture's index had no id line to replace, the new one goes on top, so the copy names
    // the wanted language either way.
    if (rewritten.find(id_line) == std::string::npos) rewritten = id_line + "\n" + rewritten;
    const subtitles::VobSubPairPaths copy{.idx = dir / (stem + ".idx"), .sub = dir / (stem + ".sub")};
    test::write_file(copy.idx, rewritten);
    // copy_file throws if the target exists, so a stem can be used only once per directory.
    fs::copy_file(pair.sub, copy.sub);
    return copy;
}

TEST(ExternalSubtitle, a_vobsub_pair_takes_the_language_of_its_index_only_when_given_und) {
    const tools::ToolPaths tools = tools::tool_paths();
    QB_REQUIRE(tools.mkvextract && tools.ffmpeg, "ffmpeg and mkvextract needed for the pair");
    test::TempDir dir;
    const auto pair = copy_pair(dir, "Film", "id: en, index: 0");

    // The pair is opened through its .sub here and through its .idx further down; both must lead
    // to the same reading.
    const auto und = inspect_external_subtitle(pair.sub, -1, "Film.sub", "und", 6000, tools);
    EXPECT_EQ(und.codec, "VobSub");
    EXPECT_TRUE(und.is_image_based);
    EXPECT_TRUE(und.is_external);
    // The index says "en"; the track carries the three-letter form.
    EXPECT_EQ(und.language, "eng");
    // After what reading the pictures says, before the verdict's sentences.
    ASSERT_GE(und.evidence.size(), 3u);
    // This holds with or without tesseract, since the sentence for a missing tesseract starts with
    // "OCR " too.
    EXPECT_TRUE(und.evidence[0].starts_with("OCR ")) << und.evidence[0];
    EXPECT_EQ(und.evidence[1], "language eng read from the .idx, not the filename");
    ASSERT_GE(und.cues.size(), 2u);
    EXPECT_EQ(und.cues[0].start_ms, 1000);
    // Recognised text can be checked only where tesseract is installed; the times come from the
    // pair itself.
    if (tools.tesseract) {
        EXPECT_TRUE(und.has_ocr_text);
        EXPECT_EQ(und.cues[0].text, cue_count[0].text);
    }

    // The index still says "en", but a language given by the caller wins, and no sentence may then
    // claim that the index was used.
    const auto french = inspect_external_subtitle(pair.idx, -1, "Film.idx", "fra", 6000, tools);
    EXPECT_EQ(french.language, "fra");
    for (const auto& sentence : french.evidence) EXPECT_EQ(sentence.find("read from the .idx"), std::string::npos);

    // An index naming no known language leaves "und".
    const auto unknown = copy_pair(dir, "Other", "id: xx, index: 0");
    const auto kept = inspect_external_subtitle(unknown.idx, -1, "Other.idx", "und", 6000, tools);
    EXPECT_EQ(kept.language, "und");
}

TEST(ExternalSubtitle, a_vobsub_pair_without_tesseract_is_judged_on_timing) {
    tools::ToolPaths tools = tools::tool_paths();
    QB_REQUIRE(tools.mkvextract && tools.ffmpeg, "ffmpeg and mkvextract needed for the pair");
    // Dropping the path makes the result the same on machines that have tesseract and on those
    // that don't.
    tools.tesseract.reset();
    test::TempDir dir;
    const auto pair = copy_pair(dir, "Film", "id: en, index: 0");
    const auto track = inspect_external_subtitle(pair.idx, -3, "Film.idx", "eng", 6000, tools);
    EXPECT_EQ(track.codec, "VobSub");
    EXPECT_FALSE(track.has_ocr_text);
    EXPECT_GE(track.cues.size(), 2u);
    // The search covers all the evidence, as the place of this sentence is not what is being
    // tested.
    EXPECT_NE(std::find(track.evidence.begin(), track.evidence.end(), "OCR unavailable: classified on timing alone"),
              track.evidence.end());
    // Reading the pair must leave the user's own two files where they were.
    EXPECT_TRUE(fs::exists(pair.idx) && fs::exists(pair.sub));
}

}  // namespace
}  // namespace qb::classify
