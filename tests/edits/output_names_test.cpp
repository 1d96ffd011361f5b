/*
 * Checks the functions that name output files: splitting off an extension, finding a free name,
 * keeping an edited copy off its source, and making and recognising temporary names. Several tests
 * build real files, folders and links in a temporary folder, because the answers depend on what is
 * on disk. The others work on text alone. Names are limited in bytes and not in characters, so the
 * tests of long names count both, and a cut has to fall between whole UTF-8 characters.
 */
#include "core/edits/output_names.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/utf8/utf8.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;

// Dots at the very front belong to the name, so ".hidden" and "..x" have no extension, while a dot
// at the end is one by itself. The function sees plain text and knows nothing of folders:
// "/a.b/noext" is cut inside the folder's name, so a caller with a path has to split its last
// component only.
TEST(OutputNames, split_extension_cuts_at_the_last_dot_that_follows_a_name) {
    struct Case {
        std::string text;
        std::string stem;
        std::string extension;
    };
    const Case cases[] = {
        {"Heat.mkv", "Heat", ".mkv"},
        {"archive.tar.gz", "archive.tar", ".gz"},
        {"name.", "name", "."},
        {".hidden", ".hidden", ""},
        {"..x", "..x", ""},
        {"noext", "noext", ""},
        {"", "", ""},
        {"/films/Heat.mkv", "/films/Heat", ".mkv"},
        {"/a.b/noext", "/a", ".b/noext"},
    };
    for (const auto& c : cases) {
        const auto [stem, extension] = split_extension(c.text);
        EXPECT_EQ(stem, c.stem) << c.text;
        EXPECT_EQ(extension, c.extension) << c.text;
    }
}

// Numbering begins at 2, as the file without a number is the first. With Dashed, the plain name
// and " - 2" are taken, so the result is " - 3". With Parenthesised, " (2)" is free, because the
// dashed file doesn't count for the other style.
TEST(OutputNames, unique_output_path_counts_up_in_the_chosen_style) {
    test::TempDir dir;
    test::write_file(dir / "Show - S01E01.mkv", "x");
    test::write_file(dir / "Show - S01E01 - 2.mkv", "x");
    test::write_file(dir / "Name", "x");
    fs::create_directory(dir / "Folder.mkv");
    // The link's target doesn't exist, so a check that follows links would call this name free,
    // although the folder already has an entry under it.
    fs::create_symlink(dir / "nowhere", dir / "Dangling.mkv");

    // With None the name is given back even though it is taken.
    EXPECT_EQ(unique_output_path(dir / "Show - S01E01.mkv", DuplicateNameStyle::None), dir / "Show - S01E01.mkv");
    EXPECT_EQ(unique_output_path(dir / "Show - S01E01.mkv", DuplicateNameStyle::Dashed), dir / "Show - S01E01 - 3.mkv");
    EXPECT_EQ(unique_output_path(dir / "Show - S01E01.mkv", DuplicateNameStyle::Parenthesised),
              dir / "Show - S01E01 (2).mkv");
    EXPECT_EQ(unique_output_path(dir / "Name", DuplicateNameStyle::Dashed), dir / "Name - 2");
    EXPECT_EQ(unique_output_path(dir / "Name", DuplicateNameStyle::Parenthesised), dir / "Name (2)");
    EXPECT_EQ(unique_output_path(dir / "Free.mkv", DuplicateNameStyle::Dashed), dir / "Free.mkv");
    // A folder or a dangling link takes a name as well as a file does.
    EXPECT_EQ(unique_output_path(dir / "Folder.mkv", DuplicateNameStyle::Dashed), dir / "Folder - 2.mkv");
    EXPECT_EQ(unique_output_path(dir / "Dangling.mkv", DuplicateNameStyle::Dashed), dir / "Dangling - 2.mkv");
}

// The first argument is the destination and the second the source. Only when both are the same
// file does the name get " - edited"; any other destination comes back unchanged.
TEST(OutputNames, an_edited_copy_never_lands_on_its_own_source) {
    test::TempDir dir;
    test::write_file(dir / "Heat.mkv", "x");
    fs::create_directory(dir / "sub");
    // The link leads back to the folder it lies in, so "alias/Heat.mkv" is the source under
    // another path.
    fs::create_symlink(dir.path(), dir / "alias");
    // A hard link shares the file but not the path, so comparing paths, even resolved ones, would
    // not show that it is the source.
    fs::create_hard_link(dir / "Heat.mkv", dir / "Linked.mkv");

    const fs::path source = dir / "Heat.mkv";
    EXPECT_EQ(edited_copy_path(source, source), dir / "Heat - edited.mkv");
    // The name is made from the destination as given.
    EXPECT_EQ(edited_copy_path(dir.path() / "sub" / ".." / "Heat.mkv", source),
              dir.path() / "sub" / ".." / "Heat - edited.mkv");
    // Another name of the same file counts as the file.
    EXPECT_EQ(edited_copy_path(dir / "alias" / "Heat.mkv", source), dir / "alias" / "Heat - edited.mkv");
    EXPECT_EQ(edited_copy_path(dir / "Linked.mkv", source), dir / "Linked - edited.mkv");
    // Linux names differ by case.
    EXPECT_EQ(edited_copy_path(dir / "HEAT.MKV", source), dir / "HEAT.MKV");
    EXPECT_EQ(edited_copy_path(dir / "Other.mkv", source), dir / "Other.mkv");

    // A relative name is compared from the current folder.
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process, so it has to be set back for the tests that
    // follow. EXPECT_EQ goes on after a failure, which is why the line that restores it is still
    // reached.
    fs::current_path(dir.path());
    // The result stays relative, as the destination was: it is made absolute only for the
    // comparison.
    EXPECT_EQ(edited_copy_path("Heat.mkv", source), fs::path("Heat - edited.mkv"));
    fs::current_path(before);
}

// A VobSub subtitle is a pair, the index in .idx and the pictures in .sub, and neither is of use
// alone. A lone .sub may also be a text subtitle, so it isn't taken for pictures. The .srt shares
// the pair's stem and still doesn't count.
TEST(OutputNames, picture_subtitles_are_sup_files_and_complete_vobsub_pairs) {
    test::TempDir dir;
    test::write_file(dir / "Movie.idx", "x");
    test::write_file(dir / "Movie.sub", "x");
    test::write_file(dir / "Lonely.idx", "x");
    test::write_file(dir / "Orphan.sub", "x");
    test::write_file(dir / "Movie.srt", "x");

    EXPECT_TRUE(is_picture_subtitle_file("/subs/Movie.SUP"));  // by name alone
    EXPECT_TRUE(is_picture_subtitle_file(dir / "Movie.idx"));
    // The pair is found from either half, whatever the case of its extension.
    EXPECT_TRUE(is_picture_subtitle_file(dir / "Movie.SUB"));
    EXPECT_FALSE(is_picture_subtitle_file(dir / "Lonely.idx"));
    EXPECT_FALSE(is_picture_subtitle_file(dir / "Orphan.sub"));
    EXPECT_FALSE(is_picture_subtitle_file(dir / "Movie.srt"));
}

// A stem of `characters` copies of `one` (a character of 1 to 4 bytes).
std::string repeated(std::string_view one, std::size_t characters) {
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) text += one;
    return text;
}

// The mark ".quillbarrow" takes 12 bytes and ".mkv" 4, which leaves 239 of 255 for the stem. From
// the twelfth try on, "-12" takes 3 more and leaves 236. The first try has no number.
TEST(OutputNames, temporary_names_keep_stem_and_extension_while_they_fit_and_cut_the_stem_between_characters) {
    const std::string film = repeated("a", 246);           // "….mkv" is 250 bytes
    const std::string cjk = repeated("\xE5\xBD\xB1", 81);  // 影 ×81: 85 characters with ".mkv"
    struct Case {
        std::string stem;
        std::string extension;
        std::uint64_t n;
        std::string name;
    };
    // The film character of 4 bytes fits 59 times into 239 bytes (236), and the 3 bytes left over
    // stay unused. In the last case the mark and the extension alone need 12 + 251 = 263 bytes, so
    // the stem is dropped and 8 bytes are cut from the end of the extension.
    const Case cases[] = {
        {"Heat", ".mkv", 1, "Heat.quillbarrow.mkv"},
        {"Heat", ".mkv", 2, "Heat.quillbarrow-2.mkv"},
        {"noext", "", 1, "noext.quillbarrow"},
        {".hidden", "", 3, ".hidden.quillbarrow-3"},
        {"name", ".", 1, "name.quillbarrow."},
        {film, ".mkv", 1, repeated("a", 239) + ".quillbarrow.mkv"},
        {film, ".mkv", 12, repeated("a", 236) + ".quillbarrow-12.mkv"},
        // 239 bytes of room: 79 whole characters (237 bytes), never a part.
        {cjk, ".mkv", 1, repeated("\xE5\xBD\xB1", 79) + ".quillbarrow.mkv"},
        {repeated("\xF0\x9F\x8E\xAC", 62), ".mp4", 1, repeated("\xF0\x9F\x8E\xAC", 59) + ".quillbarrow.mp4"},
        // An extension that leaves no room: the stem goes, then its end.
        {"x", "." + repeated("e", 250), 1, ".quillbarrow." + repeated("e", 242)},
    };
    for (const auto& c : cases) {
        const std::string name = temporary_output_name(c.stem, c.extension, c.n);
        EXPECT_EQ(name, c.name) << c.stem.size() << " bytes of stem, n = " << c.n;
        EXPECT_LE(name.size(), max_file_name_bytes);
        EXPECT_TRUE(utf8::is_valid_utf8(name)) << name;
        // The maker and the recogniser must agree on every form, also when the stem is gone or the
        // extension is cut, or a temporary file would not be known again.
        EXPECT_TRUE(is_temporary_output_name(name)) << name;
    }
}

// Every name that fits as it stands has a temporary name that fits, begins
// with the stem (or the longest start of it that fits, whole characters
// only) and ends with the extension: the temporary form never needs a cut
// the final form did not.
TEST(OutputNames, whenever_a_name_fits_its_temporary_and_numbered_forms_fit_too) {
    // One character for each UTF-8 length from 1 to 4 bytes, so that the cut falls at different
    // places within a character.
    for (const std::string_view one : {"a", "\xC3\xA9", "\xE5\xBD\xB1", "\xF0\x9F\x8E\xAC"}) {
        for (const std::string_view extension : {".mkv", ".mp4", ".srt", ""}) {
            // Runs through every stem length up to the longest name that fits. The checks inside
            // are ASSERTs, so the first failure ends the test instead of repeating for hundreds of
            // lengths.
            for (std::size_t count = 1; count * one.size() + extension.size() <= max_file_name_bytes; ++count) {
                const std::string stem = repeated(one, count);
                const std::string temporary = temporary_output_name(stem, extension, 7);
                ASSERT_LE(temporary.size(), max_file_name_bytes) << count;
                ASSERT_TRUE(utf8::is_valid_utf8(temporary)) << count;
                ASSERT_TRUE(temporary.ends_with(std::string(".quillbarrow-7") + std::string(extension))) << count;
                // 14 is the length of ".quillbarrow-7" in bytes; what stands before it is the part
                // of the stem that was kept.
                const std::string kept = temporary.substr(0, temporary.size() - 14 - extension.size());
                ASSERT_TRUE(stem.starts_with(kept)) << count;
                // Cut only as far as needed.
                ASSERT_GT(kept.size() + one.size() + 14 + extension.size(),
                          std::min<std::size_t>(max_file_name_bytes, stem.size() + 14 + extension.size()))
                    << count;
                for (const auto& numbered :
                     {fitted_name(stem, " (12)", extension), fitted_name(stem, " - edited", extension)}) {
                    ASSERT_LE(numbered.size(), max_file_name_bytes) << count;
                    ASSERT_TRUE(utf8::is_valid_utf8(numbered)) << count;
                }
            }
        }
    }
}

// The mark has to be in lower case, with its dot in front and at most one extension behind it. A
// number has to be one the maker would write: 2 or more and without a leading zero, since the
// first try has none. The name with "quillbarrow_" has the form of the scratch files made in the
// system's temporary folder, which is a different one.
TEST(OutputNames, only_names_of_the_temporary_form_are_recognised_as_ours) {
    struct Case {
        std::string name;
        bool ours;
    };
    const Case cases[] = {
        {"Heat.quillbarrow.mkv", true},
        {"Heat.quillbarrow-2.mkv", true},
        {"Heat.quillbarrow-117.mp4", true},
        {"noext.quillbarrow", true},
        {"name.quillbarrow.", true},
        {"a.b.quillbarrow.mkv", true},
        {"Heat (1995).mkv", false},
        {"The Office S02E03.mkv", false},
        {"notes.txt", false},
        {"", false},
        {"quillbarrow.mkv", false},
        {"Heat.quillbarrow.mkv.txt", false},
        {"Heat.quillbarrow-1.mkv", false},
        {"Heat.quillbarrow-02.mkv", false},
        {"Heat.quillbarrow-.mkv", false},
        {"Heat.quillbarrow-2x.mkv", false},
        {"Heat.quillbarrowish.mkv", false},
        {"Heat.QUILLBARROW.mkv", false},
        {"quillbarrow_Ab12Cd.srt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_temporary_output_name(c.name), c.ours) << c.name;
}

TEST(OutputNames, numbered_and_edited_names_of_a_long_name_are_cut_to_fit) {
    test::TempDir dir;
    const std::string stem = repeated("\xE5\xBD\xB1", 81);
    test::write_file(dir / (stem + ".mkv"), "x");
    // 81 characters leave room for " - 2" (4 bytes): no cut.
    EXPECT_EQ(unique_output_path(dir / (stem + ".mkv"), DuplicateNameStyle::Dashed), dir / (stem + " - 2.mkv"));
    // " - edited" (9 bytes) does not fit beside 247 bytes: one character goes.
    EXPECT_EQ(edited_copy_path(dir / (stem + ".mkv"), dir / (stem + ".mkv")),
              dir / (repeated("\xE5\xBD\xB1", 80) + " - edited.mkv"));
    // 251 bytes and ".mkv" make exactly 255, so the plain name can still be created. " (2)" then
    // needs 4 bytes, and 4 letters of the stem make way for it.
    const std::string ascii = repeated("a", 251);
    test::write_file(dir / (ascii + ".mkv"), "x");
    EXPECT_EQ(unique_output_path(dir / (ascii + ".mkv"), DuplicateNameStyle::Parenthesised),
              dir / (repeated("a", 247) + " (2).mkv"));
    // A dot in a folder's name is not the file's extension.
    test::TempDir dotted;
    fs::create_directory(dotted / "a.b");
    test::write_file(dotted / "a.b" / "noext", "x");
    // The extension is looked for in the last component only. Splitting the whole path would cut
    // at the dot of "a.b" and put the new name in another place.
    EXPECT_EQ(edited_copy_path(dotted / "a.b" / "noext", dotted / "a.b" / "noext"), dotted / "a.b" / "noext - edited");
}

// A path that ends in a slash has no last component, so the text is empty. A byte that isn't valid
// UTF-8 is replaced by U+FFFD, which makes the result fit for display but no longer usable for
// opening the file.
TEST(OutputNames, file_name_text_is_the_last_component) {
    EXPECT_EQ(file_name_text("/films/Heat.mkv"), "Heat.mkv");
    EXPECT_EQ(file_name_text("/films/"), "");
    EXPECT_EQ(file_name_text(std::string("/films/bad\xff.mkv")), "bad\xEF\xBF\xBD.mkv");
}

}  // namespace
}  // namespace qb::edits
