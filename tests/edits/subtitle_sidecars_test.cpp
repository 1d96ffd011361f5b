/*
 * Exercises the carrying of subtitle files that sit beside a film into the folder and stem of its
 * new name. Most tests fill a folder with small files, call the carry, then compare folder
 * listings, file contents and the diagnostics log with what is expected. The listing of side files
 * is checked against the carry itself, so the two must agree on which files count. The last tests
 * need no folder: they check how a suffix is read and how extensions and paths are compared.
 */
#include "core/edits/subtitle_sidecars.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "tests/edits/edit_real_tools.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using tool_checks::folder_names;

// What a side file holds: its name, inside one SRT cue for an .srt.
std::string contents(const std::string& name) {
    // The cue is needed because a text subtitle that holds none is left behind. Both spellings are
    // tested so that "Heat.EN.SRT" gets one too. The name in the contents lets a test tell, after
    // a rename, which file it started as.
    const bool srt = fs::path(name).extension() == ".srt" || fs::path(name).extension() == ".SRT";
    return srt ? "1\n00:00:01,000 --> 00:00:02,000\n" + name + "\n" : name;
}

class SubtitleSidecars : public ::testing::Test {
protected:
    void files(const fs::path& folder, const Names& names) {
        fs::create_directories(folder);
        for (const auto& name : names) test::write_file(folder / name, contents(name));
    }
    // A log that does not exist reads as empty, so a test can compare with "" to show that nothing
    // was reported.
    std::string log() {
        const auto path = log::diagnostics_log_path();
        return path && fs::exists(*path) ? test::read_file(*path) : std::string();
    }

    test::TempDir m_dir;
    test::TempDir m_config;
    // Built from the path of m_config, so it must stay declared after it: members are made in
    // order of declaration.
    test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_config.path().c_str()};
};

TEST_F(SubtitleSidecars, side_files_move_into_the_library_under_the_new_stem) {
    const fs::path films = m_dir / "Films";
    const fs::path library = m_dir / "Movies" / "Heat (1995)";
    // Four files should go. "Heat-en.srt" has no dot after the stem, "Heat.nfo" is no subtitle and
    // "Other.srt" has another stem, so they stay. The .idx and .sub hold only their own names and
    // still go: the check for cues does not stop them.
    files(films, {"Heat.mkv", "Heat.en.srt", "Heat.en.forced.srt", "Heat.nfo", "Heat-en.srt", "Heat.idx", "Heat.sub",
                  "Other.srt"});
    fs::create_directories(library);
    carry_subtitle_sidecars((films / "Heat.mkv").string(), (library / "Heat (1995).mkv").string(), KeepOriginal::No,
                            {});
    EXPECT_EQ(folder_names(library),
              (Names{"Heat (1995).en.forced.srt", "Heat (1995).en.srt", "Heat (1995).idx", "Heat (1995).sub"}));
    // The contents still carry the old name, which shows that this is the user's file under its
    // new name.
    EXPECT_EQ(test::read_file(library / "Heat (1995).en.srt"), contents("Heat.en.srt"));
    EXPECT_EQ(folder_names(films), (Names{"Heat-en.srt", "Heat.mkv", "Heat.nfo", "Other.srt"}));
    EXPECT_EQ(log(), "");
}

TEST_F(SubtitleSidecars, copies_when_the_source_stays_and_matches_stems_ignoring_case) {
    // The stem differs from the film's in case only. The suffix is kept as written, so ".EN.SRT"
    // follows the new stem unchanged.
    files(m_dir.path(), {"heat.mkv", "Heat.EN.SRT"});
    carry_subtitle_sidecars((m_dir / "heat.mkv").string(), (m_dir / "Heat (1995).mkv").string(), KeepOriginal::Yes, {});
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat (1995).EN.SRT", "Heat.EN.SRT", "heat.mkv"}));
}

TEST_F(SubtitleSidecars, files_of_a_longer_stem_written_in_or_linked_stay) {
    // "Heat.Directors.Cut.en.srt" also starts with "Heat.", but the film with the longer stem is
    // in the folder and claims it. With the link and the file written in also left out, nothing
    // moves, even though the original is not kept.
    files(m_dir.path(), {"Heat.mkv", "Heat.Directors.Cut.mkv", "Heat.Directors.Cut.en.srt", "Heat.fr.srt"});
    fs::create_symlink(m_dir / "Heat.fr.srt", m_dir / "Heat.de.srt");
    const ExternalSubtitleInput written{.path = (m_dir / "Heat.fr.srt").string()};
    carry_subtitle_sidecars((m_dir / "Heat.mkv").string(), (m_dir / "New.mkv").string(), KeepOriginal::No, {written});
    EXPECT_EQ(folder_names(m_dir.path()),
              (Names{"Heat.Directors.Cut.en.srt", "Heat.Directors.Cut.mkv", "Heat.de.srt", "Heat.fr.srt", "Heat.mkv"}));
}

// The user's Heat.en.srt was edited and its copy (a private file elsewhere)
// is written in: carried along, the unedited file would be a second version
// of the same subtitle beside the output.
TEST_F(SubtitleSidecars, a_side_file_written_in_through_its_edited_copy_stays) {
    // Each turn has a folder of its own, so the output of the copying turn cannot be a taken
    // target in the moving one.
    for (const KeepOriginal keep : {KeepOriginal::Yes, KeepOriginal::No}) {
        SCOPED_TRACE(keep == KeepOriginal::Yes ? "copying" : "moving");
        const test::TempDir dir;
        files(dir.path(), {"Heat.mkv", "Heat.en.srt", "Heat.fr.srt"});
        // The path matches no file in the folder; only made_from ties the copy to Heat.en.srt.
        // Heat.fr.srt is the counterpart that must still be carried.
        const ExternalSubtitleInput copy{.path = "/elsewhere/quillbarrow_edit.srt",
                                         .made_from = {(dir / "Heat.en.srt").string()}};
        carry_subtitle_sidecars((dir / "Heat.mkv").string(), (dir / "Heat - edited.mkv").string(), keep, {copy});
        EXPECT_EQ(folder_names(dir.path()),
                  keep == KeepOriginal::Yes ? (Names{"Heat - edited.fr.srt", "Heat.en.srt", "Heat.fr.srt", "Heat.mkv"})
                                            : (Names{"Heat - edited.fr.srt", "Heat.en.srt", "Heat.mkv"}));
    }
    EXPECT_EQ(log(), "");
}

TEST_F(SubtitleSidecars, nothing_moves_without_a_new_name_and_a_taken_target_is_logged) {
    files(m_dir.path(), {"Heat.mkv", "Heat.en.srt", "Heat.fr.srt", "New.en.srt"});
    // The same path as source and target, or no target, leaves every file in place and logs
    // nothing.
    carry_subtitle_sidecars((m_dir / "Heat.mkv").string(), (m_dir / "Heat.mkv").string(), KeepOriginal::No, {});
    carry_subtitle_sidecars((m_dir / "Heat.mkv").string(), std::nullopt, KeepOriginal::No, {});
    EXPECT_EQ(log(), "");

    // One taken name does not stop the rest: Heat.en.srt stays and is reported, while Heat.fr.srt
    // still becomes New.fr.srt.
    carry_subtitle_sidecars((m_dir / "Heat.mkv").string(), (m_dir / "New.mkv").string(), KeepOriginal::No, {});
    EXPECT_EQ(test::read_file(m_dir / "New.en.srt"), contents("New.en.srt")) << "never overwritten";
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.en.srt", "Heat.mkv", "New.en.srt", "New.fr.srt"}));
    EXPECT_NE(log().find("WARN  Subtitle files: Heat.en.srt was left where it is: New.en.srt is already there."),
              std::string::npos)
        << log();
}

TEST_F(SubtitleSidecars, a_file_named_as_a_text_subtitle_that_holds_none_stays_and_is_logged) {
    files(m_dir.path(), {"Heat.mkv", "Heat.fr.srt"});
    test::write_file(m_dir / "Heat.en.srt", "Notes: check reel 2.\n");
    // The length of 16 is given because the data holds zero bytes; without it the string would end
    // after the first eight.
    test::write_file(m_dir / "Heat.de.vtt", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
    carry_subtitle_sidecars((m_dir / "Heat.mkv").string(), (m_dir / "New.mkv").string(), KeepOriginal::Yes, {});
    EXPECT_EQ(folder_names(m_dir.path()),
              (Names{"Heat.de.vtt", "Heat.en.srt", "Heat.fr.srt", "Heat.mkv", "New.fr.srt"}));
    for (const char* name : {"Heat.en.srt", "Heat.de.vtt"}) {
        EXPECT_NE(
            log().find("WARN  Subtitle files: " + std::string(name) + " was left where it is: it holds no subtitles."),
            std::string::npos)
            << log();
    }
}

TEST_F(SubtitleSidecars, side_files_cross_file_systems_safely) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    // A plain rename cannot cross file systems, so the move has to copy and then remove the
    // source. The process id keeps runs at the same time out of each other's folder.
    const fs::path library = fs::path("/dev/shm") / ("qb-sidecars-" + std::to_string(::getpid()));
    // The folder lies outside m_dir, so it is removed here, on an early return as well.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{library};
    fs::create_directories(library);
    files(m_dir.path(), {"Heat.mkv", "Heat.en.srt"});
    // The file name is the same but the folder is not, so this counts as a new place and the side
    // file goes, unlike a target equal to the source.
    carry_subtitle_sidecars((m_dir / "Heat.mkv").string(), (library / "Heat.mkv").string(), KeepOriginal::No, {});
    EXPECT_EQ(folder_names(library), Names{"Heat.en.srt"});
    EXPECT_EQ(folder_names(m_dir.path()), Names{"Heat.mkv"});
}

// What a write would carry, listed before it: the same files the carry
// takes, each with what its name says.
TEST_F(SubtitleSidecars, the_side_files_listed_are_the_ones_a_write_carries) {
    // Of these, three are listed. The longer stem, the dash, the .nfo, the .srt without cues and
    // the link added below are each passed over.
    files(m_dir.path(), {"Heat.mkv", "Heat.en.srt", "Heat.en.forced.srt", "Heat.Directors.Cut.mkv",
                         "Heat.Directors.Cut.en.srt", "Heat-en.srt", "Heat.nfo", "Heat.fr.srt"});
    test::write_file(m_dir / "Heat.de.srt", "Notes: check reel 2.\n");
    fs::create_symlink(m_dir / "Heat.fr.srt", m_dir / "Heat.it.srt");
    const auto found = find_subtitle_sidecars((m_dir / "Heat.mkv").string());
    Names names;
    for (const auto& side_file : found) names.push_back(side_file.name);
    EXPECT_EQ(names, (Names{"Heat.en.forced.srt", "Heat.en.srt", "Heat.fr.srt"}));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].path, (m_dir / "Heat.en.forced.srt").string());
    EXPECT_EQ(found[0].suffix, ".en.forced.srt");

    // The listing knows nothing of the inputs written in; carried_sidecars takes those out
    // afterwards, leaving two of the three.
    const ExternalSubtitleInput written{.path = (m_dir / "Heat.fr.srt").string()};
    names.clear();
    for (const auto& side_file : carried_sidecars(found, {written})) names.push_back(side_file.name);
    EXPECT_EQ(names, (Names{"Heat.en.forced.srt", "Heat.en.srt"}));

    carry_subtitle_sidecars((m_dir / "Heat.mkv").string(), (m_dir / "Heat (1995).mkv").string(), KeepOriginal::Yes,
                            {written});
    for (const char* carried : {"Heat (1995).en.forced.srt", "Heat (1995).en.srt"}) {
        EXPECT_TRUE(fs::exists(m_dir / carried)) << carried;
    }
    EXPECT_FALSE(fs::exists(m_dir / "Heat (1995).fr.srt"));
    EXPECT_FALSE(fs::exists(m_dir / "Heat (1995).de.srt"));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(find_subtitle_sidecars((m_dir / "Missing" / "Heat.mkv").string()).empty());
}

TEST(SideFileNames, language_and_marks_come_from_the_parts_between_stem_and_extension) {
    // The parts between the dots are read one by one, in any order: ".cc.es.default.vtt" gives a
    // mark, a language, then a mark. The first language wins (".en.fr.srt" is "eng"), empty parts
    // are passed over, and a part that is not recognised, such as "pt-BR", leaves "und". In
    // ".de.hi.ass" the "hi" sets the hearing mark and the language stays "ger".
    struct Case {
        const char* suffix;
        const char* language;
        bool forced;
        bool hearing_impaired;
        bool is_default;
    };
    // clang-format off
    const Case cases[] = {
        // suffix                  language  forced  hearing  default
        {".srt",                   "und",    false,  false,   false},
        {".en.srt",                "eng",    false,  false,   false},
        {".French.srt",            "fre",    false,  false,   false},
        {".en.forced.srt",         "eng",    true,   false,   false},
        {".forced.srt",            "und",    true,   false,   false},
        {".eng.SDH.srt",           "eng",    false,  true,    false},
        {".de.hi.ass",             "ger",    false,  true,    false},
        {".cc.es.default.vtt",     "spa",    false,  true,    true },
        {".pt-BR.srt",             "und",    false,  false,   false},
        {".en.fr.srt",             "eng",    false,  false,   false},
        {"..en..srt",              "eng",    false,  false,   false},
        {".idx",                   "und",    false,  false,   false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        // Starts with a language and a mark that the suffix does not give. Rows expecting "und",
        // and the commentary check below, show that reading replaces old values and does not add
        // to them.
        SubtitleSideFile side_file{.suffix = c.suffix, .language = "fre", .flags = {.commentary = true}};
        read_sidecar_name(side_file);
        EXPECT_EQ(side_file.language, c.language);
        EXPECT_EQ(side_file.flags.forced, c.forced);
        EXPECT_EQ(side_file.flags.hearing_impaired, c.hearing_impaired);
        EXPECT_EQ(side_file.flags.is_default, c.is_default);
        EXPECT_FALSE(side_file.flags.commentary);
    }
}

TEST(SideFileNames, the_eight_extensions_and_exact_paths) {
    // Extensions come without their dot and in any case. The whole text must match, so "srt.bak"
    // is refused below.
    for (const char* extension : {"srt", "ASS", "ssa", "vtt", "sub", "idx", "Sup", "smi"}) {
        EXPECT_TRUE(is_sidecar_extension(extension)) << extension;
    }
    for (const char* extension : {"", "nfo", "txt", "srt.bak"}) EXPECT_FALSE(is_sidecar_extension(extension));
    EXPECT_TRUE(paths_equal("/a/Heat.srt", "/a/Heat.srt"));
    // Paths are compared with case, unlike the stems of side files: these can be two separate
    // files.
    EXPECT_FALSE(paths_equal("/a/Heat.srt", "/a/heat.srt"));
}

}  // namespace
}  // namespace qb::edits
