// Which track languages Tesseract's installed language data can read.

#include "core/subtitles/ocr_languages.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::subtitles {
namespace {

using Languages = std::vector<std::string>;

// A tesseract script with the given data files beside it.
tools::ToolPaths tesseract_with(const test::TempDir& dir, const Languages& files) {
    // The script prints nothing and succeeds, so asking it for its languages yields no names and
    // the files beside it are the only source.
    test::write_script(dir / "tesseract", "exit 0");
    // The files are empty, so the expected lists can rest on file names alone.
    for (const auto& file : files) test::write_file(dir / file, "");
    return tools::ToolPaths{.tesseract = dir / "tesseract"};
}

// Each expected list is compared whole, so order and absence count too. fra.traineddata gives both
// fra and fre, chi_sim gives chi as well, and osd gives nothing.
TEST(ReadableOcrLanguages, data_files_give_their_names_and_track_codes_sorted) {
    struct Case {
        std::string name;
        Languages files;
        Languages expected;
    };
    const std::vector<Case> cases = {
        {"eng, fra and osd", {"eng.traineddata", "fra.traineddata", "osd.traineddata"}, {"eng", "fra", "fre"}},
        {"chi_sim", {"eng.traineddata", "chi_sim.traineddata"}, {"chi", "chi_sim", "eng"}},
        {"upper-case ending ignored", {"eng.traineddata", "DEU.TRAINEDDATA"}, {"eng"}},
        {"other files ignored", {"eng.traineddata", "deu.traineddata.bak", "notes.txt"}, {"eng"}},
        {"every alias",
         {"eng.traineddata", "deu.traineddata", "nld.traineddata", "cym.traineddata"},
         {"cym", "deu", "dut", "eng", "ger", "nld", "wel"}},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the data files of one case out of the next.
        test::TempDir dir;
        // Without this, a data folder named in the environment of the machine could decide the
        // result.
        test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
        EXPECT_EQ(readable_subtitle_languages(tesseract_with(dir, c.files)), c.expected) << c.name;
    }
}

TEST(ReadableOcrLanguages, no_tesseract_reads_nothing_and_no_data_folder_reads_english) {
    // With no program the list is empty, while a program whose data can't be found, as below,
    // still counts as reading English.
    EXPECT_EQ(readable_subtitle_languages(tools::ToolPaths{}), Languages{});
    test::TempDir dir;
    test::ScopedEnv prefix("TESSDATA_PREFIX", nullptr);
    // No data beside it, no variable, and --list-langs names nothing.
    EXPECT_EQ(readable_subtitle_languages(tesseract_with(dir, {})), Languages{"eng"});
}

// A folder that is missing ends as an empty list, not as an exception.
TEST(ReadableOcrLanguages, a_data_folder_that_cant_be_listed_reads_nothing) {
    EXPECT_TRUE(list_tessdata_languages("/nonexistent/tessdata").empty());
}

// Depends on the language packs of the machine. It looks for single codes instead of comparing the
// whole list, so further packs don't break it.
TEST(ReadableOcrLanguages, the_installed_tesseract_reads_the_packs_set_up_for_it) {
    const auto tools = tools::tool_paths();
    QB_REQUIRE(tools.tesseract, "tesseract is not installed");
    const Languages languages = readable_subtitle_languages(tools);
    // fra and fre, like deu and ger, are two codes for one language, and both must be present.
    for (const char* code : {"eng", "fra", "fre", "deu", "ger", "spa"}) {
        EXPECT_NE(std::find(languages.begin(), languages.end(), code), languages.end()) << code;
    }
    // osd is Tesseract's data for orientation and script detection, not a language a track can
    // have.
    EXPECT_EQ(std::find(languages.begin(), languages.end(), "osd"), languages.end());
}

}  // namespace
}  // namespace qb::subtitles
