// Real round trips: text drawn by ffmpeg, written as PGS and as VobSub by
// the fixture writers, decoded here and read back by the real Tesseract.

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/ocr_workers.h"
#include "core/subtitles/pgs_file.h"
#include "core/subtitles/vobsub_scan.h"
#include "core/support/file_bytes.h"
#include "core/tools/tool_lookup.h"
#include "tests/fixtures/media_fixtures.h"

namespace qb::subtitles {
namespace {

// Lower-cased words of letters and digits: OCR may differ in case and
// punctuation, never in the words themselves.
std::vector<std::string> words_of(std::string_view text) {
    // An apostrophe ends a word like any blank, so "Meet me at 10 o'clock" gives meet, me, at, 10,
    // o, clock. Both sides of a comparison are split the same way, so a misread apostrophe does no
    // harm as long as something still parts the letters.
    std::vector<std::string> words;
    std::string word;
    // std::isalnum and std::tolower are undefined for negative values, which a plain char can give
    // for bytes above 127, as in UTF-8 punctuation that Tesseract may return.
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0) {
            word.push_back(static_cast<char>(std::tolower(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    // Text that ends in a letter or digit has no separator after it to store the last word.
    if (!word.empty()) words.push_back(word);
    return words;
}

// The do/while makes the macro a single statement, so it can be the whole body of a for loop.
// ASSERT_TRUE returns from the calling test when there is no text, so the dereferences below it
// run only on a set optional.
#define EXPECT_SAME_WORDS(read, expected)                                                 \
    do {                                                                                  \
        ASSERT_TRUE(read) << "no text for \"" << (expected) << "\"";                      \
        EXPECT_EQ(words_of(*(read)), words_of(expected)) << "read \"" << *(read) << "\""; \
    } while (false)

// The third cue, index 2, is the only one with two lines; the line break checks below rely on that
// position.
const std::vector<test::FixtureCue>& english_cues() {
    static const std::vector<test::FixtureCue> cues = {
        {1000, 2500, "Hello there"},
        {3000, 4800, "General Kenobi"},
        {5200, 7000, "The quick brown fox\njumps over the lazy dog"},
        {7500, 9000, "Meet me at 10 o'clock"},
    };
    return cues;
}

std::filesystem::path installed_tesseract() {
    const auto tools = tools::tool_paths();
    if (!tools.tesseract) throw std::runtime_error("tesseract is not installed");
    return *tools.tesseract;
}

TEST(PictureOcrRoundTrip, pgs_pictures_read_back_to_their_words_at_their_times) {
    const auto tesseract = installed_tesseract();
    const auto pictures = read_pgs_file(test::pgs_sup("ocr-english.sup", english_cues()));
    ASSERT_TRUE(pictures) << pictures.error();
    ASSERT_EQ(pictures->size(), english_cues().size());

    // These point into *pictures, which must stay alive and unchanged while the sets are in use.
    std::vector<const PgsDisplaySet*> sets;
    for (std::size_t i = 0; i < pictures->size(); ++i) {
        EXPECT_EQ((*pictures)[i].start_ms, english_cues()[i].start_ms);
        EXPECT_EQ((*pictures)[i].end_ms, english_cues()[i].end_ms);
        sets.push_back(&(*pictures)[i].display_set);
    }

    // Scan reading joins a picture's lines with blanks.
    const OcrTexts scanned = ocr_pictures(sets, tesseract, {});
    // The loop and scanned[2] index without bounds checks, so a wrong count has to end the test
    // here.
    ASSERT_EQ(scanned.size(), sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) EXPECT_SAME_WORDS(scanned[i], english_cues()[i].text);
    // The word comparison can't show this, because words_of treats a blank and a line break alike.
    EXPECT_EQ(scanned[2]->find('\n'), std::string::npos);

    // Conversion reads in English and keeps the line break.
    PgsConversion conversion;
    conversion.tesseract = tesseract;
    conversion.language = "eng";
    conversion.pictures = sets;
    const OcrTexts converted = run_pgs_conversion(conversion);
    for (std::size_t i = 0; i < sets.size(); ++i) EXPECT_SAME_WORDS(converted[i], english_cues()[i].text);
    ASSERT_TRUE(converted[2]);
    // Exactly one: a break added after the last line would fail as well.
    EXPECT_EQ(std::count(converted[2]->begin(), converted[2]->end(), '\n'), 1);
}

TEST(PictureOcrRoundTrip, vobsub_pictures_read_back_at_scan_time_and_in_conversion) {
    const auto tesseract = installed_tesseract();
    const test::VobSubPair pair = test::vobsub_pair("ocr-english.idx", english_cues());

    media::SubtitleTrack track;
    // The track starts without cues; this call fills in times, texts and evidence from the two
    // files.
    ocr_vobsub_pair(track, pair.idx, pair.sub, tools::ToolPaths{.tesseract = tesseract}, {});
    ASSERT_EQ(track.cues.size(), english_cues().size());
    for (std::size_t i = 0; i < track.cues.size(); ++i) {
        EXPECT_EQ(track.cues[i].start_ms, english_cues()[i].start_ms);
        // The macro dereferences what it is given, so the plain string is wrapped. The optional is
        // then always set, and a cue without text fails on its words instead.
        const std::optional<std::string> text = track.cues[i].text;
        EXPECT_SAME_WORDS(text, english_cues()[i].text);
    }
    EXPECT_EQ(track.evidence.back(), "OCR sampled 4 of 4 cues");
    EXPECT_TRUE(track.has_ocr_text);

    // The same pair again, now by the conversion path, which takes the parsed index and the raw
    // .sub bytes rather than paths.
    const auto idx = support::read_file_bytes(pair.idx);
    const auto sub = support::read_file_bytes(pair.sub);
    ASSERT_TRUE(idx && sub);
    const VobSubIndex index = parse_vobsub_idx(*idx);
    VobSubConversion conversion;
    conversion.tesseract = tesseract;
    conversion.language = "eng";
    conversion.entries = index.entries;
    // The span only borrows the bytes, so `sub` must outlive the conversion.
    conversion.sub_data = std::span(reinterpret_cast<const std::uint8_t*>(sub->data()), sub->size());
    conversion.palette = index.palette;
    const OcrTexts converted = run_vobsub_conversion(conversion);
    ASSERT_EQ(converted.size(), english_cues().size());
    for (std::size_t i = 0; i < converted.size(); ++i) EXPECT_SAME_WORDS(converted[i], english_cues()[i].text);
}

TEST(PictureOcrRoundTrip, another_installed_language_is_read_with_its_own_data) {
    const auto tesseract = installed_tesseract();
    const std::vector<test::FixtureCue> cues = {{0, 1500, "Bonjour mes amis"}, {2000, 3500, "Je suis en retard"}};
    const auto pictures = read_pgs_file(test::pgs_sup("ocr-french.sup", cues));
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->size(), cues.size());
    PgsConversion conversion;
    conversion.tesseract = tesseract;
    // The name goes straight into the conversion, without the mapping that conversion_language
    // does for track codes, so it must be the name of Tesseract's own data.
    conversion.language = "fra";
    for (const auto& picture : *pictures) conversion.pictures.push_back(&picture.display_set);
    const OcrTexts converted = run_pgs_conversion(conversion);
    for (std::size_t i = 0; i < cues.size(); ++i) EXPECT_SAME_WORDS(converted[i], cues[i].text);
}

}  // namespace
}  // namespace qb::subtitles
