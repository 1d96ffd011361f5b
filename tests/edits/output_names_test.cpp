#include "core/edits/output_names.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;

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

TEST(OutputNames, unique_output_path_counts_up_in_the_chosen_style) {
    test::TempDir dir;
    test::write_file(dir / "Show - S01E01.mkv", "x");
    test::write_file(dir / "Show - S01E01 - 2.mkv", "x");
    test::write_file(dir / "Name", "x");
    fs::create_directory(dir / "Folder.mkv");
    fs::create_symlink(dir / "nowhere", dir / "Dangling.mkv");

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

TEST(OutputNames, an_edited_copy_never_lands_on_its_own_source) {
    test::TempDir dir;
    test::write_file(dir / "Heat.mkv", "x");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir.path(), dir / "alias");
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
    fs::current_path(dir.path());
    EXPECT_EQ(edited_copy_path("Heat.mkv", source), fs::path("Heat - edited.mkv"));
    fs::current_path(before);
}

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

TEST(OutputNames, file_name_text_is_the_last_component) {
    EXPECT_EQ(file_name_text("/films/Heat.mkv"), "Heat.mkv");
    EXPECT_EQ(file_name_text("/films/"), "");
    EXPECT_EQ(file_name_text(std::string("/films/bad\xff.mkv")), "bad\xEF\xBF\xBD.mkv");
}

}  // namespace
}  // namespace qb::edits
