/*
 * Turns dropped paths into a list of videos and a list of skipped inputs with reasons, and checks
 * both lists exactly, order included. The first tests need no files: they pin which names count as
 * videos and how paths sort. The others build small trees in temporary folders and pass them to
 * collect_video_files, which lists folders, follows links only when they were dropped themselves,
 * and keeps the order of the drop. Limits on depth and file count, names that aren't UTF-8 and
 * folders that refuse to be listed each have a tree of their own.
 */
#include "core/edits/video_files.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

}  // namespace

// Lets GoogleTest print a path and reason when a comparison fails. It finds the function by
// argument-dependent lookup in the namespace of SkippedInput, which doesn't look into an unnamed
// namespace, so that one is closed before this line and opened again after it.
void PrintTo(const SkippedInput& input, std::ostream* out) { *out << input.path << " (" << input.reason << ")"; }

namespace {

// Creates the parent folders too, so a nested name needs no other setup. Empty content will do,
// because the extension alone makes a file a video.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    test::write_file(path, "");
}

TEST(VideoFiles, the_extension_alone_decides_what_is_a_video) {
    struct Case {
        std::string path;
        bool video;
    };
    // The dot rows mark the edge: ".mkv" is a hidden name without an extension, while "..mkv" has
    // the stem "." and the extension ".mkv". A trailing slash doesn't hide the extension of the
    // last component.
    const Case cases[] =
        {
            {"movie.MKV", true},   {"/x/clip.Mp4", true}, {"a.m4v", true},   {"a.avi", true},
            {"a.mov", true},       {"a.ts", true},        {"a.webm", true},  {"folder.mkv/", true},
            {"a.M\u212AV", true},   // the Kelvin sign lower-cases to "k"
            {"a.av\u0130", false},  // "İ" lower-cases to two characters
            {"movie.txt", false},  {"a.mkv.part", false}, {".mkv", false},   {"mkv", false},
            {"..mkv", true},       {"a/..", false},       {"movie.", false}, {"", false},
            {"/", false},          {"a.\xffmkv", false},
        };
    for (const auto& c : cases) EXPECT_EQ(is_video_file(c.path), c.video) << c.path;
}

TEST(VideoFiles, paths_sort_by_whole_components_byte_by_byte) {
    // "Show" and "Show 2" tell the two orders apart. Compared as plain text, "r/Show 2/a.mkv"
    // would come before "r/Show/a.mkv", as a space sorts below a slash; compared by component,
    // "Show" is the shorter name and comes first with all it holds. Capitals sort before small
    // letters, so "B.mkv" precedes "a.mkv".
    Paths paths{"r/a.mkv", "r/Show 2/a.mkv", "r/Show/b.mkv", "r/B.mkv", "r/Show/a.mkv", "r/Show", "r/.h.mkv"};
    std::ranges::stable_sort(paths, path_order_less);
    EXPECT_EQ(paths,
              (Paths{"r/.h.mkv", "r/B.mkv", "r/Show", "r/Show/a.mkv", "r/Show/b.mkv", "r/Show 2/a.mkv", "r/a.mkv"}));
    // False in both directions means the two spellings are equivalent: a doubled slash adds no
    // component.
    EXPECT_FALSE(path_order_less("r//a", "r/a"));
    EXPECT_FALSE(path_order_less("r/a", "r//a"));
    EXPECT_TRUE(path_order_less("/z", "a"));
}

// A dropped library: videos in subfolders, other files, hidden files, links
// inside (never followed) and a folder whose name looks like a video.
class CollectTree : public ::testing::Test {
protected:
    // The list holds eight videos, a number the overlap test counts on. Adding or removing one
    // here changes the expected lists and positions below.
    void SetUp() override {
        for (const char* name : {"B.mkv", "a.mkv", "notes.txt", "Show/a.mkv", "Show/b.MP4", "Show/.hidden.mkv",
                                 "Show/cover.jpg", "Show 2/a.mkv", "dir.mkv/c.webm", ".cache/x.ts"}) {
            touch(root() / name);
        }
        fs::create_directory_symlink(root() / "Show", root() / "link to show");
        fs::create_symlink(root() / "a.mkv", root() / "link.mkv");
        // Points back to the folder that contains it, so a walk that followed links would come
        // round to the same files again.
        fs::create_directory_symlink(root(), root() / "Show" / "loop");
        fs::create_symlink(root() / "missing.mkv", root() / "dangling.mkv");
    }

    fs::path root() const { return m_dir / "lib"; }
    std::string at(std::string_view name) const { return (root() / name).string(); }

    test::TempDir m_dir;
};

TEST_F(CollectTree, a_dropped_folder_gives_its_videos_sorted_by_path_and_nothing_else) {
    const CollectedFiles found = collect_video_files(Paths{root().string()});
    EXPECT_EQ(found.videos, (Paths{at(".cache/x.ts"), at("B.mkv"), at("Show/.hidden.mkv"), at("Show/a.mkv"),
                                   at("Show/b.MP4"), at("Show 2/a.mkv"), at("a.mkv"), at("dir.mkv/c.webm")}));
    EXPECT_TRUE(found.skipped.empty());
}

TEST_F(CollectTree, a_trailing_slash_is_not_doubled_in_the_found_paths) {
    // The order puts ".cache" first, so the front entry is enough to show how the slash was
    // joined. The ASSERT keeps front() from being called on an empty list.
    const CollectedFiles found = collect_video_files(Paths{root().string() + "/"});
    ASSERT_FALSE(found.videos.empty());
    EXPECT_EQ(found.videos.front(), root().string() + "/.cache/x.ts");
}

TEST_F(CollectTree, dropped_links_are_followed_and_dropped_paths_keep_their_order_and_repeats) {
    // "link to show" is followed because it was dropped itself, yet the "loop" link inside it is
    // not. "mkv" names nothing in the tree, so its reason is "missing" rather than "not a video";
    // the dangling link and the empty path get the same reason.
    const Paths dropped{at("link to show"), at("notes.txt"),  at("Show/a.mkv"),   at("nothing here"), "",
                        at("link.mkv"),     at("Show/a.mkv"), at("dangling.mkv"), at("mkv")};
    const CollectedFiles found = collect_video_files(dropped);
    EXPECT_EQ(found.videos, (Paths{at("link to show/.hidden.mkv"), at("link to show/a.mkv"), at("link to show/b.MP4"),
                                   at("Show/a.mkv"), at("link.mkv"), at("Show/a.mkv")}));
    EXPECT_EQ(found.skipped, (std::vector<SkippedInput>{{at("notes.txt"), "not a video"},
                                                        {at("nothing here"), "missing"},
                                                        {"", "missing"},
                                                        {at("dangling.mkv"), "missing"},
                                                        {at("mkv"), "missing"}}));
}

TEST_F(CollectTree, overlapping_dropped_folders_list_shared_videos_once_per_folder) {
    const CollectedFiles found = collect_video_files(Paths{at("Show 2"), root().string()});
    // One video from "Show 2" plus all eight from the root make nine. The shared video is sixth in
    // the root's own list, which puts it at position 1 + 5 = 6.
    ASSERT_EQ(found.videos.size(), 9u);
    EXPECT_EQ(found.videos[0], at("Show 2/a.mkv"));
    EXPECT_EQ(found.videos[6], at("Show 2/a.mkv"));
}

TEST_F(CollectTree, a_folder_without_videos_is_skipped_saying_whether_it_is_empty) {
    touch(root() / "empty-ish" / "readme.txt");
    // "bare" contains a folder but no file at any depth, and that still counts as empty. The
    // readme in the other folder is what changes its reason.
    fs::create_directories(root() / "bare" / "inner");
    const CollectedFiles found = collect_video_files(Paths{at("empty-ish"), at("bare")});
    EXPECT_TRUE(found.videos.empty());
    EXPECT_EQ(found.skipped,
              (std::vector<SkippedInput>{{at("empty-ish"), "no video files in it"}, {at("bare"), "empty folder"}}));
}

TEST(VideoFiles, the_walk_reads_thirty_one_levels_below_the_dropped_folder) {
    test::TempDir dir;
    fs::path folder = dir.path();
    // Writes 34 files, level0 to level33, each one folder deeper than the last. With 31 levels
    // read below the dropped folder, level0 to level31 are found, which is 32.
    for (int level = 0; level <= 33; ++level) {
        touch(folder / ("level" + std::to_string(level) + ".mkv"));
        folder /= "d";
    }
    const CollectedFiles found = collect_video_files(Paths{dir.path().string()});
    ASSERT_EQ(found.videos.size(), 32u);
    // "d" sorts before "level…", so the deepest file read comes first.
    EXPECT_TRUE(found.videos.front().ends_with("/level31.mkv")) << found.videos.front();
}

TEST(VideoFiles, each_dropped_folder_collects_at_most_the_file_limit_of_any_kind) {
    test::TempDir dir;
    for (const char* name : {"one/a.txt", "one/b.txt", "one/c.mkv", "one/d.mkv", "one/e.mkv", "two/a.mkv"}) {
        touch(dir / name);
    }
    std::vector<std::string> walked;
    // Five files lie in the folder and the limit is three, so exactly three come back. Text files
    // fill places just as videos do, hence no check of which ones they are.
    walk_folder_files((dir / "one").string(), 0, walked, {.max_files = 3});
    EXPECT_EQ(walked.size(), 3u);

    // "one" holds exactly five files, so the limit lets all of them through and gives three
    // videos. The count starts again for "two", which adds its one: 3 + 1 = 4. A limit shared by
    // both folders would leave "two" with nothing.
    const CollectedFiles found =
        collect_video_files(Paths{(dir / "one").string(), (dir / "two").string()}, {.max_files = 5});
    EXPECT_EQ(found.videos.size(), 4u);  // the text files count towards the five
    EXPECT_EQ(found.videos.back(), (dir / "two" / "a.mkv").string());
}

TEST(VideoFiles, videos_with_names_that_are_not_utf8_are_skipped_not_mangled) {
    test::TempDir dir;
    touch(dir / "good.mkv");
    // The bad byte is shown as U+FFFD in the skipped entry, so that path can't be used to open the
    // file. The text file with a bad name isn't mentioned at all, as it is no video.
    touch(dir / "bad\xff.mkv");
    touch(dir / "bad\xfe.txt");
    const CollectedFiles found = collect_video_files(Paths{dir.path().string()});
    EXPECT_EQ(found.videos, Paths{(dir / "good.mkv").string()});
    EXPECT_EQ(found.skipped,
              (std::vector<SkippedInput>{{dir.path().string() + "/bad\uFFFD.mkv", "its name is not valid UTF-8"}}));
}

TEST(VideoFiles, folders_that_cannot_be_listed_are_named_with_their_reason) {
    // Root reads a folder of mode 000, so the walk runs in a child that has
    // entered a user namespace of its own: there it is no longer the owner
    // of these folders, and the kernel refuses to list them.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the "threadsafe" style the child runs this test again from its start up to EXPECT_EXIT,
    // so it builds a tree of its own.
    test::TempDir dir;
    touch(dir / "open" / "a.mkv");
    touch(dir / "open" / "closed" / "b.mkv");
    touch(dir / "shut" / "c.mkv");
    // Done after the files are written, since an ordinary user couldn't create anything in a
    // folder of mode 000.
    fs::permissions(dir / "open" / "closed", fs::perms::none);
    fs::permissions(dir / "shut", fs::perms::none);
    // Named from inside the folder, so no folder above it must be open to
    // the stranger.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string open = "open";
    const std::string shut = "shut";
    const auto walk_as_a_stranger = [&] {
        // The exit code tells what went wrong: 2 for the change of folder, 3 for the namespace, 1
        // for a wrong result. An ordinary user skips the namespace, as mode 000 already keeps them
        // out.
        if (::chdir(dir.path().c_str()) != 0) std::exit(2);
        if (geteuid() == 0 && ::unshare(CLONE_NEWUSER) != 0) std::exit(3);
        const CollectedFiles found = collect_video_files(Paths{open, shut});
        const std::vector<SkippedInput> refused = {{open + "/closed", "permission denied"},
                                                   {shut, "permission denied"}};
        std::exit(found.videos == Paths{open + "/a.mkv"} && found.skipped == refused ? 0 : 1);
    };
    EXPECT_EXIT(walk_as_a_stranger(), ::testing::ExitedWithCode(0), "");
    // Opened again so that an ordinary user can empty and remove the folders.
    fs::permissions(dir / "open" / "closed", fs::perms::owner_all);
    fs::permissions(dir / "shut", fs::perms::owner_all);
}

TEST(VideoFiles, the_file_systems_refusals_read_as_reasons) {
    // Different error codes share one reason: both refusals read "permission denied", and a path
    // that runs through something that isn't a folder reads "missing". Other codes, such as an I/O
    // error, keep the system's own message.
    EXPECT_EQ(skip_reason(std::make_error_code(std::errc::permission_denied)), "permission denied");
    EXPECT_EQ(skip_reason(std::make_error_code(std::errc::operation_not_permitted)), "permission denied");
    EXPECT_EQ(skip_reason(std::make_error_code(std::errc::no_such_file_or_directory)), "missing");
    EXPECT_EQ(skip_reason(std::make_error_code(std::errc::not_a_directory)), "missing");
    EXPECT_EQ(skip_reason(std::make_error_code(std::errc::io_error)),
              std::make_error_code(std::errc::io_error).message());
}

}  // namespace
}  // namespace qb::edits
